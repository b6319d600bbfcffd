// The top bar page's rules on a manual clock, through ports that record what they were asked and when.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings, InputMethodInfo, MediaSessionState } from '../api';
import { manualClock } from '../common/clock';
import { createTopBarPage, type TopBarPorts } from './topBarPage';
import type { PictureLike } from './topBarTimers';

const CHAT = { id: 'uia:42.1.4.9.1', name: 'Chat', icon: 'data:image/png;base64,AA' };
const PLAYING: MediaSessionState = { available: true, title: 'Song', artist: '', sourceAppId: '', playing: true, canTogglePlayPause: true };

// A picture of the tray that loads at `loadsAt` ms, or never.
function picture(clock: { later(ms: number, fn: () => void): unknown }, loadsAt: number | null): PictureLike {
  let loaded: (() => void) | null = null;
  const p: PictureLike = {
    complete: false,
    naturalWidth: 0,
    addEventListener: (type, cb) => void (type === 'load' && (loaded = cb)),
  };
  if (loadsAt !== null)
    clock.later(loadsAt, () => {
      Object.assign(p, { complete: true, naturalWidth: 20 });
      loaded?.();
    });
  return p;
}

function world(options: { settings?: AppSettings; listenTaskbarAt?: number; loadsAt?: (number | null)[] } = {}) {
  const clock = manualClock();
  const log: string[] = [];
  const handlers = new Map<string, (payload?: unknown) => void>();
  const listening = new Set<string>();
  const answers = {
    media: PLAYING as MediaSessionState,
    inputMethod: { label: '中', id: 'hkl:8040804', icon: null } as InputMethodInfo,
    tray: [CHAT],
    invokeFails: false,
  };
  const note = (line: string) => log.push(`${clock.now()} ${line}`);
  const ok = <T>(line: string, value: T) => {
    note(line);
    return Promise.resolve(value);
  };
  const listen = (event: string, registeredAt = 0) => (cb: (payload: never) => void) => {
    handlers.set(event, cb as (payload?: unknown) => void);
    listening.add(event);
    const off = () => void listening.delete(event);
    return registeredAt ? new Promise<() => void>((resolve) => clock.later(registeredAt, () => resolve(off))) : Promise.resolve(off);
  };
  const pictures: PictureLike[] = (options.loadsAt ?? []).map((at) => picture(clock, at));
  const ports: TopBarPorts = {
    loadSettings: () => Promise.resolve(options.settings ?? { topBarEnabled: true }),
    markTopBarReady: () => ok('ready', null),
    showTopBarWindow: () => ok('show', null),
    syncTopBarZOrder: () => ok('sync', true),
    getVisibleTrayIcons: () => ok('tray read', answers.tray),
    invokeVisibleTrayIcon: (id) => (answers.invokeFails ? (note(`invoke ${id}`), Promise.reject('系统托盘图标已不可用')) : ok(`invoke ${id}`, null)),
    getTopBarSystemState: () => ok('system read', { inputMethod: '', inputMethodId: '', inputMethodIcon: null, muted: true, batteryPercent: 80, charging: false }),
    getSystemMediaState: () => ok('media read', answers.media),
    toggleSystemMediaPlayPause: () => ok('toggle', true),
    getSystemInputMethod: () => ok('input method read', answers.inputMethod),
    switchSystemInputMethod: () => ok('switch input method', null),
    openUrl: (url) => ok(`open ${url}`, null),
    showNativeVolumePopup: (x) => ok(`volume ${x}`, null),
    showNativeBrightnessPopup: (x) => ok(`brightness ${x}`, null),
    onSettingsUpdated: listen('settings-updated'),
    onSystemTrayIconsChanged: listen('system-tray-icons-changed'),
    onSystemTrayOverflowInteractionChanged: listen('system-tray-overflow-interaction-changed'),
    onRunningAppsChanged: listen('running-apps-changed'),
    onTaskbarVisibilityChanged: listen('taskbar-visibility-changed', options.listenTaskbarAt),
    onSystemInputMethodChanged: listen('system-input-method-changed'),
    onWeatherUpdated: listen('weather-updated'),
    readWeather: (signal) => {
      note('weather read');
      return new Promise((resolve) => clock.later(300, () => !signal.aborted && resolve({ location: '上海', weather: '晴', temp: 20, icon: 'qing' })));
    },
    openDockSystemTool: (toolId) => ok(`to main open-dock-system-tool ${toolId}`, undefined),
    sendTopBarAction: (action) => ok(`to main top-bar-action ${action}`, undefined),
    frame: (cb) => void clock.later(16, cb),
    trayPictures: () => pictures,
  };
  const page = createTopBarPage(ports, clock);
  // The page draws after each change; the handshake looks at each drawing.
  page.subscribe(() => page.drawn());
  page.start();
  const emit = (event: string, payload?: unknown) => handlers.get(event)!(payload);
  const times = (line: string) => log.filter((l) => l.slice(l.indexOf(' ') + 1) === line).map((l) => Number(l.split(' ')[0]));
  return { clock, log, page, emit, times, listening, answers };
}

beforeEach(() => {
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the start-up handshake', () => {
  it.each([
    ['no tray pictures', {}, 32],
    ['a picture that loads at 300 ms', { loadsAt: [300] }, 332],
    ['a picture that never loads, given 1.2 s', { loadsAt: [300, null] }, 1232],
    ['the taskbar listened to only at 500 ms', { listenTaskbarAt: 500, loadsAt: [100] }, 532],
  ])('once the bar is shown, the tray read and the taskbar listened to: %s, then two frames', async (_, options, readyAt) => {
    const { clock, times } = world(options);
    await clock.advanceTo(5000);
    expect(times('ready')).toEqual([readyAt]);
    expect(Math.max(...times('show'), ...times('tray read'))).toBeLessThan(readyAt);
  });
});

