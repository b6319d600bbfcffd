// The weather widget: the current weather of one place on the tiles and a full-screen view with the
// city search, up to six city cards, the current conditions, 24 hours and 7 days. All weather comes
// from the weather module; remote texts are drawn as text only.
import { useContext, useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { Navigation, RefreshCw, Search, Sun, Trash2 } from 'lucide-react';
import { emitWeatherUpdated } from '../../api';
import { scheduleIdleTask } from '../desktopSurface';
import { WidgetModalControls } from './WidgetModalControls';
import { normalizeWidgetSize, useBodyTheme, useWidgetModal, WidgetModal, WidgetPreviewContext, type WidgetSize } from './widgetFrame';
import { useSharedStore } from './sharedStore';
import { localDateKey } from '../../common/localDate';
import { fetchWeather, readSelectedWeatherCity, writeSelectedWeatherCity, type AqiLevel, type WeatherForecastDay, type WeatherReport } from '../../shared/weatherData';
import {
  addSavedCity,
  cardIdentity,
  cityCards,
  citySuggestions,
  isPlaceholder,
  mergeSavedCity,
  PLACEHOLDER_WEATHER,
  savedCitiesStore,
  weatherFailureText,
  withPlaceholderDefaults,
} from './weatherWidgetData';
import { WeatherIcon } from './weatherIcons';
import './weather.css';

export const AQI_LEVEL_COLORS: Readonly<Record<AqiLevel, string>> = {
  good: 'rgba(84, 190, 132, 0.56)',
  mild: 'rgba(234, 166, 54, 0.58)',
  moderate: 'rgba(234, 108, 62, 0.56)',
  heavy: 'rgba(146, 6, 22, 0.52)',
};

type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';

// Tells the other windows which report is shown; a preview tells them nothing.
function useReportSender(): (report: WeatherReport) => void {
  const preview = useContext(WidgetPreviewContext);
  return (report) => {
    if (!preview) emitWeatherUpdated(report).catch(() => {});
  };
}
const isAbort = (signal: AbortSignal) => signal.aborted;
const degrees = (n: number | null) => (n === null ? '--' : String(n));

function AqiBadge({ report }: { report: WeatherReport }) {
  if (!report.aqi || !report.aqiLevel) return null;
  return (
    <span className="weather-aqi" style={{ background: AQI_LEVEL_COLORS[report.aqiLevel] }}>
      {report.aqi}
    </span>
  );
}

function TemperatureRange({ report }: { report: WeatherReport }) {
  return (
    <span className="weather-range">
      <span>低{degrees(report.low)}°</span>
      <span>高{degrees(report.high)}°</span>
    </span>
  );
}

const LocationPinIcon = ({ size }: { size: number }) => <Navigation className="weather-pin" size={size} />;

interface LocationRowProps {
  report: WeatherReport;
  status: LoadStatus;
  problem: string | null;
  onRetry: () => void;
}

function WeatherLocationRow({ report, status, problem, onRetry }: LocationRowProps) {
  const loading = status === 'loading';
  return (
    <div className="weather-location-row">
      {report.locationBased === true && <LocationPinIcon size={11} />}
      <span className="weather-location">{report.location}</span>
      {loading && <span className="weather-loading-dot" />}
      {problem && (
        <>
          <span className="weather-problem" title={problem}>
            {problem}
          </span>
          <button
            type="button"
            className={`weather-retry${loading ? ' is-spinning' : ''}`}
            aria-label="重新获取位置和天气"
            title="重新获取位置和天气"
            disabled={loading}
            onClick={(event) => {
              event.stopPropagation();
              onRetry();
            }}
          >
            <RefreshCw size={10} />
          </button>
        </>
      )}
    </div>
  );
}

function ForecastRow({ day }: { day: WeatherForecastDay }) {
  return (
    <div className="weather-forecast-row">
      <WeatherIcon code={day.icon} size={24} />
      <span className="weather-forecast-label">{day.label}</span>
      <span className="weather-forecast-temps">
        {degrees(day.low)}/{degrees(day.high)}°
      </span>
    </div>
  );
}

export interface WeatherWidgetProps {
  size?: WidgetSize;
  city?: string;
  openRequestToken?: number;
}

export function WeatherWidget({ size = 'small', city, openRequestToken }: WeatherWidgetProps) {
  const normalized = normalizeWidgetSize(size);
  const broadcast = useReportSender();
  const theme = useBodyTheme();
  const [shown, setShown] = useState<WeatherReport>(PLACEHOLDER_WEATHER);
  const [auto, setAuto] = useState<WeatherReport>(PLACEHOLDER_WEATHER);
  const [saved, setSaved] = useSharedStore(savedCitiesStore);
  const [selectedAtMount] = useState(() => readSelectedWeatherCity());
  const [status, setStatus] = useState<LoadStatus>('idle');
  const [error, setError] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const modal = useWidgetModal(openRequestToken);
  const statusRef = useRef(status);
  statusRef.current = status;

  // The automatic report (or the fixed city), first after 350 ms and an idle slot.
  useEffect(() => {
    const controller = new AbortController();
    const cancel = scheduleIdleTask(
      () => {
        setStatus('loading');
        fetchWeather(controller.signal, { city, fallbackCity: city ? undefined : '北京', forceRefresh: refresh > 0 }).then(
          (report) => {
            if (isAbort(controller.signal)) return;
            setShown(report);
            setAuto(report);
            setError(null);
            setStatus('ready');
            broadcast(report);
          },
          (failure: unknown) => {
            if (isAbort(controller.signal)) return;
            console.warn('Failed to load weather:', failure);
            setError(weatherFailureText(failure, '更新失败'));
            setStatus('error');
          },
        );
      },
      refresh === 0 ? 350 : 0,
      1200,
    );
    return () => {
      cancel();
      controller.abort();
    };
  }, [city, refresh]);

  const retry = () => {
    if (statusRef.current === 'loading') return;
    setStatus('loading');
    setRefresh((n) => n + 1);
  };

  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'visible' && statusRef.current === 'error') setRefresh((n) => n + 1);
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  // The selected city, once per instance, after the first real automatic report.
  const restoreStarted = useRef(false);
  useEffect(() => {
    if (restoreStarted.current || isPlaceholder(auto)) return undefined;
    restoreStarted.current = true;
    const chosen = selectedAtMount;
    if (!chosen) return undefined;
    if (chosen === auto.location) {
      setShown(auto);
      broadcast(auto);
      return undefined;
    }
    const controller = new AbortController();
    fetchWeather(controller.signal, { city: chosen, forceRefresh: false }).then(
      (report) => {
        if (isAbort(controller.signal)) return;
        setShown(report);
        broadcast(report);
        setSaved((list) => (list.some((r) => r.location === report.location) ? list : addSavedCity(list, report)));
      },
      (failure: unknown) => {
        if (!isAbort(controller.signal)) console.warn('Failed to restore selected weather city:', failure);
      },
    );
    return () => controller.abort();
  }, [auto, selectedAtMount, setSaved]);

  const display = useMemo(() => withPlaceholderDefaults(shown), [shown]);
  const problem = status === 'error' ? error : shown.locationFallback ? (shown.locationError ?? null) : null;
  const row = <WeatherLocationRow report={display} status={status} problem={problem} onRetry={retry} />;
  const tileClass = `weather-widget weather-${normalized} weather-${theme}`;

  return (
    <>
      <div className={tileClass} onClick={modal.open}>
        {normalized === 'small' && (
          <div className="weather-small-card">
            {row}
            <div className="weather-now">
              <span className="weather-temp">
                {degrees(display.temp)}
                <small>°C</small>
              </span>
              <WeatherIcon code={display.icon} size={42} />
            </div>
            <div className="weather-desc-line">
              <span className="weather-desc">{display.weather}</span>
              <AqiBadge report={display} />
            </div>
            <TemperatureRange report={display} />
          </div>
        )}
        {normalized !== 'small' && (
          <div className={normalized === 'medium' ? 'weather-medium-card' : 'weather-large-card'}>
            {row}
            <div className="weather-main-line">
              <div className="weather-main-left">
                <WeatherIcon code={display.icon} size={normalized === 'medium' ? 44 : 58} />
                <span className="weather-temp">
                  {degrees(display.temp)}
                  <small>°C</small>
                </span>
              </div>
              <div className="weather-main-right">
                <AqiBadge report={display} />
                <span className="weather-desc">{display.weather}</span>
                <TemperatureRange report={display} />
              </div>
            </div>
            {normalized === 'medium' ? (
              <div className="weather-forecast-rows">
                {display.forecast.slice(0, 3).map((day, i) => (
                  <ForecastRow key={i} day={day} />
                ))}
              </div>
            ) : (
              <div className="weather-forecast-cards">
                {display.forecast.slice(0, 7).map((day, i) => (
                  <div key={i} className="weather-forecast-card">
                    <span>{day.label}</span>
                    <WeatherIcon code={day.icon} size={32} />
                    <span>
                      {degrees(day.low)}/{degrees(day.high)}°
                    </span>
                  </div>
                ))}
              </div>
            )}
          </div>
        )}
      </div>
      {/* Mounted for the widget's life: a search or card pick outlives a closed view. */}
      <WeatherFullscreen
        modal={modal}
        theme={theme}
        shown={shown}
        setShown={setShown}
        auto={auto}
        setAuto={setAuto}
        saved={saved}
        setSaved={setSaved}
      />
    </>
  );
}

