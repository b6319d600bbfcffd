// The top-bar window's page: the bar as drawn from the view of its rules (topBarPage), which keep the
// native bar reserved, follow the polls and events that feed it and run the start-up handshake.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from 'react';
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
import type { SettingKey } from '../api';
import { systemClock } from '../common/clock';
import { logo } from '../common/assets/images';
import { useWindowTheme } from '../shared/windowTheme';
import {
  BRAND,
  dateLabel,
  isOn,
  mediaLabel,
  pillForm,
  pillHasRoom,
  temperatureLabel,
  timeLabel,
  topBarLocale,
  weatherGlyph,
  weatherTooltip,
  type WeatherGlyph,
} from './topBarModel';
import { topBarBridge } from './topBarBridge';
import { createTopBarPage } from './topBarPage';
import { TOP_BAR_TEXTS, type TopBarTextKey } from './topBarTexts';
import './topBar.css';

const DOCUMENT_CLASSES = { html: 'top-bar-document', body: 'top-bar-body', root: 'top-bar-root' };
const GLYPH_SIZE = 15;

const WEATHER_GLYPHS: Record<WeatherGlyph, typeof Sun> = {
  sun: Sun,
  cloudSun: CloudSun,
  cloud: Cloud,
  rain: CloudRain,
  lightning: CloudLightning,
};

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

// Whether the centre pill has room between the groups: measured after every drawing (the tray icons,
// the clock and the switches change the groups) and whenever the bar or a group changes size.
function usePillRoom(bar: RefObject<HTMLElement | null>): boolean {
  const [room, setRoom] = useState(true);
  const sizes = useRef<ResizeObserver | null>(null);
  const measure = useCallback(() => {
    const el = bar.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    // Not laid out (nothing drawn yet): nothing to measure.
    if (box.width === 0) return;
    const left = el.querySelector('.top-bar-left')?.getBoundingClientRect();
    const right = el.querySelector('.top-bar-right')?.getBoundingClientRect();
    setRoom(pillHasRoom({ width: box.width, leftEnd: left ? left.right - box.left : 0, rightStart: right ? right.left - box.left : box.width }));
  }, [bar]);
  useLayoutEffect(() => {
    measure();
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    sizes.current ??= new ResizeObserver(measure);
    for (const part of [el, ...el.querySelectorAll('.top-bar-left, .top-bar-right')]) sizes.current.observe(part);
  });
  useEffect(() => () => sizes.current?.disconnect(), []);
  return room;
}

export function TopBarWindow() {
  const rootRef = useRef<HTMLElement | null>(null);
  const page = useMemo(
    () =>
      createTopBarPage(
        { ...topBarBridge(), trayPictures: () => [...(rootRef.current?.querySelectorAll<HTMLImageElement>('.top-bar-tray img') ?? [])] },
        systemClock,
      ),
    [],
  );
  const { settings, system, media, mediaLoaded, trayIcons, weather, now } = useSyncExternalStore(page.subscribe, page.view);
  const pillRoom = usePillRoom(rootRef);

  const locale = topBarLocale(settings);
  const t = useCallback((key: TopBarTextKey) => TOP_BAR_TEXTS[locale][key], [locale]);
  const theme = useWindowTheme(settings?.theme ?? 'dark', 'TopBarWindow');
  const on = (key: SettingKey) => isOn(settings, key);
  const enabled = settings?.topBarEnabled !== false;

  useEffect(() => {
    const root = document.getElementById('root');
    document.documentElement.classList.add(DOCUMENT_CLASSES.html);
    document.body.classList.add(DOCUMENT_CLASSES.body);
    root?.classList.add(DOCUMENT_CLASSES.root);
    page.start();
    return () => {
      document.documentElement.classList.remove(DOCUMENT_CLASSES.html);
      document.body.classList.remove(DOCUMENT_CLASSES.body);
      root?.classList.remove(DOCUMENT_CLASSES.root);
      page.dispose();
    };
  }, [page]);

  useEffect(() => {
    document.body.classList.add(`theme-${theme}`);
    return () => document.body.classList.remove(`theme-${theme}`);
  }, [theme]);

  useEffect(() => page.drawn());

  if (!enabled) return null;

  const form = on('topBarCenterEnabled') && pillRoom ? pillForm(media, mediaLoaded) : null;
  const WeatherIcon = WEATHER_GLYPHS[weatherGlyph(weather?.icon)];
  // Nothing reaches the main window when it refuses to come up.
  const tool = (id: string) => () => page.openTool(id);
  const action = (id: 'appearance' | 'settings') => () => page.sendAction(id);
  const settingsPage = (url: string) => () => page.openSettingsPage(url);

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

      {form === 'media' && (
        <div className="top-bar-pill top-bar-media" title={mediaLabel(media)}>
          <img className="top-bar-pill-logo" src={logo} alt="" draggable={false} />
          <span className="top-bar-pill-text" dir="auto">
            {mediaLabel(media)}
          </span>
          <button
            type="button"
            className="top-bar-pill-toggle"
            title={t(media.playing ? 'pause' : 'play')}
            aria-label={t(media.playing ? 'pause' : 'play')}
            disabled={!media.canTogglePlayPause}
            onClick={() => void page.togglePlayback()}
          >
            {media.playing ? <Pause size={12} /> : <Play size={12} />}
          </button>
        </div>
      )}
      {form === 'weather' && (
        <button
          type="button"
          className="top-bar-pill top-bar-weather"
          title={weatherTooltip(weather, t('weatherLoading'))}
          onClick={tool('weather')}
        >
          <img className="top-bar-pill-logo" src={logo} alt="" draggable={false} />
          <span className="top-bar-pill-text" dir="auto">
            {weather ? weather.location : t('weather')}
          </span>
          <WeatherIcon size={14} />
          <span className="top-bar-pill-temp">{temperatureLabel(weather)}</span>
        </button>
      )}

      {on('topBarRightEnabled') && (
        <div className="top-bar-right" role="group" aria-label={t('status')}>
          {on('topBarRightTray') && (
            <div className="top-bar-tray">
              {trayIcons.map((icon) => (
                <BarButton key={icon.id} label={icon.name} onClick={() => page.invokeTray(icon.id)}>
                  <img src={icon.icon} alt="" draggable={false} />
                </BarButton>
              ))}
            </div>
          )}
          {on('topBarRightInputMethod') && (
            <BarButton label={t('inputMethod')} className="top-bar-ime" onClick={page.switchInputMethod}>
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
              onClick={(el) => page.volumePopup(centreOf(el))}
            >
              {system.muted ? <VolumeX size={GLYPH_SIZE} /> : <Volume2 size={GLYPH_SIZE} />}
            </BarButton>
          )}
          {on('topBarRightBrightness') && (
            <BarButton label={t('brightness')} onClick={(el) => page.brightnessPopup(centreOf(el))}>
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
