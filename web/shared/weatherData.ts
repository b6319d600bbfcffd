// The pages' only source of weather: one report per place and local day in the shared storage,
// fetched by one window at a time (Web Locks, when the web view has them), broadcast to every window
// as `weather-updated` when an automatic report was freshly fetched, and the city the user selected.
// Every field is checked where a report enters the page, from the API or from storage.
import { emitWeatherUpdated, getCurrentPosition } from '../api';
import { apiHeaders, apiUrl, readJsonCapped, signalWithTimeout } from './rireririvApi';
import { isRecord, localStore, readText, removeKey, writeText } from '../common/storage';
import { localDateKey } from '../common/localDate';

export const WEATHER_CACHE_PREFIX = 'orvelane_weather_cache';
const OLDER_CACHE_PREFIX = 'orvelane_weather_cache_v';
export const SELECTED_CITY_KEY = 'orvelane_weather_selected_city';
export const LATEST_AUTO_SUFFIX = 'latest:auto';
export const WEATHER_TIMEOUT_MS = 8000;
export const POSITION_TIMEOUT_MS = 10_000;
export const WEATHER_BODY_LIMIT = 512 * 1024;
export const DEFAULT_LOCATION = '北京';
const CITY_LOCK = 'orvelane-weather-city:';
const AUTO_LOCK = 'orvelane-weather-auto';

export type AqiLevel = 'good' | 'mild' | 'moderate' | 'heavy';
const AQI_LEVELS: readonly AqiLevel[] = ['good', 'mild', 'moderate', 'heavy'];

export interface WeatherForecastDay {
  label: string;
  icon: string;
  weather: string;
  high: number | null;
  low: number | null;
}

export interface WeatherHourEntry {
  label: string;
  time: string | null;
  icon: string;
  weather: string;
  temp: number | null;
  wind: string | null;
  windScale: string | null;
}

export interface WeatherReport {
  location: string;
  temp: number | null;
  icon: string;
  weather: string;
  aqi: string | null;
  aqiLevel: AqiLevel | null;
  high: number | null;
  low: number | null;
  source?: string;
  forecast: WeatherForecastDay[];
  hourly: WeatherHourEntry[];
  updatedAt?: string | number;
  cached?: boolean;
  cacheDate?: string;
  locationBased?: boolean;
  locationFallback?: boolean;
  locationError?: string;
  [extra: string]: unknown;
}

export interface WeatherFetchOptions {
  city?: string | null;
  fallbackCity?: string | null;
  forceRefresh?: boolean;
}

export interface GeoPoint {
  latitude: number;
  longitude: number;
}

// What the module needs of the page; tests give fakes.
export interface WeatherPorts {
  storage: () => Storage | null;
  locks: () => LockManager | null;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  currentPosition: () => Promise<GeoPoint | null>;
  broadcast: (report: WeatherReport) => Promise<void>;
  now: () => Date;
}

export const browserWeatherPorts: WeatherPorts = {
  storage: localStore,
  locks: () => (typeof navigator !== 'undefined' && navigator.locks ? navigator.locks : null),
  fetch: (url, init) => fetch(url, init),
  currentPosition: () => getCurrentPosition(),
  broadcast: (report) => emitWeatherUpdated(report),
  now: () => new Date(),
};

// ---- fields ----

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
function numberOrNull(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
const boolOrUndefined = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);

export function normalizeWeatherReport(value: unknown): WeatherReport {
  const raw = isRecord(value) ? value : {};
  const aqi = raw.aqi === '空气良好' ? null : textOrNull(raw.aqi);
  const level = AQI_LEVELS.includes(raw.aqiLevel as AqiLevel) ? (raw.aqiLevel as AqiLevel) : null;
  const location = typeof raw.location === 'string' ? raw.location.trim() : '';
  const report: WeatherReport = {
    ...raw,
    location: location || DEFAULT_LOCATION,
    temp: numberOrNull(raw.temp),
    icon: text(raw.icon),
    weather: text(raw.weather),
    aqi,
    aqiLevel: aqi === null ? null : level,
    high: numberOrNull(raw.high),
    low: numberOrNull(raw.low),
    forecast: (Array.isArray(raw.forecast) ? raw.forecast : []).filter(isRecord).map((d) => ({
      label: text(d.label),
      icon: text(d.icon),
      weather: text(d.weather),
      high: numberOrNull(d.high),
      low: numberOrNull(d.low),
    })),
    hourly: (Array.isArray(raw.hourly) ? raw.hourly : []).filter(isRecord).map((h) => ({
      label: text(h.label),
      time: textOrNull(h.time),
      icon: text(h.icon),
      weather: text(h.weather),
      temp: numberOrNull(h.temp),
      wind: textOrNull(h.wind),
      windScale: textOrNull(h.windScale),
    })),
  };
  for (const key of ['source', 'cacheDate', 'locationError'] as const) {
    if (key in raw && typeof raw[key] !== 'string') delete report[key];
  }
  for (const key of ['cached', 'locationBased', 'locationFallback'] as const) {
    if (key in raw && boolOrUndefined(raw[key]) === undefined) delete report[key];
  }
  if ('updatedAt' in raw && typeof raw.updatedAt !== 'string' && typeof raw.updatedAt !== 'number') delete report.updatedAt;
  return report;
}

