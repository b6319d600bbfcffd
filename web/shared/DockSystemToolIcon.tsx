// The icons of the seven dock system tools: drawn pictures for the folder, the app tiles, the note and
// the to-do list, the calendar's weekday over the day of the month (refreshed after midnight), the clock
// widget in its small size, and the weather's temperature ("--°" while no report is known) beside a
// cloud. The last weather report is shared by every weather icon of the page.
import { useEffect, useState } from 'react';
import { onWeatherUpdated } from '../api';
import { weatherImages } from '../common/assets/images';
import { ClockTile, useClockTime } from './clockFace';
import { fetchWeather, readSelectedWeatherCity } from './weatherData';
import './DockSystemToolIcon.css';

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
const TILE_COLOURS = ['#3b82f6', '#ec4899', '#8b5cf6', '#f97316', '#06b6d4', '#22c55e', '#ef4444', '#6366f1', '#84cc16'];

// The first moment of the next day, plus 250 ms, at least one second ahead.
export function nextCalendarRefresh(now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  return Math.max(1000, midnight - now.getTime() + 250);
}

function CalendarIcon() {
  const [today, setToday] = useState(() => new Date());
  useEffect(() => {
    const timer = setTimeout(() => setToday(new Date()), nextCalendarRefresh(today));
    return () => clearTimeout(timer);
  }, [today]);
  return (
    <span className="dock-tool-icon dock-tool-calendar">
      <span className="dock-tool-calendar-weekday">{WEEKDAYS[today.getDay()]}</span>
      <span className="dock-tool-calendar-day">{today.getDate()}</span>
    </span>
  );
}

// The small clock tile is 141 px square; the icon box is 48.
function ClockIcon() {
  const now = useClockTime();
  return (
    <span className="dock-tool-icon dock-tool-clock" aria-hidden="true">
      <span className="dock-tool-clock-inner">
        <ClockTile size="small" now={now} />
      </span>
    </span>
  );
}

function FolderIcon() {
  return (
    <svg className="dock-tool-icon" viewBox="0 0 48 48" aria-hidden="true">
      <path d="M5 12a4 4 0 0 1 4-4h10l4 4h16a4 4 0 0 1 4 4v20a4 4 0 0 1-4 4H9a4 4 0 0 1-4-4z" fill="#f59e0b" />
      <rect x="12" y="14" width="24" height="16" rx="2" fill="#fff" />
      <path d="M5 18h38v18a4 4 0 0 1-4 4H9a4 4 0 0 1-4-4z" fill="#fbbf24" />
      <circle cx="38" cy="36" r="6" fill="#2563eb" />
      <path d="M35.5 36h5M38 33.5v5" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

function AppTilesIcon() {
  return (
    <svg className="dock-tool-icon" viewBox="0 0 48 48" aria-hidden="true">
      {TILE_COLOURS.map((colour, i) => (
        <rect key={colour} x={6 + (i % 3) * 13} y={6 + Math.floor(i / 3) * 13} width="10" height="10" rx="3" fill={colour} />
      ))}
    </svg>
  );
}

function NoteIcon() {
  return (
    <svg className="dock-tool-icon" viewBox="0 0 48 48" aria-hidden="true">
      <path d="M8 6h32v28l-8 8H8z" fill="#fde047" />
      <path d="M32 42v-8h8z" fill="#eab308" />
      <path d="M14 16h20M14 23h20M14 30h12" stroke="#a16207" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function TodoIcon() {
  return (
    <svg className="dock-tool-icon" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="7" y="5" width="34" height="38" rx="6" fill="#f1f5f9" />
      {[14, 24, 34].map((y, i) => (
        <g key={y}>
          <rect x="12" y={y - 3.5} width="7" height="7" rx="2" fill={i < 2 ? '#22c55e' : '#cbd5e1'} />
          <path d={`M23 ${y}h13`} stroke="#64748b" strokeWidth="2" strokeLinecap="round" />
        </g>
      ))}
    </svg>
  );
}

export interface DockWeather {
  temp: number | null;
  weather: string;
}

export const WEATHER_SELF_FETCH_MS = 500;

const weatherShared = {
  report: null as DockWeather | null,
  subscribers: new Set<(report: DockWeather) => void>(),
  listening: false,
};

function toDockWeather(report: unknown): DockWeather | null {
  if (typeof report !== 'object' || report === null) return null;
  const r = report as Record<string, unknown>;
  return { temp: typeof r.temp === 'number' && Number.isFinite(r.temp) ? r.temp : null, weather: typeof r.weather === 'string' ? r.weather : '' };
}

function publishWeather(report: unknown) {
  const next = toDockWeather(report);
  if (!next) return;
  weatherShared.report = next;
  for (const cb of weatherShared.subscribers) cb(next);
}

function listenForWeather() {
  if (weatherShared.listening) return;
  weatherShared.listening = true;
  onWeatherUpdated(publishWeather).catch(() => {
    weatherShared.listening = false;
  });
}

export function weatherLabel(report: DockWeather | null): { temp: string; aria: string } {
  if (!report || report.temp === null) return { temp: '--°', aria: '天气加载中' };
  const temp = Math.round(report.temp);
  return { temp: `${temp}°`, aria: `${temp} 度，${report.weather}` };
}

function WeatherIcon() {
  const [report, setReport] = useState<DockWeather | null>(weatherShared.report);
  useEffect(() => {
    listenForWeather();
    weatherShared.subscribers.add(setReport);
    const controller = new AbortController();
    const timer = setTimeout(() => {
      if (weatherShared.report) return;
      fetchWeather(controller.signal, { city: readSelectedWeatherCity() ?? undefined }).then(publishWeather, (error: unknown) =>
        console.warn('Failed to load Dock weather:', error),
      );
    }, WEATHER_SELF_FETCH_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
      weatherShared.subscribers.delete(setReport);
    };
  }, []);
  const label = weatherLabel(report);
  return (
    <span className="dock-tool-icon dock-tool-weather" role="img" aria-label={label.aria}>
      <span className="dock-tool-weather-temp">{label.temp}</span>
      <img src={weatherImages.duoyun} alt="" draggable={false} />
    </span>
  );
}

export function DockSystemToolIcon({ toolId }: { toolId: string }) {
  switch (toolId) {
    case 'file-manager':
      return <FolderIcon />;
    case 'app-dock':
      return <AppTilesIcon />;
    case 'clock':
      return <ClockIcon />;
    case 'weather':
      return <WeatherIcon />;
    case 'calendar':
      return <CalendarIcon />;
    case 'sticky-note':
      return <NoteIcon />;
    case 'todo':
      return <TodoIcon />;
    default:
      return null;
  }
}
