import { describe, expect, it } from 'vitest';
import type { AppSettings } from '../api';
import {
  applyInputMethod,
  applySystemState,
  dateLabel,
  INITIAL_MEDIA,
  INITIAL_SYSTEM,
  isOn,
  mediaLabel,
  pillForm,
  pillHasRoom,
  roundTemperature,
  temperatureLabel,
  timeLabel,
  topBarLocale,
  weatherGlyph,
  weatherTooltip,
} from './topBarModel';

describe('settings', () => {
  it('counts a switch as on unless it is exactly false, and picks the language', () => {
    const damaged = (value: unknown) => ({ topBarRightTray: value }) as AppSettings;
    expect([isOn(null, 'topBarRightTray'), isOn({}, 'topBarRightTray'), isOn(damaged(0), 'topBarRightTray'), isOn(damaged('false'), 'topBarRightTray'), isOn({ topBarRightTray: false }, 'topBarRightTray')]).toEqual([
      true,
      true,
      true,
      true,
      false,
    ]);
    expect([null, {}, { language: 'zh' }, { language: 'en' }, { language: 'fr' }].map((s) => topBarLocale(s))).toEqual([
      'zh',
      'zh',
      'zh',
      'en',
      'en',
    ]);
  });
});

describe('input method and system state', () => {
  const current = { ...INITIAL_SYSTEM, inputMethod: '中', inputMethodId: 'hkl:8040804', inputMethodIcon: 'data:image/png;base64,AA' };

  it.each([
    ['the same id and label change nothing', { label: '中', id: 'hkl:8040804', icon: null }, current],
    ['a new label for the same id keeps the icon', { label: 'EN', id: 'hkl:8040804', icon: 'data:new' }, { ...current, inputMethod: 'EN' }],
    ['a new id brings its own icon, even none', { label: 'EN', id: 'hkl:4090409', icon: null }, { ...current, inputMethod: 'EN', inputMethodId: 'hkl:4090409', inputMethodIcon: null }],
  ])('%s', (_, info, expected) => {
    const next = applyInputMethod(current, info);
    expect(next).toEqual(expected);
    if (expected === current) expect(next).toBe(current);
  });

  it('takes sound and battery from the polled record and keeps its own input method', () => {
    const read = { inputMethod: 'EN', inputMethodId: 'default', inputMethodIcon: null, muted: true, batteryPercent: 42, charging: true };
    expect(applySystemState(current, read)).toEqual({ ...current, muted: true, batteryPercent: 42, charging: true });
  });
});

describe('the centre pill', () => {
  it('shows what plays by title, artist or source, else the weather once the first poll ended', () => {
    const playing = (title: string, artist: string, sourceAppId: string) => ({ ...INITIAL_MEDIA, available: true, title, artist, sourceAppId });
    expect(mediaLabel(playing('Song', 'Band', 'app'))).toBe('Song');
    expect(mediaLabel(playing('', 'Band', 'app'))).toBe('Band');
    expect(mediaLabel(playing('', '', 'Player.App'))).toBe('Player.App');
    expect(pillForm(playing('', '', 'Player.App'), false)).toBe('media');
    expect(pillForm(playing('', '', ''), false)).toBeNull();
    expect(pillForm(playing('', '', ''), true)).toBe('weather');
    expect(pillForm(INITIAL_MEDIA, true)).toBe('weather');
  });

  it('rounds the temperature halves upwards and labels a missing report', () => {
    expect([2.5, -2.5, 2.4, -2.6, 0, 31.49].map(roundTemperature)).toEqual([3, -2, 2, -3, 0, 31]);
    const report = { location: '杭州', weather: '小雨', temp: -2.5, icon: 'xiaoyu' };
    expect(temperatureLabel(report)).toBe('-2°C');
    expect(weatherTooltip(report, '天气加载中')).toBe('杭州 小雨 -2°C');
    expect(temperatureLabel(null)).toBe('--°C');
    expect(temperatureLabel({ ...report, temp: null })).toBe('--°C');
    expect(weatherTooltip(null, 'Loading weather')).toBe('Loading weather');
  });

  it.each([
    ['qing', 'sun'],
    ['duoyun', 'cloudSun'],
    ['yin', 'cloud'],
    ['tedabaoyu', 'rain'],
    ['zhenyu', 'rain'],
    ['bingbao', 'lightning'],
    ['yujiaxue', 'cloud'],
    ['wu', 'cloudSun'],
    ['toString', 'cloudSun'],
    ['', 'cloudSun'],
  ])('weather code %s gives %s', (code, glyph) => {
    expect(weatherGlyph(code)).toBe(glyph);
  });
});

describe('date and time', () => {
  it.each([
    [new Date(2026, 0, 5, 9, 7), 'zh', '1月5日 周一', '09:07'],
    [new Date(2026, 0, 5, 9, 7), 'en', '1/5 Mon', '09:07'],
    [new Date(2026, 11, 27, 0, 0), 'en', '12/27 Sun', '00:00'],
    [new Date(2026, 11, 26, 23, 59), 'zh', '12月26日 周六', '23:59'],
  ] as const)('%s in %s', (when, locale, date, time) => {
    expect(dateLabel(when, locale)).toBe(date);
    expect(timeLabel(when, locale)).toBe(time);
  });
});

describe('the pill and the groups', () => {
  // 144 px wide with 6 px clear on either side: at 1366 px it takes 605 to 761.
  it.each([
    ['both groups clear of it', 1366, 200, 900, true],
    ['the right group just clear', 1366, 200, 761, true],
    ['the right group one pixel under it', 1366, 200, 760, false],
    ['the left group under it', 1366, 606, 900, false],
    ['no groups drawn', 800, 0, 800, true],
    ['the right group across the middle', 1366, 200, 611, false],
  ])('%s', (_, width, leftEnd, rightStart, room) => {
    expect(pillHasRoom({ width, leftEnd, rightStart })).toBe(room);
  });
});
