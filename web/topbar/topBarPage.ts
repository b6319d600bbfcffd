// The top bar's page apart from React: the settings, the loop that keeps the native bar reserved (one
// per value of the top-bar switch), the tray list and the events that drive it, the polls of sound,
// battery and media, the input method, the weather, the minute clock, the bar's buttons, and the
// start-up handshake that lets native code hide the Windows taskbar once the first complete bar is
// on screen. It acts only through its ports and the clock; `view()` is what the bar draws.
import type * as api from '../api';
import type { AppSettings, InputMethodInfo, MediaSessionState, TopBarSystemState, TrayIconEntry, WeatherReport } from '../api';
import { timerSet, type Clock } from '../common/clock';
import { startAppBarLoop, type AppBarLoop } from './appBarLoop';
import { applyInputMethod, applySystemState, INITIAL_MEDIA, INITIAL_SYSTEM, pillWeatherOf, type PillWeather } from './topBarModel';
import { settlePictures, startMinuteClock, startPoll, type PictureLike } from './topBarTimers';
import { createTrayList } from './trayList';

export const SYSTEM_POLL_MS = 3000;
export const MEDIA_POLL_MS = 1500;
export const MEDIA_REREAD_MS = 120;
export const INPUT_METHOD_REREAD_MS = 200;
export const WEATHER_DELAY_MS = 400;

type Unlisten = Promise<() => void>;
export type TopBarPorts = Pick<
  typeof api,
  | 'loadSettings'
  | 'markTopBarReady'
  | 'showTopBarWindow'
  | 'syncTopBarZOrder'
  | 'getVisibleTrayIcons'
  | 'invokeVisibleTrayIcon'
  | 'getTopBarSystemState'
  | 'getSystemMediaState'
  | 'toggleSystemMediaPlayPause'
  | 'getSystemInputMethod'
  | 'switchSystemInputMethod'
  | 'openUrl'
  | 'showNativeVolumePopup'
  | 'showNativeBrightnessPopup'
> & {
  onSettingsUpdated(cb: (settings: AppSettings) => void): Unlisten;
  onSystemTrayIconsChanged(cb: () => void): Unlisten;
  onSystemTrayOverflowInteractionChanged(cb: (active: boolean) => void): Unlisten;
  onRunningAppsChanged(cb: (apps?: readonly { id: string }[]) => void): Unlisten;
  onTaskbarVisibilityChanged(cb: (state: api.TaskbarVisibilityState) => void): Unlisten;
  onSystemInputMethodChanged(cb: (info: InputMethodInfo) => void): Unlisten;
  onWeatherUpdated(cb: (report: WeatherReport) => void): Unlisten;
  // The weather of the widgets' chosen city.
  readWeather(signal: AbortSignal): Promise<WeatherReport | null>;
  // Events for the main window, sent only once it came up.
  openDockSystemTool(toolId: string): Promise<void>;
  sendTopBarAction(action: 'appearance' | 'settings'): Promise<void>;
  frame(cb: () => void): void;
  // The tray's pictures as the page drew them.
  trayPictures(): readonly PictureLike[];
};

export interface TopBarView {
  settings: AppSettings | null;
  system: TopBarSystemState;
  media: MediaSessionState;
  // The first media poll has ended.
  mediaLoaded: boolean;
  trayIcons: readonly TrayIconEntry[];
  weather: PillWeather | null;
  now: Date;
  barShown: boolean;
  trayLoaded: boolean;
  // The taskbar's visibility is being listened to.
  taskbarListened: boolean;
}

// The AppBar loop lives for one value of the switch, "unloaded" before the settings are known.
export const barKeyOf = (settings: AppSettings | null) => (settings === null ? 'unloaded' : String(settings.topBarEnabled));

const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});
const unlisten = (off: Unlisten) => void off.then((f) => f(), () => {});