interface FullscreenProps {
  modal: ReturnType<typeof useWidgetModal>;
  theme: 'light' | 'dark';
  shown: WeatherReport;
  setShown: (report: WeatherReport) => void;
  auto: WeatherReport;
  setAuto: (report: WeatherReport) => void;
  saved: WeatherReport[];
  setSaved: (update: WeatherReport[] | ((list: WeatherReport[]) => WeatherReport[])) => void;
}

function WeatherFullscreen({ modal, theme, shown, setShown, auto, setAuto, saved, setSaved }: FullscreenProps) {
  const broadcast = useReportSender();
  const [query, setQuery] = useState('');
  const [searchStatus, setSearchStatus] = useState<LoadStatus>('idle');
  const [listOpen, setListOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [toast, setToastText] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pick = useRef<AbortController | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(toastTimer.current);
      clearTimeout(blurTimer.current);
      pick.current?.abort();
    };
  }, []);

  const showToast = (text: string | null) => {
    setToastText(text);
    clearTimeout(toastTimer.current);
    if (text !== null) toastTimer.current = setTimeout(() => setToastText(null), 2400);
  };

  const cards = cityCards(auto, saved);
  const suggestions = citySuggestions(query, cards);
  useEffect(() => setActive(0), [query, suggestions.length]);
  const listShown = query.trim() !== '' && listOpen && suggestions.length > 0;

  const search = (name: string) => {
    setSearchStatus('loading');
    fetchWeather(undefined, { city: name, forceRefresh: true }).then(
      (report) => {
        if (!mounted.current) return;
        setSaved((list) => addSavedCity(list, report));
        setQuery('');
        setListOpen(false);
        setSearchStatus('ready');
        showToast(null);
        writeSelectedWeatherCity(report.location);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        showToast(weatherFailureText(failure, '搜索失败'));
        setSearchStatus('error');
      },
    );
  };

  const pickCard = (card: WeatherReport) => {
    setShown(card);
    writeSelectedWeatherCity(card.location);
    if (card.cacheDate === localDateKey(new Date())) {
      broadcast(card);
      return;
    }
    pick.current?.abort();
    const controller = new AbortController();
    pick.current = controller;
    setSearchStatus('loading');
    fetchWeather(controller.signal, { city: card.location, forceRefresh: true }).then(
      (report) => {
        if (controller.signal.aborted) return;
        setSaved((list) => mergeSavedCity(list, card.location, report));
        if (auto.location === card.location) setAuto(report);
        setShown(report);
        broadcast(report);
        setSearchStatus('ready');
        showToast(null);
      },
      (failure: unknown) => {
        if (controller.signal.aborted) return;
        showToast(weatherFailureText(failure, '更新失败'));
        setSearchStatus('error');
      },
    );
  };

  const deleteCard = (card: WeatherReport) => {
    setSaved((list) => list.filter((r) => r.location !== card.location));
    if (shown.location === card.location) {
      setShown(auto);
      writeSelectedWeatherCity(auto.location);
      broadcast(auto);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (suggestions.length === 0) return;
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setActive((i) => (i + 1) % suggestions.length);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((i) => (i - 1 + suggestions.length) % suggestions.length);
    } else if (event.key === 'Enter' && listOpen) {
      event.preventDefault();
      search(suggestions[active] ?? query.trim());
    } else if (event.key === 'Escape') {
      setListOpen(false);
    }
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (query.trim()) search(query.trim());
  };

  const display = withPlaceholderDefaults(shown);
  const deletable = cards.length >= 2;
  return (
    <WidgetModal
      modal={modal}
      overlayClassName="weather-fullscreen-overlay"
      contentClassName={`weather-fullscreen-content weather-${theme}`}
    >
      <header className="weather-fs-header">
        <div className="weather-fs-title">
          <Sun size={16} />
          <span>天气</span>
        </div>
        <WidgetModalControls isMaximized={modal.isMaximized} onToggleMaximize={modal.toggleMaximize} onClose={modal.close} closeLabel="关闭全屏天气" />
      </header>
      {toast !== null && (
        <div className="weather-toast" role="status" aria-live="polite">
          {toast}
        </div>
      )}
      <div className="weather-fs-body">
        <aside className="weather-fs-sidebar">
          <form className="weather-search" onSubmit={onSubmit}>
            <Search size={14} />
            <input
              placeholder="搜索城市"
              aria-label="搜索城市"
              value={query}
              onChange={(event) => {
                setQuery(event.target.value);
                setListOpen(true);
              }}
              onFocus={() => setListOpen(true)}
              onBlur={() => {
                clearTimeout(blurTimer.current);
                blurTimer.current = setTimeout(() => setListOpen(false), 120);
              }}
              onKeyDown={onKeyDown}
            />
          </form>
          {listShown && (
            <ul className="weather-suggestions" onMouseDown={(event) => event.preventDefault()}>
              {suggestions.map((name, i) => (
                <li key={name}>
                  <button type="button" className={i === active ? 'is-active' : ''} onMouseEnter={() => setActive(i)} onClick={() => search(name)}>
                    {name}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {searchStatus === 'loading' && <div className="weather-search-hint">搜索中...</div>}
          <div className="weather-city-cards">
            {cards.map((card) => {
              const isAuto = card === auto || card.location === auto.location;
              const canDelete = deletable && !isAuto;
              return (
                <div
                  key={cardIdentity(card)}
                  className={`weather-city-card${card.location === shown.location ? ' is-active' : ''}`}
                  role="button"
                  tabIndex={0}
                  onClick={() => pickCard(card)}
                >
                  <div className="weather-city-line">
                    {card.locationBased === true && <LocationPinIcon size={9} />}
                    <span className="weather-city-name">{card.location}</span>
                    <span className="weather-city-temp">{degrees(card.temp)}°C</span>
                  </div>
                  <div className="weather-city-line is-second">
                    <span>{card.weather}</span>
                    <AqiBadge report={card} />
                    <span>
                      高 {degrees(card.high)}° 低 {degrees(card.low)}°
                    </span>
                  </div>
                  {canDelete && (
                    <button
                      type="button"
                      className="weather-city-delete"
                      aria-label={`删除${card.location}`}
                      onClick={(event) => {
                        event.stopPropagation();
                        deleteCard(card);
                      }}
                    >
                      <Trash2 size={11} />
                      <span>删除</span>
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        </aside>
        <main className="weather-fs-main">
          <section className="weather-fs-current">
            <div className="weather-fs-place">
              {display.locationBased === true && <LocationPinIcon size={16} />}
              <span>{display.location}</span>
            </div>
            <div className="weather-fs-now">
              <WeatherIcon code={display.icon} size={modal.isMaximized ? 96 : 78} />
              <span className="weather-fs-temp">
                {degrees(display.temp)}
                <small>°C</small>
              </span>
            </div>
            <div className="weather-fs-extremes">
              <span>最高 {degrees(display.high)}°</span>
              <span>最低 {degrees(display.low)}°</span>
            </div>
            <div className="weather-desc-line">
              <AqiBadge report={display} />
              <span>{display.weather}</span>
            </div>
          </section>
          <section className="weather-fs-panel">
            <h3>24 小时天气预报</h3>
            <div className="weather-fs-row">
              {display.hourly.slice(0, 24).map((h, i) => (
                <div key={i} className="weather-fs-card">
                  <span>{h.label}</span>
                  <WeatherIcon code={h.icon} size={44} />
                  <span className="weather-fs-card-temp">{degrees(h.temp)}°</span>
                  <span className="weather-fs-card-sub">{h.windScale || h.weather}</span>
                </div>
              ))}
            </div>
          </section>
          <section className="weather-fs-panel">
            <h3>7 日天气预报</h3>
            <div className="weather-fs-row">
              {display.forecast.slice(0, 7).map((d, i) => (
                <div key={i} className="weather-fs-card">
                  <span>{d.label}</span>
                  <WeatherIcon code={d.icon} size={42} />
                  <span className="weather-fs-card-sub">{d.weather}</span>
                  <span className="weather-fs-card-temp">
                    {degrees(d.low)}° {degrees(d.high)}°
                  </span>
                </div>
              ))}
            </div>
          </section>
        </main>
      </div>
    </WidgetModal>
  );
}
