// The main surface's start-up data: status, settings and desktop-icon state at once (3,000 ms each, with
// fallbacks), then the desktop files, the installed applications and the update policy, the icons filled
// in the background through shared caches, and the refreshes and retries of both lists. Everything goes
// through `StartupPorts`, so the schedules run on fake timers in tests.
import {
  pageSettings,
  type AppEntry,
  type AppSettings,
  type AppStatus,
  type DesktopEntry,
  type DesktopIconState,
  type UpdatePolicy,
} from '../api';
import { scheduleIdleTask } from './desktopSurface';
import { settleWithin } from '../common/clock';

export const FALLBACK_VERSION = '0.4.1';
export const FALLBACK_STATUS: AppStatus = { app_name: '岚狸桌面', version: FALLBACK_VERSION, platform: 'windows' };
export const FALLBACK_ICON_STATE: DesktopIconState = { supported: true, visible: true, message: 'Icon state unavailable' };
export const FALLBACK_UPDATE_POLICY: UpdatePolicy = {
  minSupportedVersion: '0.1.0',
  forceUpdate: false,
  message: null,
  hotUpdateVersion: null,
  hotUpdateUrl: null,
  hotUpdateForce: null,
  hotUpdateMessage: null,
  source: 'fallback',
};

// The settings defaults as the surface assumes them when the real ones are not there in time.
export const fallbackSettings = (): AppSettings => pageSettings('surface');

export const SPECIAL_LOCATION_ENTRIES: readonly AppEntry[] = [
  { name: '我的电脑', path: 'shell:MyComputerFolder', icon: null, targetPath: null, searchOnly: false },
  { name: '回收站', path: 'shell:RecycleBinFolder', icon: null, targetPath: null, searchOnly: false },
];

export const TIMING = {
  startupCallMs: 3000,
  deferredDelayMs: 400,
  deferredIdleMs: 1200,
  desktopScanMs: 60_000,
  appAttemptMs: 60_000,
  appAttemptPausesMs: [500, 1200],
  updatePolicyMs: 5000,
  iconBatch: 6,
  iconBatchPauseMs: 160,
  iconIdleMs: 800,
  iconNoIdleMs: 32,
  iconLookupMs: 2500,
  specialIconLookupMs: 3000,
  appRetriesMs: [3000, 10_000, 30_000],
  activityDebounceMs: 1000,
  settingsRetryMs: 3000,
} as const;

// Fails with "<label> timed out after <ms>ms" when the call has not settled in time; the call goes on.
export function timeoutCall<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  return settleWithin(promise, ms, () => new Error(`${label} timed out after ${ms}ms`));
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A least-recently-used map of at most `capacity` entries.
export class LruCache<V> {
  private readonly map = new Map<string, V>();
  constructor(private readonly capacity: number) {}
  get(key: string): V | undefined {
    if (!this.map.has(key)) return undefined;
    const v = this.map.get(key)!;
    this.map.delete(key);
    this.map.set(key, v);
    return v;
  }
  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.capacity) this.map.delete(this.map.keys().next().value as string);
  }
  delete(key: string): void {
    this.map.delete(key);
  }
  get size(): number {
    return this.map.size;
  }
}

export const iconKey = (path: string) => path.trim().toLowerCase();