export function createTopBarPage(ports: TopBarPorts, clock: Clock) {
  const timers = timerSet(clock);
  let view: TopBarView = {
    settings: null,
    system: INITIAL_SYSTEM,
    media: INITIAL_MEDIA,
    mediaLoaded: false,
    trayIcons: [],
    weather: null,
    now: new Date(clock.now()),
    barShown: false,
    trayLoaded: false,
    taskbarListened: false,
  };
  const listeners = new Set<() => void>();
  let disposed = false;
  const stops: (() => void)[] = [];
  let lastHideTaskbar: unknown = undefined;
  let barKey: string | null = null;
  let bar: { loop: AppBarLoop; stop(): void } | null = null;
  let handshakeRan = false;
  let mediaBusy = false;
  // null until the first list: what ended before it is not known, so that list reads.
  let runningIds: Set<string | undefined> | null = null;

  const set = (change: Partial<TopBarView>) => {
    view = { ...view, ...change };
    for (const l of listeners) l();
  };

  const tray = createTrayList(
    {
      read: ports.getVisibleTrayIcons,
      now: clock.now,
      changed: (trayIcons) => set({ trayIcons }),
      loaded: () => set({ trayLoaded: true }),
    },
    clock,
  );

  // Settings, and a tray read whenever the taskbar switch changes between two known values.
  function applySettings(next: AppSettings) {
    if (disposed || !next || typeof next !== 'object') return;
    const before = lastHideTaskbar;
    const after = next.hideSystemTaskbar;
    lastHideTaskbar = after;
    if (typeof before === 'boolean' && typeof after === 'boolean' && before !== after) tray.request();
    set({ settings: next });
    keepBar();
  }

  function keepBar() {
    const key = barKeyOf(view.settings);
    if (key === barKey) return;
    barKey = key;
    bar?.stop();
    bar = null;
    if (view.settings?.topBarEnabled === false) {
      set({ barShown: false });
      ignore(ports.markTopBarReady());
      return;
    }
    let live = true;
    const loop = startAppBarLoop(
      {
        show: ports.showTopBarWindow,
        sync: ports.syncTopBarZOrder,
        frame: ports.frame,
        shown: () => set({ barShown: true }),
      },
      clock,
    );
    (async () => {
      await ports.showTopBarWindow();
      await ports.syncTopBarZOrder();
      if (live) set({ barShown: true });
    })().catch(() => {});
    bar = {
      loop,
      stop() {
        live = false;
        loop.stop();
      },
    };
  }

  function listenTray() {
    void tray.refresh();
    const offs = [
      ports.onSystemTrayIconsChanged(() => tray.request()),
      ports.onSystemTrayOverflowInteractionChanged((active) => tray.setOverflowActive(active === true)),
      // A program that ended leaves its icon in Explorer's list; the next read drops it. Only an end
      // reads: a press on an icon changes what is in front, and a read beside the press would spoil it.
      ports.onRunningAppsChanged((apps) => {
        bar?.loop.onRunningAppsChanged();
        if (!Array.isArray(apps)) return;
        const now = new Set(apps.map((a) => a?.id));
        const ended = runningIds === null || [...runningIds].some((id) => !now.has(id));
        runningIds = now;
        if (ended) tray.request();
      }),
    ];
    const taskbar = ports.onTaskbarVisibilityChanged((state) =>
      tray.setTaskbarVisible(state?.visible !== false, Array.isArray(state?.trayIcons) ? state.trayIcons : undefined),
    );
    taskbar.then(() => !disposed && set({ taskbarListened: true }), () => {});
    stops.push(() => {
      tray.dispose();
      for (const off of [...offs, taskbar]) unlisten(off);
    });
  }

  const takeInputMethod = (info: InputMethodInfo) => set({ system: applyInputMethod(view.system, info) });

  // Sound and battery, the input method, the media session.
  function pollSystem() {
    const readInputMethod = () => ports.getSystemInputMethod().then((info) => !disposed && takeInputMethod(info), () => {});
    stops.push(startPoll(ports.getTopBarSystemState, (o) => o.ok && set({ system: applySystemState(view.system, o.value) }), SYSTEM_POLL_MS, clock));
    stops.push(
      startPoll(ports.getSystemMediaState, (o) => set({ media: o.ok && o.value ? o.value : INITIAL_MEDIA, mediaLoaded: true }), MEDIA_POLL_MS, clock),
    );
    const offInput = ports.onSystemInputMethodChanged(takeInputMethod);
    offInput.then(() => !disposed && void readInputMethod(), () => {});
    stops.push(() => unlisten(offInput));
  }

  // The weather: one read shortly after start, then whatever the widgets report.
  function followWeather() {
    const abort = new AbortController();
    const timer = clock.later(WEATHER_DELAY_MS, () => {
      ports.readWeather(abort.signal).then(
        (report) => !abort.signal.aborted && set({ weather: pillWeatherOf(report) }),
        () => {},
      );
    });
    const off = ports.onWeatherUpdated((report) => {
      const next = pillWeatherOf(report);
      if (next) set({ weather: next });
    });
    stops.push(() => {
      clock.cancel(timer);
      abort.abort();
      unlisten(off);
    });
  }

  return {
    view: () => view,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    start() {
      ports.loadSettings().then(applySettings, () => {});
      const offSettings = ports.onSettingsUpdated(applySettings);
      stops.push(() => unlisten(offSettings));
      keepBar();
      stops.push(() => bar?.stop());
      listenTray();
      pollSystem();
      followWeather();
      stops.push(startMinuteClock((now) => set({ now }), clock));
    },
    // After each drawing: once the bar is shown, the tray read and the taskbar listened to, the
    // pictures drawn (or given their time), two frames, then the native side may hide the taskbar.
    drawn() {
      if (!view.barShown || !view.trayLoaded || !view.taskbarListened || handshakeRan) return;
      handshakeRan = true;
      (async () => {
        const rendered = await settlePictures(ports.trayPictures(), undefined, clock);
        await new Promise<void>((resolve) => ports.frame(() => ports.frame(() => resolve())));
        console.info('[top-bar] startup render ready', { trayIcons: tray.icons().length, renderedTrayImages: rendered });
        await ports.markTopBarReady();
      })().catch((error) => console.warn('[top-bar] startup ready handshake failed', error));
    },
    invokeTray(id: string) {
      console.info('[tray] invoke_visible_tray_icon', id);
      ports.invokeVisibleTrayIcon(id).then(
        () => console.info('[tray] invoke_visible_tray_icon success', id),
        (error) => {
          console.warn('[tray] invoke_visible_tray_icon failed', id, error);
          tray.forget(id);
        },
      );
    },
    switchInputMethod() {
      ports
        .switchSystemInputMethod()
        .catch(() => {})
        .then(() => timers.later(INPUT_METHOD_REREAD_MS, () => ignore(ports.getSystemInputMethod().then(takeInputMethod))));
    },
    // Once per press while a toggle is under way; what plays is read again shortly after.
    async togglePlayback() {
      if (mediaBusy || !view.media.canTogglePlayPause) return;
      mediaBusy = true;
      try {
        await ports.toggleSystemMediaPlayPause().catch(() => {});
        await new Promise<void>((resolve) => timers.later(MEDIA_REREAD_MS, resolve));
        set({ media: await ports.getSystemMediaState().catch(() => INITIAL_MEDIA) });
      } finally {
        mediaBusy = false;
      }
    },
    openTool: (toolId: string) => ignore(ports.openDockSystemTool(toolId)),
    sendAction: (action: 'appearance' | 'settings') => ignore(ports.sendTopBarAction(action)),
    openSettingsPage: (url: string) => ignore(ports.openUrl(url)),
    volumePopup: (anchorCenterX: number) => ignore(ports.showNativeVolumePopup(anchorCenterX)),
    brightnessPopup: (anchorCenterX: number) => ignore(ports.showNativeBrightnessPopup(anchorCenterX)),
    dispose() {
      disposed = true;
      timers.clearAll();
      for (const stop of stops.splice(0)) stop();
      listeners.clear();
    },
  };
}

export type TopBarPage = ReturnType<typeof createTopBarPage>;
