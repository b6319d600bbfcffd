// The top-bar window's page: the bar itself, the loop that keeps the native bar reserved, the polls and
// events that feed it, and the start-up handshake that lets native code hide the Windows taskbar once
// the first complete bar is on screen.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  Battery,
  BatteryCharging,
  Bluetooth,
  Cloud,
  CloudLightning,
  CloudRain,
  CloudSun,
  Languages,
  Pause,
  Play,
  Settings,
  Shirt,
  StickyNote,
  Sun,
  Volume2,
  VolumeX,
  Wifi,
} from 'lucide-react';
import * as api from '../api';
import type { AppSettings, InputMethodInfo, MediaSessionState, TopBarSystemState, TrayIconEntry } from '../api';
import { logo } from '../common/assets/images';
import { useWindowTheme } from '../shared/windowTheme';
import { fetchWeather, readSelectedWeatherCity } from '../shared/weatherData';
import { startAppBarLoop } from './appBarLoop';
import {
  applyInputMethod,
  applySystemState,
  BRAND,
  dateLabel,
  INITIAL_MEDIA,
  INITIAL_SYSTEM,
  isOn,
  mediaLabel,
  pillForm,
  temperatureLabel,
  timeLabel,
  topBarLocale,
  weatherGlyph,
  weatherTooltip,
  type PillWeather,
  type WeatherGlyph,
} from './topBarModel';
import { settlePictures, startMinuteClock, startPoll, timerSet } from './topBarTimers';
import { TOP_BAR_TEXTS, type TopBarTextKey } from './topBarTexts';
import { createTrayList } from './trayList';
import './topBar.css';

const SYSTEM_POLL_MS = 3000;
const MEDIA_POLL_MS = 1500;
const MEDIA_REREAD_MS = 120;
const INPUT_METHOD_REREAD_MS = 200;
const WEATHER_DELAY_MS = 400;
const DOCUMENT_CLASSES = { html: 'top-bar-document', body: 'top-bar-body', root: 'top-bar-root' };
const GLYPH_SIZE = 15;

const WEATHER_GLYPHS: Record<WeatherGlyph, typeof Sun> = {
  sun: Sun,
  cloudSun: CloudSun,
  cloud: Cloud,
  rain: CloudRain,
  lightning: CloudLightning,
};

const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});

function pillWeatherOf(report: api.WeatherReport | null | undefined): PillWeather | null {
  if (!report || typeof report !== 'object') return null;
  const r = report as Record<string, unknown>;
  return {
    location: typeof r.location === 'string' ? r.location : '',
    weather: typeof r.weather === 'string' ? r.weather : '',
    temp: typeof r.temp === 'number' ? r.temp : null,
    icon: typeof r.icon === 'string' ? r.icon : '',
  };
}

function BarButton(props: { label: string; className?: string; onClick(el: HTMLButtonElement): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`top-bar-button${props.className ? ` ${props.className}` : ''}`}
      title={props.label}
      aria-label={props.label}
      onClick={(e) => props.onClick(e.currentTarget)}
    >
      {props.children}
    </button>
  );
}

// Native popups open under the button, at its centre in page pixels.
const centreOf = (el: HTMLElement) => {
  const r = el.getBoundingClientRect();
  return r.left + r.width / 2;
};

