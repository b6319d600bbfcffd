import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppEntry, AppSettings, DesktopEntry, DesktopIconState } from '../api';
import { deferred, type Deferred } from '../../tests/web/deferred';
import { createIconFetcher, createStartupData, LruCache, type StartupPorts } from './startupData';

const status = { app_name: 'x', version: '0.4.1', platform: 'windows' };
const real: AppSettings = { defaultSearchEngine: 'Bing', opacity: 0.7, autoHideDesktopIcons: false, theme: 'dark' };
const shown: DesktopIconState = { supported: true, visible: true, message: 'ok' };
const file = (name: string, icon: string | null = null): DesktopEntry => ({
  name,
  path: `C:\\Users\\u\\Desktop\\${name}`,
  extension: null,
  kind: 'document',
  shortcutTargetKind: null,
  shortcutTargetExtension: null,
  shortcutTargetPath: null,
  shortcutTargetSize: null,
  size: 1,
  modifiedAt: null,
  icon,
});
const app = (name: string, path: string, icon: string | null = null): AppEntry => ({ name, path, icon, targetPath: null, searchOnly: false });

function ports(over: Partial<StartupPorts> = {}): StartupPorts & { warn: ReturnType<typeof vi.fn> } {
  return {
    getAppStatus: async () => status,
    loadSettings: async () => real,
    getDesktopIconState: async () => shown,
    setDesktopIconVisible: vi.fn(async (visible: boolean) => ({ ...shown, visible })),
    scanDesktopFiles: async () => [],
    getInstalledApps: async () => [],
    getLocalFileIcon: async () => null,
    loadUpdatePolicy: async () => ({ minSupportedVersion: '0.1.0', forceUpdate: true, message: null, hotUpdateVersion: null, hotUpdateUrl: null, hotUpdateForce: null, hotUpdateMessage: null, source: 'remote' as const }),
    showMainWindowOnce: vi.fn(),
    isPageVisible: () => true,
    warn: vi.fn(),
    ...over,
  } as StartupPorts & { warn: ReturnType<typeof vi.fn> };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('bootstrap', () => {
  test('a call answering after 3,001 ms leaves its fallback; the late settings are then taken (no save meanwhile)', async () => {
    const settings = deferred<AppSettings>();
    const never = new Promise<never>(() => {});
    const p = ports({ loadSettings: () => settings.promise, getAppStatus: () => never, getDesktopIconState: () => never });
    const data = createStartupData(p);
    void data.bootstrap();
    await vi.advanceTimersByTimeAsync(3000);
    const s = data.getState();
    expect(s.status?.version).toBe('0.4.1');
    expect(s.iconState).toEqual({ supported: true, visible: true, message: 'Icon state unavailable' });
    expect(s.settings).toMatchObject({ defaultSearchEngine: 'Baidu', opacity: 0.9 });
    expect(s.settings).not.toHaveProperty('desktopMode');
    expect(s.settingsReal).toBe(false);
    expect(p.showMainWindowOnce).toHaveBeenCalledTimes(1);
    expect(p.setDesktopIconVisible).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    settings.resolve(real);
    await vi.advanceTimersByTimeAsync(0);
    expect(data.getState()).toMatchObject({ settings: real, settingsReal: true });
  });

  test('settings-updated before the late answer wins; a failed late answer is asked again', async () => {
    const first = deferred<AppSettings>();
    const calls: Deferred<AppSettings>[] = [first];
    const p = ports({ loadSettings: () => calls.at(-1)!.promise });
    const data = createStartupData(p);
    void data.bootstrap();
    await vi.advanceTimersByTimeAsync(3000);
    const pushed = { ...real, defaultSearchEngine: 'Google' };
    data.setSettings(pushed);
    first.resolve(real);
    await vi.advanceTimersByTimeAsync(0);
    expect(data.getState().settings).toBe(pushed);

    const second = deferred<AppSettings>();
    const again = deferred<AppSettings>();
    let asked = 0;
    const q = ports({
      loadSettings: () => {
        asked += 1;
        return asked === 1 ? second.promise : again.promise;
      },
    });
    const retried = createStartupData(q);
    void retried.bootstrap();
    await vi.advanceTimersByTimeAsync(3000);
    second.reject('busy');
    await vi.advanceTimersByTimeAsync(2999);
    expect(asked).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toBe(2);
    again.resolve(real);
    await vi.advanceTimersByTimeAsync(0);
    expect(retried.getState()).toMatchObject({ settings: real, settingsReal: true });
  });

  test.each([
    ['auto-hide on, already hidden: hidden again', true, false, [false]],
    ['auto-hide on, shown: hidden', true, true, [false]],
    ['auto-hide off, hidden: shown', false, false, [true]],
    ['auto-hide off, shown: nothing', false, true, []],
  ])('desktop icons: %s', async (_, autoHide, visible, sent) => {
    const p = ports({
      loadSettings: async () => ({ ...real, autoHideDesktopIcons: autoHide }),
      getDesktopIconState: async () => ({ ...shown, visible }),
    });
    const data = createStartupData(p);
    await data.bootstrap();
    expect((p.setDesktopIconVisible as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(sent);
    if (sent.length) {
      await vi.advanceTimersByTimeAsync(0);
      expect(data.getState().iconState?.visible).toBe(sent[0]);
    }
  });

  test('a settings file the program cannot read: the fallback, and the program\'s text for the notice until dismissed', async () => {
    const text = 'settings JSON parse failed: expected value at line 1 column 1';
    const p = ports({ loadSettings: () => Promise.reject(text) });
    const data = createStartupData(p);
    await data.bootstrap();
    expect(data.getState()).toMatchObject({ settings: { defaultSearchEngine: 'Baidu' }, settingsReal: true, settingsError: text });
    data.dismissSettingsError();
    expect(data.getState().settingsError).toBeUndefined();

    const timedOut = createStartupData(ports({ loadSettings: () => new Promise<never>(() => {}) }));
    void timedOut.bootstrap();
    await vi.advanceTimersByTimeAsync(3000);
    expect(timedOut.getState()).toMatchObject({ settingsReal: false, settingsError: undefined });
    const fine = createStartupData(ports());
    await fine.bootstrap();
    expect(fine.getState().settingsError).toBeUndefined();
  });

  test('the deferred load: 400 ms, then files, applications (special entries first) and the policy', async () => {
    const p = ports({
      scanDesktopFiles: async () => [file('a.txt')],
      getInstalledApps: async () => [app('Recycle', 'SHELL:RecycleBinFolder', 'own'), app('Editor', 'C:\\e.exe')],
      getLocalFileIcon: async (path) => `data:image/png;base64,${path.length}`,
    });
    const data = createStartupData(p);
    await data.bootstrap();
    expect(data.getState()).toMatchObject({ fileLoading: true, appLoading: true, updatePolicy: undefined });
    await vi.advanceTimersByTimeAsync(399);
    expect(data.getState().fileLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(0);
    const s = data.getState();
    expect(s).toMatchObject({ fileLoading: false, appLoading: false, fileError: false, appError: false });
    expect(s.updatePolicy?.source).toBe('remote');
    expect(s.apps.map((a) => [a.name, a.icon])).toEqual([
      ['我的电脑', 'data:image/png;base64,22'],
      ['回收站', 'own'],
      ['Editor', null],
    ]);
  });
});

describe('refreshes', () => {
  test('a failing application list: three attempts, then retries after 3 s, 10 s, 30 s, 30 s; focus runs one 1 s later', async () => {
    const times: number[] = [];
    const start = Date.now();
    const p = ports({
      getInstalledApps: async () => {
        times.push(Date.now() - start);
        throw new Error('scan failed');
      },
    });
    const data = createStartupData(p);
    await data.bootstrap();
    await vi.advanceTimersByTimeAsync(400 + 500 + 1200);
    expect(times).toEqual([400, 900, 2100]);
    expect(data.getState()).toMatchObject({ apps: [], appError: true, appLoading: false });
    await vi.advanceTimersByTimeAsync(3000 + 1700);
    expect(times.slice(3)).toEqual([5100, 5600, 6800]);
    await vi.advanceTimersByTimeAsync(10_000 + 1700 + 30_000 + 1700 + 30_000 + 1700);
    const runs = times.filter((_, i) => i % 3 === 0);
    expect(runs).toEqual([400, 5100, 16_800, 48_500, 80_200]);

    const before = times.length;
    data.onWindowActivity();
    await vi.advanceTimersByTimeAsync(600);
    data.onWindowActivity();
    await vi.advanceTimersByTimeAsync(999);
    expect(times.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(times.length).toBe(before + 1);
    data.dispose();
  });

  test('a refresh while one runs waits for it; a failure keeps an earlier list', async () => {
    let n = 0;
    const p = ports({
      getInstalledApps: async () => {
        n += 1;
        if (n > 1) throw new Error('gone');
        return [app('A', 'C:\\a.exe')];
      },
    });
    const data = createStartupData(p);
    await data.bootstrap();
    await vi.advanceTimersByTimeAsync(400);
    const one = data.refreshApps();
    expect(data.refreshApps()).toBe(one);
    await vi.advanceTimersByTimeAsync(2000);
    await one;
    expect(data.getState()).toMatchObject({ appError: false });
    expect(data.getState().apps.map((a) => a.name)).toContain('A');
    expect(p.warn).toHaveBeenCalledWith('[refreshApps] 获取已安装软件失败:', expect.any(Error));
  });

  test('two desktop scans in quick succession: the one started last is kept, with the icons already found', async () => {
    const scans: Deferred<DesktopEntry[]>[] = [];
    const p = ports({
      scanDesktopFiles: () => {
        const d = deferred<DesktopEntry[]>();
        scans.push(d);
        return d.promise;
      },
    });
    const data = createStartupData(p);
    await data.bootstrap();
    await vi.advanceTimersByTimeAsync(400);
    scans[0].resolve([file('old.txt', 'icon-old')]);
    await vi.advanceTimersByTimeAsync(0);
    void data.refreshFiles(false);
    void data.refreshFiles(false);
    scans[2].resolve([file('old.txt'), file('new.txt')]);
    await vi.advanceTimersByTimeAsync(0);
    scans[1].resolve([file('stale.txt')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(data.getState().files.map((f) => [f.name, f.icon])).toEqual([
      ['old.txt', 'icon-old'],
      ['new.txt', null],
    ]);
  });

  test('onAppRenamed patches by path or by target, keeping the icon', async () => {
    const p = ports({ getInstalledApps: async () => [app('Old', 'C:/Apps/old.lnk', 'i1'), { ...app('T', 'C:\\x.lnk', 'i2'), targetPath: 'C:\\t.exe' }] });
    const data = createStartupData(p);
    await data.bootstrap();
    await vi.advanceTimersByTimeAsync(400);
    data.onAppRenamed(' c:\\apps\\OLD.lnk', { name: 'New', path: 'C:\\Apps\\New.lnk' });
    data.onAppRenamed('nothing', { name: 'T2', targetPath: 'c:/T.EXE' });
    expect(data.getState().apps.slice(2).map((a) => [a.name, a.path, a.icon])).toEqual([
      ['New', 'C:\\Apps\\New.lnk', 'i1'],
      ['T2', 'C:\\x.lnk', 'i2'],
    ]);
  });
});

describe('icons', () => {
  test('batches of six after an idle wait, 160 ms and another idle wait apart', async () => {
    const asked: [number, string][] = [];
    const start = Date.now();
    const p = ports({
      scanDesktopFiles: async () => Array.from({ length: 8 }, (_, i) => file(`f${i}`)),
      getLocalFileIcon: async (path) => {
        if (path.includes('Desktop')) asked.push([Date.now() - start, path.slice(-2)]);
        return `icon:${path.slice(-2)}`;
      },
    });
    const data = createStartupData(p);
    await data.bootstrap();
    await vi.advanceTimersByTimeAsync(400);
    await vi.advanceTimersByTimeAsync(32);
    expect(asked.map((a) => a[0])).toEqual([432, 432, 432, 432, 432, 432]);
    expect(data.getState().files.filter((f) => f.icon).length).toBe(6);
    await vi.advanceTimersByTimeAsync(160 + 32);
    expect(asked.slice(6)).toEqual([
      [624, 'f6'],
      [624, 'f7'],
    ]);
    expect(data.getState().files.every((f) => f.icon === `icon:${f.name}`)).toBe(true);
  });

  test('the fetcher: three at a time in arrival order, shared pending look-ups, cached results', async () => {
    const pending = new Map<string, Deferred<string | null>>();
    const fetcher = createIconFetcher((path) => {
      const d = deferred<string | null>();
      pending.set(path, d);
      return d.promise;
    });
    const results = ['a', 'b', 'c', 'd', 'A'].map((p) => fetcher.fetchFileIcon(p));
    await vi.advanceTimersByTimeAsync(0);
    expect([...pending.keys()]).toEqual(['a', 'b', 'c']);
    expect(fetcher.stats()).toMatchObject({ active: 3, queued: 1, pending: 4 });
    pending.get('b')!.resolve('icon-b');
    await vi.advanceTimersByTimeAsync(0);
    expect([...pending.keys()]).toEqual(['a', 'b', 'c', 'd']);
    pending.get('a')!.resolve('icon-a');
    expect(await results[4]).toBe('icon-a');
    expect(await fetcher.fetchFileIcon(' B ')).toBe('icon-b');
    pending.get('c')!.resolve(null);
    pending.get('d')!.resolve('icon-d');
    expect(await Promise.all(results)).toEqual(['icon-a', 'icon-b', null, 'icon-d', 'icon-a']);
    expect(fetcher.stats()).toMatchObject({ results: 3, pending: 0, active: 0 });
  });

  test('the caches hold 128, dropping the least recently used', () => {
    const lru = new LruCache<number>(128);
    for (let i = 0; i < 128; i++) lru.set(`k${i}`, i);
    lru.get('k0');
    lru.set('k128', 128);
    expect(lru.get('k0')).toBe(0);
    expect(lru.get('k1')).toBeUndefined();
    expect(lru.size).toBe(128);
  });
});