// ---- keys and storage ----

export const todayKey = (now: Date) => localDateKey(now);

export function weatherCacheKey(today: string, city: string | null, position: GeoPoint | null): string {
  if (city) return `${WEATHER_CACHE_PREFIX}:${today}:city:${city}`;
  if (position) return `${WEATHER_CACHE_PREFIX}:${today}:geo:${position.latitude.toFixed(2)},${position.longitude.toFixed(2)}`;
  return `${WEATHER_CACHE_PREFIX}:${today}:auto`;
}

const latestAutoKey = `${WEATHER_CACHE_PREFIX}:${LATEST_AUTO_SUFFIX}`;

function readStored(ports: WeatherPorts, key: string): string | null {
  try {
    return ports.storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeWeatherCache(ports: WeatherPorts, key: string, report: WeatherReport): void {
  try {
    ports.storage()?.setItem(key, JSON.stringify(report));
  } catch {
    // quota or storage switched off: the report is still returned
  }
}

export function readWeatherCache(ports: WeatherPorts, key: string, defaultLocationBased: boolean): WeatherReport | null {
  const stored = readStored(ports, key);
  if (stored === null) return null;
  let report: WeatherReport;
  try {
    report = normalizeWeatherReport(JSON.parse(stored));
  } catch {
    return null;
  }
  if (report.cacheDate !== todayKey(ports.now())) return null;
  if (report.locationBased === undefined) report.locationBased = defaultLocationBased;
  return report;
}

// Keys of earlier cache versions ("orvelane_weather_cache_v…" + the same suffix), newest index first.
export function findOlderWeatherCache(ports: WeatherPorts, currentKey: string, defaultLocationBased: boolean): WeatherReport | null {
  const suffix = currentKey.slice(WEATHER_CACHE_PREFIX.length);
  const storage = ports.storage();
  if (!storage) return null;
  try {
    for (let i = storage.length - 1; i >= 0; i--) {
      const key = storage.key(i);
      if (key && key.startsWith(OLDER_CACHE_PREFIX) && key.endsWith(suffix)) {
        const report = readWeatherCache(ports, key, defaultLocationBased);
        if (report) return report;
      }
    }
  } catch {
    // storage unreadable: no older entry
  }
  return null;
}

// Removes cache entries (current and older versions) of days other than today; "latest:auto" stays.
export function pruneWeatherCache(ports: WeatherPorts): void {
  const storage = ports.storage();
  if (!storage) return;
  const today = todayKey(ports.now());
  try {
    const stale: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (!key || !key.startsWith(WEATHER_CACHE_PREFIX)) continue;
      const suffix = key.slice(key.indexOf(':') + 1);
      if (key.indexOf(':') < 0 || suffix === LATEST_AUTO_SUFFIX) continue;
      const day = /^(\d{4}-\d{2}-\d{2}):/.exec(suffix)?.[1];
      if (day && day !== today) stale.push(key);
    }
    stale.forEach((key) => storage.removeItem(key));
  } catch {
    // storage unreadable: nothing to prune
  }
}

let prunedOnce = false;

// ---- the selected city ----

export function readSelectedWeatherCity(): string | null {
  return readText(SELECTED_CITY_KEY)?.trim() || null;
}

export function writeSelectedWeatherCity(city: string | null | undefined): void {
  const value = city?.trim();
  if (value) writeText(SELECTED_CITY_KEY, value);
  else removeKey(SELECTED_CITY_KEY);
}

// ---- fetching ----

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e ?? ''));

// The position, or why there is none. A position that has not come within 10 s counts as failed, so an
// unanswered permission prompt never holds the cross-window lock for longer.
async function resolveWeatherPosition(ports: WeatherPorts): Promise<{ position: GeoPoint | null; error: string | null }> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('')), POSITION_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([ports.currentPosition(), late]);
    if (!answer) return { position: null, error: '未获取到定位坐标' };
    const latitude = numberOrNull(answer.latitude);
    const longitude = numberOrNull(answer.longitude);
    if (latitude === null || longitude === null) return { position: null, error: '未获取到定位坐标' };
    return { position: { latitude, longitude }, error: null };
  } catch (e) {
    return { position: null, error: errorText(e) || '定位失败' };
  } finally {
    clearTimeout(timer);
  }
}

