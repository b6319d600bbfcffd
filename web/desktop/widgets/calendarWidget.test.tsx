// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../common/i18n';
import { CalendarWidget } from './CalendarWidget';
import { mountTestRoot, type TestRoot } from '../../../tests/web/testRoot';

let view: TestRoot;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 9, 0, 0));
  view = mountTestRoot();
});

afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

it.each([
  ['zh', '周四', '周一', '2026 十二月', ['2026年 十二月', '2026  十二月']],
  ['en', 'Thu', 'Mon', '2026 December', ['2026 December', '2026  December']],
])('%s: the day and month names of the tile and the full-screen view', (locale, pill, first, badge, fullscreen) => {
  const shown = (size: 'small' | 'large', selector: string) => {
    view.render(
      <I18nProvider locale={locale} setLocale={() => {}}>
        <CalendarWidget size={size} />
      </I18nProvider>,
    );
    return view.container.querySelector(selector)?.textContent;
  };
  expect(shown('small', '.calendar-week-pill')).toBe(pill);
  expect(shown('large', '.calendar-large-weekdays span')).toBe(first);
  expect(view.container.querySelector('.calendar-large-badge')?.textContent).toBe(badge);
  act(() => view.container.querySelector<HTMLElement>('.calendar-large-grid')!.click());
  const texts = ['.calendar-fs-ym', '.calendar-fs-shown'].map((s) => document.body.querySelector(s)?.textContent);
  expect(texts).toEqual(fullscreen);
});

it('the tiles turn over at midnight, with nothing else drawing them again', () => {
  vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 30));
  view.render(
    <I18nProvider locale="zh" setLocale={() => {}}>
      <CalendarWidget size="small" />
      <CalendarWidget size="medium" />
    </I18nProvider>,
  );
  const shown = () => ({
    month: view.container.querySelector('.calendar-today-month')?.textContent,
    day: view.container.querySelector('.calendar-today-day')?.textContent,
    pill: view.container.querySelector('.calendar-week-pill')?.textContent,
    marked: view.container.querySelector('.calendar-mini-cell.is-today')?.textContent,
  });
  expect(shown()).toEqual({ month: '2026/12', day: '31', pill: '周四', marked: '31' });
  act(() => vi.advanceTimersByTime(29_000));
  expect(shown().day).toBe('31');
  act(() => vi.advanceTimersByTime(1_000));
  expect(shown()).toEqual({ month: '2027/01', day: '1', pill: '周五', marked: '1' });
  // And again the next night.
  act(() => vi.advanceTimersByTime(86_400_000));
  expect(shown().day).toBe('2');
});
