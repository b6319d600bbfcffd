// What the weather widget keeps besides the module's reports: the placeholder report, the saved cities
// (one copy per page, so instances never overwrite each other's list), the completion of a report with
// the placeholder's days and hours, the city cards and the search suggestions.
import { isRecord, readJson, writeJson } from '../../common/storage';
import { sharedStore } from './sharedStore';
import { normalizeWeatherReport, type WeatherReport } from '../../shared/weatherData';
import { WEATHER_CITY_NAMES } from './weatherCities';

export const SAVED_CITIES_KEY = 'orvelane_weather_saved_cities';
export const MAX_SAVED_WEATHER_CITIES = 5;
export const MAX_CITY_CARDS = 6;
export const PLACEHOLDER_LOCATION = '定位中';

const day = (label: string, icon: string, weather: string, high: number, low: number) => ({ label, icon, weather, high, low });
const hour = (label: string, icon: string, weather: string) => ({ label, time: null, icon, weather, temp: 26, wind: null, windScale: null });

export const PLACEHOLDER_WEATHER: WeatherReport = {
  location: PLACEHOLDER_LOCATION,
  temp: 26,
  icon: 'duoyun',
  weather: '多云',
  aqi: null,
  aqiLevel: null,
  high: 28,
  low: 20,
  source: 'tianapi',
  forecast: [
    day('今天', 'duoyun', '多云', 28, 20),
    day('明天', 'qing', '晴', 29, 21),
    day('周四', 'xiaoyu', '小雨', 25, 19),
    day('周五', 'yin', '阴', 26, 18),
    day('周六', 'duoyun', '多云', 27, 20),
    day('周日', 'qing', '晴', 30, 22),
    day('周一', 'zhenyu', '阵雨', 26, 20),
  ],
  hourly: [
    hour('现在', 'duoyun', '多云'),
    hour('上午 8 时', 'xiaoyu', '小雨'),
    hour('上午 9 时', 'yin', '阴'),
    hour('上午 10 时', 'qing', '晴'),
    hour('上午 11 时', 'duoyun', '多云'),
    hour('下午 12 时', 'xiaoyu', '小雨'),
    hour('下午 1 时', 'yin', '阴'),
  ],
};

export const isPlaceholder = (report: WeatherReport) => report.location === PLACEHOLDER_LOCATION;

// Fewer than seven days are completed with the placeholder's days from that place on; no hours at
// all gives the placeholder's hours.
export function withPlaceholderDefaults(report: WeatherReport): WeatherReport {
  const forecast = report.forecast.length >= 7 ? report.forecast : [...report.forecast, ...PLACEHOLDER_WEATHER.forecast.slice(report.forecast.length)];
  const hourly = report.hourly.length > 0 ? report.hourly : PLACEHOLDER_WEATHER.hourly;
  return { ...report, forecast, hourly };
}

export function loadSavedWeatherCities(): WeatherReport[] {
  if (typeof window === 'undefined') return [];
  const stored = readJson(SAVED_CITIES_KEY);
  if (!stored.present || !stored.ok || !Array.isArray(stored.value)) return [];
  return stored.value.slice(0, MAX_SAVED_WEATHER_CITIES).filter(isRecord).map(normalizeWeatherReport);
}

export const savedCitiesStore = sharedStore<WeatherReport[]>(SAVED_CITIES_KEY, {
  load: loadSavedWeatherCities,
  save: (list) => writeJson(SAVED_CITIES_KEY, list),
  saveAfterLoad: true,
});

// The result heads the list; an older entry of its place goes.
export function addSavedCity(list: readonly WeatherReport[], report: WeatherReport): WeatherReport[] {
  return [report, ...list.filter((r) => r.location !== report.location)].slice(0, MAX_SAVED_WEATHER_CITIES);
}

// The entries of the card's place or the result's place are replaced by the result, each place once.
export function mergeSavedCity(list: readonly WeatherReport[], cardLocation: string, result: WeatherReport): WeatherReport[] {
  const out: WeatherReport[] = [];
  const seen = new Set<string>();
  for (const entry of list) {
    const next = entry.location === cardLocation || entry.location === result.location ? result : entry;
    if (seen.has(next.location)) continue;
    seen.add(next.location);
    out.push(next);
  }
  return out.slice(0, MAX_SAVED_WEATHER_CITIES);
}

export function cityCards(auto: WeatherReport, saved: readonly WeatherReport[]): WeatherReport[] {
  return [auto, ...saved.filter((r) => r.location !== auto.location)].slice(0, MAX_CITY_CARDS);
}

export const cardIdentity = (report: WeatherReport) => `${report.location}|${report.updatedAt ?? report.temp ?? ''}`;

export function citySuggestions(query: string, cards: readonly WeatherReport[]): string[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const names = [...new Set([...cards.map((c) => c.location), ...WEATHER_CITY_NAMES])];
  return names.filter((name) => name.toLowerCase().includes(q)).slice(0, 6);
}

// The text a failure shows on the tiles and in the toast. The web view's own failures (no network, the
// time-out, a body that is not JSON) carry the browser's English words rather than a text of this
// system; they show the widget's failure text, as an error without a message does.
export function weatherFailureText(error: unknown, fallback: string): string {
  const fromWebView = error instanceof TypeError || error instanceof SyntaxError || (typeof DOMException !== 'undefined' && error instanceof DOMException);
  const text = fromWebView ? '' : error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text || fallback;
}