describe('the bar switch', () => {
  it('off: the start-up is released at once and the bar not kept; on again: shown and synced every 5 s', async () => {
    const { clock, times, emit, page } = world({ settings: { topBarEnabled: false } });
    await clock.advanceTo(1000);
    expect(times('ready')).toEqual([0]);
    const syncs = times('sync').length;
    await clock.advanceTo(20_000);
    expect(times('sync')).toHaveLength(syncs);
    expect(page.view().barShown).toBe(false);

    emit('settings-updated', { topBarEnabled: true });
    await clock.advanceTo(31_000);
    // The loop's own show and sync, the page's, then one sync every 5 s from the end of the last.
    expect(times('show').filter((t) => t >= 20_000)).toEqual([20_000, 20_000]);
    expect(times('sync').filter((t) => t >= 20_000)).toEqual([20_000, 20_000, 25_000, 30_000]);
    expect(page.view().barShown).toBe(true);
  });

  it.each([
    ['unknown, then hidden', undefined, true, []],
    ['hidden, then shown', true, false, [80]],
    ['hidden twice', true, true, []],
  ])('the taskbar switch %s reads the tray again only on a change between known values', async (_, first, second, reads) => {
    const { clock, times, emit } = world({ settings: { topBarEnabled: true, hideSystemTaskbar: first } });
    await clock.advanceTo(1000);
    const before = times('tray read').length;
    emit('settings-updated', { topBarEnabled: true, hideSystemTaskbar: second });
    await clock.advanceTo(2000);
    expect(times('tray read').slice(before).map((t) => t - 1000)).toEqual(reads);
  });
});

describe('the buttons', () => {
  it('the input method is read again 200 ms after a switch; the media toggles once per press and is read again 120 ms later', async () => {
    const { clock, times, page, answers } = world();
    await clock.advanceTo(1000);
    answers.inputMethod = { label: 'EN', id: 'hkl:4090409', icon: null };
    page.switchInputMethod();
    await clock.advanceTo(1199);
    expect(page.view().system.inputMethod).toBe('中');
    await clock.advanceTo(1200);
    expect(times('input method read').at(-1)).toBe(1200);
    expect(page.view().system.inputMethod).toBe('EN');

    const mediaReads = times('media read').length;
    answers.media = { ...PLAYING, playing: false };
    void page.togglePlayback();
    void page.togglePlayback();
    await clock.advanceTo(1320);
    expect(times('toggle')).toEqual([1200]);
    expect(times('media read').slice(mediaReads)).toEqual([1320]);
    expect(page.view().media.playing).toBe(false);
  });
});

describe('the tray', () => {
  it('a press that fails takes the icon off at once; the read that follows brings back only what is there', async () => {
    const { clock, page, answers, times } = world();
    await clock.advanceTo(1000);
    expect(page.view().trayIcons).toEqual([CHAT]);
    answers.invokeFails = true;
    answers.tray = [];
    page.invokeTray(CHAT.id);
    await clock.advanceTo(1001);
    expect(page.view().trayIcons).toEqual([]);
    await clock.advanceTo(2000);
    expect(times('tray read').filter((t) => t > 1000)).toEqual([1080]);
    expect(page.view().trayIcons).toEqual([]);

    // A live icon whose press failed for another reason comes back with the read.
    answers.tray = [CHAT];
    page.invokeTray(CHAT.id);
    await clock.advanceTo(2001);
    expect(page.view().trayIcons).toEqual([]);
    await clock.advanceTo(3000);
    expect(page.view().trayIcons).toEqual([CHAT]);
  });

  it('a program that ended makes the bar read the tray again; a change that ends none does not', async () => {
    const { clock, emit, times, page, answers } = world();
    await clock.advanceTo(1000);
    // The first list heard: a program may have ended before it.
    emit('running-apps-changed', [{ id: 'chat' }, { id: 'code' }]);
    await clock.advanceTo(2000);
    expect(times('tray read').filter((t) => t > 1000)).toEqual([1080]);
    emit('running-apps-changed', [{ id: 'code' }, { id: 'chat' }, { id: 'paint' }]);
    await clock.advanceTo(3000);
    expect(times('tray read').filter((t) => t > 2000)).toEqual([]);
    answers.tray = [];
    emit('running-apps-changed', [{ id: 'code' }, { id: 'paint' }]);
    await clock.advanceTo(4000);
    expect(times('tray read').filter((t) => t > 2000)).toEqual([3080]);
    expect(page.view().trayIcons).toEqual([]);
  });
});

describe('the weather', () => {
  it('is read 400 ms after start; a report sent later replaces it, one without a record keeps it', async () => {
    const { clock, times, page, emit } = world();
    await clock.advanceTo(699);
    expect(times('weather read')).toEqual([400]);
    expect(page.view().weather).toBeNull();
    await clock.advanceTo(700);
    expect(page.view().weather?.location).toBe('上海');
    emit('weather-updated', { location: '杭州', weather: '小雨', temp: 2.5, icon: 'xiaoyu' });
    emit('weather-updated', null);
    expect(page.view().weather).toMatchObject({ location: '杭州', temp: 2.5 });
  });
});

it('once disposed nothing is asked again, no answer is taken and every event is let go', async () => {
  const { clock, log, page, listening } = world();
  await clock.advanceTo(500);
  // The weather read is under way.
  page.dispose();
  const asked = log.length;
  await clock.advanceTo(120_000);
  expect(log.slice(asked)).toEqual([]);
  expect(page.view().weather).toBeNull();
  expect([...listening]).toEqual([]);
});