async function requestWeather(
  ports: WeatherPorts,
  signal: AbortSignal | undefined,
  city: string | null,
  position: GeoPoint | null,
): Promise<WeatherReport> {
  const url = new URL(apiUrl('/api/weather'));
  url.searchParams.set('type', '7');
  if (city) url.searchParams.set('city', city);
  else if (position) {
    url.searchParams.set('lat', position.latitude.toFixed(6));
    url.searchParams.set('lon', position.longitude.toFixed(6));
  }
  const timed = signalWithTimeout(signal, WEATHER_TIMEOUT_MS);
  try {
    const response = await ports.fetch(url.toString(), { headers: apiHeaders(), credentials: 'omit', signal: timed.signal });
    if (!response.ok) {
      let message: unknown;
      try {
        const body = await readJsonCapped(response, WEATHER_BODY_LIMIT);
        message = isRecord(body) ? body.message : undefined;
      } catch {
        message = undefined;
      }
      throw new Error(typeof message === 'string' && message ? message : `天气请求失败：${response.status}`);
    }
    const body = await readJsonCapped(response, WEATHER_BODY_LIMIT);
    if (!isRecord(body)) throw new Error('天气数据无法读取');
    return normalizeWeatherReport(body);
  } finally {
    timed.dispose();
  }
}

const broadcast = (ports: WeatherPorts, report: WeatherReport) => {
  ports.broadcast(report).catch(() => {});
};

async function loadWeather(signal: AbortSignal | undefined, options: WeatherFetchOptions, ports: WeatherPorts): Promise<WeatherReport> {
  const city = options.city?.trim() || null;
  const located = city ? { position: null, error: null } : await resolveWeatherPosition(ports);
  const today = todayKey(ports.now());
  const key = weatherCacheKey(today, city, located.position);
  const locationBased = !city && located.position !== null;

  if (!options.forceRefresh) {
    const hit = readWeatherCache(ports, key, locationBased) ?? findOlderWeatherCache(ports, key, locationBased);
    if (hit) {
      const report = { ...hit, cached: true };
      if (!city) writeWeatherCache(ports, latestAutoKey, report);
      return report;
    }
  }

  try {
    const fetched = await requestWeather(ports, signal, city, located.position);
    const report: WeatherReport = { ...fetched, cached: false, cacheDate: today, locationBased };
    if (!city && located.error !== null) {
      report.locationBased = false;
      report.locationFallback = true;
      report.locationError = located.error;
    }
    writeWeatherCache(ports, key, report);
    if (!city) {
      writeWeatherCache(ports, latestAutoKey, report);
      broadcast(ports, report);
    }
    return report;
  } catch (failure) {
    const fallbackCity = options.fallbackCity?.trim();
    if (city || !fallbackCity) throw failure;
    const fallback = await fetchWeather(signal, { city: fallbackCity, forceRefresh: true }, ports);
    const report: WeatherReport = {
      ...fallback,
      locationFallback: true,
      locationError: located.error ?? '定位失败，已使用默认城市',
    };
    writeWeatherCache(ports, latestAutoKey, report);
    broadcast(ports, report);
    return report;
  }
}

function withLock<T>(ports: WeatherPorts, name: string, signal: AbortSignal | undefined, work: () => Promise<T>): Promise<T> {
  const locks = ports.locks();
  if (!locks) return work();
  return locks.request(name, { mode: 'exclusive', ...(signal ? { signal } : {}) }, work) as Promise<T>;
}

// A report of the city, else of the computer's position (with the fallback city when that fails).
// Lock order: the automatic lock first, then a city lock; a city lock holder never asks for the first.
export async function fetchWeather(
  signal?: AbortSignal,
  options: WeatherFetchOptions = {},
  ports: WeatherPorts = browserWeatherPorts,
): Promise<WeatherReport> {
  if (!prunedOnce) {
    prunedOnce = true;
    pruneWeatherCache(ports);
  }
  const city = options.city?.trim() || null;
  const today = () => todayKey(ports.now());
  if (city) {
    return withLock(ports, CITY_LOCK + city, signal, async () => {
      const hit = options.forceRefresh ? null : readWeatherCache(ports, weatherCacheKey(today(), city, null), false);
      if (hit) return { ...hit, cached: true };
      return loadWeather(signal, { ...options, city }, ports);
    });
  }
  if (options.forceRefresh) return loadWeather(signal, options, ports);
  const latest = () => {
    const report = readWeatherCache(ports, latestAutoKey, false);
    return report ? { ...report, cached: true } : null;
  };
  const early = latest();
  if (early) return early;
  return withLock(ports, AUTO_LOCK, signal, async () => latest() ?? loadWeather(signal, options, ports));
}