// The page-wide icon look-up: a result cache and a pending cache of 128 each, at most 3 look-ups at once.
export function createIconFetcher(getLocalFileIcon: (path: string) => Promise<string | null>, slots = 3) {
  const results = new LruCache<string>(128);
  const pending = new LruCache<Promise<string | null>>(128);
  const queue: (() => void)[] = [];
  let running = 0;
  let active = 0;
  const acquire = () =>
    new Promise<void>((resolve) => {
      if (running < slots) {
        running += 1;
        resolve();
      } else {
        queue.push(() => resolve());
      }
    });
  const release = () => {
    const next = queue.shift();
    if (next) next();
    else running -= 1;
  };
  const fetchFileIcon = (path: string): Promise<string | null> => {
    const key = iconKey(path);
    const cached = results.get(key);
    if (cached !== undefined) return Promise.resolve(cached);
    const shared = pending.get(key);
    if (shared) return shared;
    const lookup = (async () => {
      await acquire();
      active += 1;
      try {
        const icon = await getLocalFileIcon(path);
        if (icon) results.set(key, icon);
        return icon;
      } finally {
        active -= 1;
        release();
        pending.delete(key);
      }
    })();
    pending.set(key, lookup);
    return lookup;
  };
  return {
    fetchFileIcon,
    cachedIcon: (path: string) => results.get(iconKey(path)),
    remember: (path: string, icon: string) => results.set(iconKey(path), icon),
    stats: () => ({ results: results.size, pending: pending.size, active, queued: queue.length }),
  };
}

const errorText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason));

export interface StartupPorts {
  getAppStatus(): Promise<AppStatus>;
  loadSettings(): Promise<AppSettings>;
  getDesktopIconState(): Promise<DesktopIconState>;
  setDesktopIconVisible(visible: boolean): Promise<DesktopIconState>;
  scanDesktopFiles(): Promise<DesktopEntry[]>;
  getInstalledApps(): Promise<AppEntry[]>;
  getLocalFileIcon(path: string): Promise<string | null>;
  loadUpdatePolicy(): Promise<UpdatePolicy>;
  showMainWindowOnce(): void;
  isPageVisible(): boolean;
  // An idle slot (or the time-out); undefined when the page offers no idle callbacks.
  requestIdle?: (cb: () => void, timeoutMs: number) => void;
  warn(...args: unknown[]): void;
}

export interface StartupState {
  status: AppStatus | undefined;
  // What the surface shows: the real settings, or the fallback while they are not known.
  settings: AppSettings | undefined;
  // True once the real settings are known (an answer, settings-updated, or a save); saves wait for it.
  settingsReal: boolean;
  // The program's text when it answered that it cannot read the settings file (the page then runs on
  // the fallback, and the next save keeps the unreadable file aside); undefined otherwise.
  settingsError: string | undefined;
  iconState: DesktopIconState | undefined;
  files: DesktopEntry[];
  fileLoading: boolean;
  fileError: boolean;
  apps: AppEntry[];
  appLoading: boolean;
  appError: boolean;
  updatePolicy: UpdatePolicy | undefined;
}

type Entry = { path: string; icon: string | null };