export function TopBarWindow() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [system, setSystem] = useState<TopBarSystemState>(INITIAL_SYSTEM);
  const [media, setMedia] = useState<MediaSessionState>(INITIAL_MEDIA);
  const [mediaLoaded, setMediaLoaded] = useState(false);
  const [trayIcons, setTrayIcons] = useState<readonly TrayIconEntry[]>([]);
  const [weather, setWeather] = useState<PillWeather | null>(null);
  const [now, setNow] = useState(() => new Date());
  const [barShown, setBarShown] = useState(false);
  const [trayLoaded, setTrayLoaded] = useState(false);
  const [taskbarListener, setTaskbarListener] = useState(false);
  const rootRef = useRef<HTMLElement | null>(null);
  const handshakeRan = useRef(false);
  const mediaBusy = useRef(false);
  const timers = useMemo(() => timerSet(), []);

  const locale = topBarLocale(settings);
  const t = useCallback((key: TopBarTextKey) => TOP_BAR_TEXTS[locale][key], [locale]);
  const theme = useWindowTheme(settings?.theme ?? 'dark', 'TopBarWindow');
  const on = (key: string) => isOn(settings, key);
  const enabledKey = settings === null ? 'unloaded' : String(settings.topBarEnabled);
  const enabled = settings?.topBarEnabled !== false;

  const tray = useMemo(
    () =>
      createTrayList({
        read: api.getVisibleTrayIcons,
        now: () => Date.now(),
        changed: setTrayIcons,
        loaded: () => setTrayLoaded(true),
      }),
    [],
  );
  const appBar = useRef<ReturnType<typeof startAppBarLoop> | null>(null);

  useEffect(() => {
    const root = document.getElementById('root');
    document.documentElement.classList.add(DOCUMENT_CLASSES.html);
    document.body.classList.add(DOCUMENT_CLASSES.body);
    root?.classList.add(DOCUMENT_CLASSES.root);
    return () => {
      document.documentElement.classList.remove(DOCUMENT_CLASSES.html);
      document.body.classList.remove(DOCUMENT_CLASSES.body);
      root?.classList.remove(DOCUMENT_CLASSES.root);
      timers.clearAll();
    };
  }, [timers]);

  useEffect(() => {
    document.body.classList.add(`theme-${theme}`);
    return () => document.body.classList.remove(`theme-${theme}`);
  }, [theme]);

  // Settings, and a tray read whenever the taskbar switch changes between two known values.
  const lastHideTaskbar = useRef<unknown>(undefined);
  useEffect(() => {
    let live = true;
    const apply = (next: AppSettings) => {
      if (!live || !next || typeof next !== 'object') return;
      const before = lastHideTaskbar.current;
      const after = next.hideSystemTaskbar;
      lastHideTaskbar.current = after;
      if (typeof before === 'boolean' && typeof after === 'boolean' && before !== after) tray.request();
      setSettings(next);
    };
    api.loadSettings().then(apply, () => {});
    const off = api.onSettingsUpdated(apply);
    return () => {
      live = false;
      void off.then((f) => f(), () => {});
    };
  }, [tray]);

  // The AppBar loop runs for each value of the switch, also before the settings are known.
  useEffect(() => {
    if (!enabled) {
      setBarShown(false);
      ignore(api.markTopBarReady());
      return;
    }
    let live = true;
    appBar.current = startAppBarLoop({
      show: api.showTopBarWindow,
      sync: api.syncTopBarZOrder,
      frame: (cb) => requestAnimationFrame(() => cb()),
      shown: () => setBarShown(true),
    });
    (async () => {
      await api.showTopBarWindow();
      await api.syncTopBarZOrder();
      if (live) setBarShown(true);
    })().catch(() => {});
    return () => {
      live = false;
      appBar.current?.stop();
      appBar.current = null;
    };
  }, [enabledKey]);

  // The tray list and the events that drive it.
  useEffect(() => {
    let live = true;
    void tray.refresh();
    const offs = [
      api.onSystemTrayIconsChanged(() => tray.request()),
      api.onSystemTrayOverflowInteractionChanged((active) => tray.setOverflowActive(active === true)),
      api.onRunningAppsChanged(() => appBar.current?.onRunningAppsChanged()),
    ];
    const taskbar = api.onTaskbarVisibilityChanged((state) =>
      tray.setTaskbarVisible(state?.visible !== false, Array.isArray(state?.trayIcons) ? state.trayIcons : undefined),
    );
    taskbar.then(() => live && setTaskbarListener(true), () => {});
    return () => {
      live = false;
      tray.dispose();
      for (const off of [...offs, taskbar]) void off.then((f) => f(), () => {});
    };
  }, [tray]);

  // Sound and battery, the input method, the media session.
  useEffect(() => {
    let live = true;
    const readInputMethod = () =>
      api.getSystemInputMethod().then((info) => live && setSystem((s) => applyInputMethod(s, info)), () => {});
    const stopSystem = startPoll(
      api.getTopBarSystemState,
      (o) => o.ok && setSystem((s) => applySystemState(s, o.value)),
      SYSTEM_POLL_MS,
    );
    const stopMedia = startPoll(
      api.getSystemMediaState,
      (o) => {
        setMedia(o.ok && o.value ? o.value : INITIAL_MEDIA);
        setMediaLoaded(true);
      },
      MEDIA_POLL_MS,
    );
    const offInput = api.onSystemInputMethodChanged((info: InputMethodInfo) => setSystem((s) => applyInputMethod(s, info)));
    offInput.then(() => live && void readInputMethod(), () => {});
    return () => {
      live = false;
      stopSystem();
      stopMedia();
      void offInput.then((f) => f(), () => {});
    };
  }, []);

  // The weather: one read shortly after mount, then whatever the widgets report.
  useEffect(() => {
    const abort = new AbortController();
    const timer = setTimeout(() => {
      fetchWeather(abort.signal, { city: readSelectedWeatherCity() }).then(
        (report) => !abort.signal.aborted && setWeather(pillWeatherOf(report)),
        () => {},
      );
    }, WEATHER_DELAY_MS);
    const off = api.onWeatherUpdated((report) => {
      const next = pillWeatherOf(report);
      if (next) setWeather(next);
    });
    return () => {
      clearTimeout(timer);
      abort.abort();
      void off.then((f) => f(), () => {});
    };
  }, []);

  useEffect(() => startMinuteClock(setNow), []);

  // Once the bar is shown, the tray read and the taskbar listener in place: the pictures, two frames,
  // then the native side may hide the taskbar.
  useEffect(() => {
    if (!barShown || !trayLoaded || !taskbarListener || handshakeRan.current) return;
    handshakeRan.current = true;
    (async () => {
      const pictures = [...(rootRef.current?.querySelectorAll<HTMLImageElement>('.top-bar-tray img') ?? [])];
      const rendered = await settlePictures(pictures);
      await new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
      console.info('[top-bar] startup render ready', { trayIcons: tray.icons().length, renderedTrayImages: rendered });
      await api.markTopBarReady();
    })().catch((error) => console.warn('[top-bar] startup ready handshake failed', error));
  }, [barShown, trayLoaded, taskbarListener, tray]);

  const invokeTray = (id: string) => {
    console.info('[tray] invoke_visible_tray_icon', id);
    api.invokeVisibleTrayIcon(id).then(
      () => console.info('[tray] invoke_visible_tray_icon success', id),
      (error) => console.warn('[tray] invoke_visible_tray_icon failed', id, error),
    );
  };

  const switchInputMethod = () => {
    api
      .switchSystemInputMethod()
      .catch(() => {})
      .then(() =>
        timers.later(INPUT_METHOD_REREAD_MS, () =>
          ignore(api.getSystemInputMethod().then((info) => setSystem((s) => applyInputMethod(s, info)))),
        ),
      );
  };

  const togglePlayback = async () => {
    if (mediaBusy.current || !media.canTogglePlayPause) return;
    mediaBusy.current = true;
    try {
      await api.toggleSystemMediaPlayPause().catch(() => {});
      await new Promise<void>((resolve) => timers.later(MEDIA_REREAD_MS, resolve));
      setMedia(await api.getSystemMediaState().catch(() => INITIAL_MEDIA));
    } finally {
      mediaBusy.current = false;
    }
  };

  if (!enabled) return null;

  const form = pillForm(media, mediaLoaded);
  const WeatherIcon = WEATHER_GLYPHS[weatherGlyph(weather?.icon)];
  // Nothing reaches the main window when it refuses to come up.
  const tool = (id: string) => () => ignore(api.openDockSystemTool(id));
  const action = (id: 'appearance' | 'settings') => () => ignore(api.sendTopBarAction(id));
  const settingsPage = (url: string) => () => ignore(api.openUrl(url));

  return (
    <header className="top-bar" aria-label={t('label')} ref={rootRef}>
      {on('topBarLeftEnabled') && (
        <div className="top-bar-left">
          {on('topBarLeftBrand') && <span className="top-bar-brand">{BRAND}</span>}
          <div className="top-bar-tools" role="toolbar" aria-label={t('tools')}>
            {on('topBarLeftAppearance') && (
              <BarButton label={t('appearance')} onClick={action('appearance')}>
                <Shirt size={GLYPH_SIZE} />
              </BarButton>
            )}
            {on('topBarLeftSettings') && (
              <BarButton label={t('settings')} onClick={action('settings')}>
                <Settings size={GLYPH_SIZE} />
              </BarButton>
            )}
            {on('topBarLeftStickyNote') && (
              <BarButton label={t('stickyNote')} onClick={tool('sticky-note')}>
                <StickyNote size={GLYPH_SIZE} />
              </BarButton>
            )}
          </div>
        </div>
      )}

      {on('topBarCenterEnabled') && form === 'media' && (
        <div className="top-bar-pill top-bar-media" title={mediaLabel(media)}>
          <img className="top-bar-pill-logo" src={logo} alt="" draggable={false} />
          <span className="top-bar-pill-text">{mediaLabel(media)}</span>
          <button
            type="button"
            className="top-bar-pill-toggle"
            title={t(media.playing ? 'pause' : 'play')}
            aria-label={t(media.playing ? 'pause' : 'play')}
            disabled={!media.canTogglePlayPause}
            onClick={() => void togglePlayback()}
          >
            {media.playing ? <Pause size={12} /> : <Play size={12} />}
          </button>
        </div>
      )}
      {on('topBarCenterEnabled') && form === 'weather' && (
        <button
          type="button"
          className="top-bar-pill top-bar-weather"
          title={weatherTooltip(weather, t('weatherLoading'))}
          onClick={tool('weather')}
        >
          <img className="top-bar-pill-logo" src={logo} alt="" draggable={false} />
          <span className="top-bar-pill-text">{weather ? weather.location : t('weather')}</span>
          <WeatherIcon size={14} />
          <span className="top-bar-pill-temp">{temperatureLabel(weather)}</span>
        </button>
      )}

      {on('topBarRightEnabled') && (
        <div className="top-bar-right" role="group" aria-label={t('status')}>
          {on('topBarRightTray') && (
            <div className="top-bar-tray">
              {trayIcons.map((icon) => (
                <BarButton key={icon.id} label={icon.name} onClick={() => invokeTray(icon.id)}>
                  <img src={icon.icon} alt="" draggable={false} />
                </BarButton>
              ))}
            </div>
          )}
          {on('topBarRightInputMethod') && (
            <BarButton label={t('inputMethod')} className="top-bar-ime" onClick={switchInputMethod}>
              {system.inputMethodIcon ? (
                <img className="top-bar-ime-icon" src={system.inputMethodIcon} alt="" draggable={false} />
              ) : (
                <Languages className="top-bar-ime-icon" size={GLYPH_SIZE} />
              )}
              <span className="top-bar-ime-label">{system.inputMethod}</span>
            </BarButton>
          )}
          {on('topBarRightBluetooth') && (
            <BarButton label={t('bluetooth')} onClick={settingsPage('ms-settings:bluetooth')}>
              <Bluetooth size={GLYPH_SIZE} />
            </BarButton>
          )}
          {on('topBarRightNetwork') && (
            <BarButton label={t('wifi')} onClick={settingsPage('ms-settings:network-wifi')}>
              <Wifi size={GLYPH_SIZE} />
            </BarButton>
          )}
          {on('topBarRightSound') && (
            <BarButton
              label={t('sound')}
              className="top-bar-sound"
              onClick={(el) => ignore(api.showNativeVolumePopup(centreOf(el)))}
            >
              {system.muted ? <VolumeX size={GLYPH_SIZE} /> : <Volume2 size={GLYPH_SIZE} />}
            </BarButton>
          )}
          {on('topBarRightBrightness') && (
            <BarButton label={t('brightness')} onClick={(el) => ignore(api.showNativeBrightnessPopup(centreOf(el)))}>
              <Sun size={GLYPH_SIZE} />
            </BarButton>
          )}
          {on('topBarRightBattery') && system.batteryPercent !== null && (
            <BarButton label={t('battery')} className="top-bar-battery" onClick={settingsPage('ms-settings:powersleep')}>
              {system.charging ? <BatteryCharging size={GLYPH_SIZE} /> : <Battery size={GLYPH_SIZE} />}
              <span className="top-bar-battery-percent">{system.batteryPercent}%</span>
            </BarButton>
          )}
          {on('topBarRightDate') && (
            <BarButton label={t('calendar')} className="top-bar-date" onClick={tool('calendar')}>
              {dateLabel(now, locale)}
            </BarButton>
          )}
          {on('topBarRightTime') && (
            <BarButton label={t('time')} className="top-bar-time" onClick={tool('clock')}>
              {timeLabel(now, locale)}
            </BarButton>
          )}
        </div>
      )}
    </header>
  );
}