export function createStartupData(ports: StartupPorts) {
  let state: StartupState = {
    status: undefined,
    settings: undefined,
    settingsReal: false,
    settingsError: undefined,
    iconState: undefined,
    files: [],
    fileLoading: true,
    fileError: false,
    apps: [],
    appLoading: true,
    appError: false,
    updatePolicy: undefined,
  };
  const listeners = new Set<() => void>();
  const set = (patch: Partial<StartupState>) => {
    state = { ...state, ...patch };
    for (const l of listeners) l();
  };
  let disposed = false;
  const cancels: (() => void)[] = [];
  const icons = createIconFetcher(ports.getLocalFileIcon);
  let settingsAwaited = false; // a late or repeated load_settings is still wanted
  let iconsEnforced = false;

  // ---- settings and the desktop icons ----
  const enforceDesktopIcons = (settings: AppSettings) => {
    const iconState = state.iconState;
    if (iconsEnforced || !iconState) return;
    iconsEnforced = true;
    const autoHide = settings.autoHideDesktopIcons === true;
    const wanted = !autoHide;
    if (!iconState?.supported || (!autoHide && iconState.visible === wanted)) return;
    ports.setDesktopIconVisible(wanted).then(
      (next) => !disposed && set({ iconState: next }),
      (error) => ports.warn('[bootstrap] 设置桌面图标状态失败:', error),
    );
  };
  const takeRealSettings = (settings: AppSettings) => {
    settingsAwaited = false;
    set({ settings, settingsReal: true });
    enforceDesktopIcons(settings);
  };
  // The answer came too late: take it when it comes, or ask again after a failure, until the real
  // settings are known some other way.
  const awaitLateSettings = (late: Promise<AppSettings>) => {
    settingsAwaited = true;
    late.then(
      (settings) => {
        if (settingsAwaited && !disposed) takeRealSettings(settings);
      },
      () => {
        if (!settingsAwaited || disposed) return;
        const timer = setTimeout(() => settingsAwaited && !disposed && awaitLateSettings(ports.loadSettings()), TIMING.settingsRetryMs);
        cancels.push(() => clearTimeout(timer));
      },
    );
  };

  // ---- icons ----
  const iconRuns = { files: 0, apps: 0 };
  const waitIdle = () =>
    new Promise<void>((resolve) => {
      if (ports.requestIdle) ports.requestIdle(resolve, TIMING.iconIdleMs);
      else setTimeout(resolve, TIMING.iconNoIdleMs);
    });
  const mergeIcons = <T extends Entry>(list: T[], found: Map<string, string>): T[] | null => {
    let changed = false;
    const next = list.map((e) => {
      const icon = !e.icon && e.path ? found.get(e.path) : undefined;
      if (!icon) return e;
      changed = true;
      return { ...e, icon };
    });
    return changed ? next : null;
  };
  const fillEntryIcons = (which: 'files' | 'apps') => {
    const run = ++iconRuns[which];
    const live = () => !disposed && iconRuns[which] === run;
    const list = state[which] as Entry[];
    if (!list.some((e) => e.path && !e.icon)) return Promise.resolve();
    const publish = (found: Map<string, string>) => {
      const merged = mergeIcons(state[which] as Entry[], found);
      if (merged) set({ [which]: merged } as Partial<StartupState>);
    };
    const cached = new Map<string, string>();
    for (const e of list) {
      const icon = !e.icon && e.path ? icons.cachedIcon(e.path) : undefined;
      if (icon) cached.set(e.path, icon);
    }
    if (cached.size) publish(cached);
    return (async () => {
      await waitIdle();
      const todo = list.filter((e) => e.path && !e.icon && !cached.has(e.path));
      for (let i = 0; i < todo.length; i += TIMING.iconBatch) {
        if (!live()) return;
        if (i > 0) {
          await sleep(TIMING.iconBatchPauseMs);
          await waitIdle();
          if (!live()) return;
        }
        const batch = todo.slice(i, i + TIMING.iconBatch);
        const found = new Map<string, string>();
        await Promise.all(
          batch.map(async (e) => {
            try {
              const icon = await timeoutCall(icons.fetchFileIcon(e.path), TIMING.iconLookupMs, `getLocalFileIcon:${e.path}`);
              if (icon) found.set(e.path, icon);
            } catch {
              // no icon
            }
          }),
        );
        if (!live()) return;
        if (found.size) publish(found);
      }
    })();
  };

  // ---- applications ----
  const loadInstalledApps = async (): Promise<AppEntry[]> => {
    const specialIcons = Promise.all(
      SPECIAL_LOCATION_ENTRIES.map((s) =>
        timeoutCall(icons.fetchFileIcon(s.path), TIMING.specialIconLookupMs, `getLocalFileIcon:${s.path}`).catch(() => null),
      ),
    );
    let lastError: unknown;
    let apps: AppEntry[] | undefined;
    for (let attempt = 0; attempt < 3 && !apps; attempt++) {
      if (attempt > 0) await sleep(TIMING.appAttemptPausesMs[attempt - 1]);
      try {
        apps = await timeoutCall(ports.getInstalledApps(), TIMING.appAttemptMs, 'getInstalledApps');
      } catch (e) {
        lastError = e;
      }
    }
    const found = await specialIcons;
    if (!apps) throw lastError;
    const specials = SPECIAL_LOCATION_ENTRIES.map((s, i) => ({ ...s, icon: found[i] ?? null }));
    const seen = new Set<string>();
    const merged = apps.map((app) => {
      const special = specials.find((s) => s.path.toLowerCase() === (app.path ?? '').toLowerCase());
      if (!special) return app;
      seen.add(special.path);
      return { ...app, name: special.name, icon: app.icon ?? special.icon };
    });
    return [...specials.filter((s) => !seen.has(s.path)), ...merged];
  };

  let appRun: Promise<void> | null = null;
  let retrying = false;
  const refreshApps = (): Promise<void> => {
    if (appRun) return appRun;
    appRun = (async () => {
      set({ appLoading: true });
      try {
        const apps = await loadInstalledApps();
        if (disposed) return;
        set({ apps, appError: false });
        void fillEntryIcons('apps');
      } catch (error) {
        ports.warn('[refreshApps] 获取已安装软件失败:', error);
        if (disposed) return;
        if (state.apps.length > 0) set({ appError: false });
        else set({ apps: [], appError: true });
      } finally {
        if (!disposed) set({ appLoading: false });
        appRun = null;
        startRetries();
      }
    })();
    return appRun;
  };
  // While the list is failing: after 3 s, 10 s, then every 30 s, each after the previous run ended.
  const startRetries = () => {
    if (retrying || !state.appError || disposed) return;
    retrying = true;
    void (async () => {
      for (let n = 0; !disposed && state.appError; n++) {
        const wait = TIMING.appRetriesMs[Math.min(n, TIMING.appRetriesMs.length - 1)];
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, wait);
          cancels.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
        if (disposed || !state.appError) break;
        await refreshApps();
      }
      retrying = false;
    })();
  };
  let activityTimer: ReturnType<typeof setTimeout> | undefined;
  const onWindowActivity = () => {
    if (!ports.isPageVisible() || !state.appError) return;
    clearTimeout(activityTimer);
    activityTimer = setTimeout(() => {
      if (!disposed && ports.isPageVisible() && state.appError) void refreshApps();
    }, TIMING.activityDebounceMs);
  };

  // ---- desktop files ----
  let scanGeneration = 0;
  // Only the scan that started last may set the list: an older one that ends later is dropped.
  const scan = async (timeoutMs?: number) => {
    const generation = ++scanGeneration;
    const call = ports.scanDesktopFiles();
    const result = await (timeoutMs ? timeoutCall(call, timeoutMs, 'scanDesktopFiles') : call);
    return { result, current: () => generation === scanGeneration && !disposed };
  };
  const applyFiles = (files: DesktopEntry[]) => {
    const old = new Map(state.files.filter((f) => f.icon).map((f) => [f.path, f.icon]));
    set({ files: files.map((f) => (!f.icon && old.has(f.path) ? { ...f, icon: old.get(f.path)! } : f)), fileError: false });
    void fillEntryIcons('files');
  };
  const refreshFiles = async (showLoading = true): Promise<void> => {
    if (showLoading) set({ fileLoading: true });
    const generation = scanGeneration + 1;
    try {
      const { result, current } = await scan();
      if (current()) applyFiles(result);
    } catch (error) {
      ports.warn('[refreshFiles] 扫描桌面失败:', error);
      if (generation === scanGeneration && !disposed) set({ files: [], fileError: true });
    } finally {
      if (showLoading && !disposed) set({ fileLoading: false });
    }
  };

  // ---- start-up ----
  const deferredLoad = async () => {
    const generation = scanGeneration + 1;
    const [files, apps, policy] = await Promise.allSettled([
      scan(TIMING.desktopScanMs),
      loadInstalledApps(),
      timeoutCall(ports.loadUpdatePolicy(), TIMING.updatePolicyMs, 'loadUpdatePolicy'),
    ]);
    if (disposed) return;
    if (files.status === 'fulfilled') {
      if (files.value.current()) applyFiles(files.value.result);
    } else if (generation === scanGeneration) {
      ports.warn('[bootstrap] 扫描桌面失败:', files.reason);
      set({ files: [], fileError: true });
    }
    set({ fileLoading: false });
    if (apps.status === 'fulfilled') {
      set({ apps: apps.value, appError: false });
      void fillEntryIcons('apps');
    } else {
      ports.warn('[bootstrap] 获取已安装软件失败:', apps.reason);
      set({ apps: [], appError: true });
    }
    set({ appLoading: false, updatePolicy: policy.status === 'fulfilled' ? policy.value : FALLBACK_UPDATE_POLICY });
    startRetries();
  };

  const bootstrap = async () => {
    try {
      const settingsCall = ports.loadSettings();
      const [status, settings, iconState] = await Promise.allSettled([
        timeoutCall(ports.getAppStatus(), TIMING.startupCallMs, 'getAppStatus'),
        timeoutCall(settingsCall, TIMING.startupCallMs, 'loadSettings'),
        timeoutCall(ports.getDesktopIconState(), TIMING.startupCallMs, 'getDesktopIconState'),
      ]);
      if (disposed) return;
      set({
        status: status.status === 'fulfilled' ? status.value : FALLBACK_STATUS,
        iconState: iconState.status === 'fulfilled' ? iconState.value : FALLBACK_ICON_STATE,
      });
      if (state.settingsReal) {
        enforceDesktopIcons(state.settings!); // settings-updated came first
      } else if (settings.status === 'fulfilled') {
        takeRealSettings(settings.value);
      } else {
        ports.warn('[bootstrap] 读取设置失败:', settings.reason);
        const timedOut = settings.reason instanceof Error && settings.reason.message.includes(' timed out after ');
        if (timedOut) {
          set({ settings: fallbackSettings(), settingsReal: false });
          awaitLateSettings(settingsCall);
        } else {
          // The program answered that it cannot read them: the fallback is what there is.
          set({ settings: fallbackSettings(), settingsReal: true, settingsError: errorText(settings.reason) });
          enforceDesktopIcons(state.settings!);
        }
      }
    } catch (error) {
      ports.warn('[bootstrap] 启动数据读取失败:', error);
      set({
        status: state.status ?? FALLBACK_STATUS,
        settings: state.settings ?? fallbackSettings(),
        iconState: state.iconState ?? FALLBACK_ICON_STATE,
      });
    }
    ports.showMainWindowOnce();
    set({ fileLoading: true, appLoading: true });
    cancels.push(scheduleIdleTask(() => void deferredLoad(), TIMING.deferredDelayMs, TIMING.deferredIdleMs));
  };

  const keyOf = (p: string | null | undefined) => (p ?? '').trim().replace(/\//g, '\\').toLowerCase();
  const onAppRenamed = (oldPath: string, patch: Partial<AppEntry>) => {
    const oldKey = keyOf(oldPath);
    const targetKey = patch.targetPath ? keyOf(patch.targetPath) : null;
    set({
      apps: state.apps.map((app) =>
        keyOf(app.path) === oldKey || (targetKey !== null && keyOf(app.targetPath) === targetKey)
          ? { ...app, ...patch, icon: patch.icon ?? app.icon }
          : app,
      ),
    });
  };

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    bootstrap,
    refreshFiles,
    refreshApps,
    onAppRenamed,
    onWindowActivity,
    fetchFileIcon: icons.fetchFileIcon,
    iconStats: icons.stats,
    setIconState: (iconState: DesktopIconState) => set({ iconState }),
    dismissSettingsError: () => set({ settingsError: undefined }),
    // From settings-updated or a save: the real settings from now on.
    setSettings(settings: AppSettings) {
      settingsAwaited = false;
      set({ settings, settingsReal: true });
      enforceDesktopIcons(settings);
    },
    dispose() {
      disposed = true;
      clearTimeout(activityTimer);
      for (const c of cancels.splice(0)) c();
      listeners.clear();
    },
  };
}

export type StartupData = ReturnType<typeof createStartupData>;
