// The top bar's page rules apart from React and timers: settings switches, language and theme, the
// input-method merge, the media and weather pill, and the date and time labels.
import type { AppSettings, InputMethodInfo, MediaSessionState, SettingKey, TopBarSystemState, WeatherReport } from '../api';
import type { Locale } from '../common/uiTexts';

export const BRAND = '岚狸桌面';

// Every switch counts as on unless it is exactly false; so does a record not loaded yet.
export const isOn = (settings: AppSettings | null, key: SettingKey): boolean => settings?.[key] !== false;

export const topBarLocale = (settings: AppSettings | null): Locale => {
  const language = settings?.language;
  return language == null || language === 'zh' ? 'zh' : 'en';
};

export const INITIAL_SYSTEM: TopBarSystemState = {
  inputMethod: 'EN',
  inputMethodId: 'default',
  inputMethodIcon: null,
  muted: false,
  batteryPercent: null,
  charging: false,
};

export const INITIAL_MEDIA: MediaSessionState = {
  available: false,
  title: '',
  artist: '',
  sourceAppId: '',
  playing: false,
  canTogglePlayPause: false,
};

// A new label for the same id keeps the icon: only a new id brings its own (even a null one).
export function applyInputMethod(state: TopBarSystemState, info: InputMethodInfo): TopBarSystemState {
  if (info.id === state.inputMethodId && info.label === state.inputMethod) return state;
  return {
    ...state,
    inputMethod: info.label,
    inputMethodId: info.id,
    inputMethodIcon: info.id === state.inputMethodId ? state.inputMethodIcon : info.icon,
  };
}

// The polled record replaces sound and battery only; the input method is the page's own.
export const applySystemState = (state: TopBarSystemState, read: TopBarSystemState): TopBarSystemState => ({
  ...state,
  muted: read.muted === true,
  batteryPercent: typeof read.batteryPercent === 'number' ? read.batteryPercent : null,
  charging: read.charging === true,
});

export const mediaLabel = (media: MediaSessionState): string => media.title || media.artist || media.sourceAppId || '';

// The pill shows what plays; else the weather, but only once the first media poll has ended.
export function pillForm(media: MediaSessionState, mediaLoaded: boolean): 'media' | 'weather' | null {
  if (mediaLabel(media)) return 'media';
  return mediaLoaded ? 'weather' : null;
}

// The centre pill's width (topBar.css) and the gap it keeps from either group.
export const PILL_WIDTH = 144;
export const PILL_CLEARANCE = 6;

// The pill stands centred over the bar, above the groups, so it covers whatever reaches under it: it
// shows only while neither group does. Edges in page pixels from the bar's left; a group not drawn
// ends at 0 (left) or starts at the bar's width (right).
export function pillHasRoom(bar: { width: number; leftEnd: number; rightStart: number }): boolean {
  const half = PILL_WIDTH / 2 + PILL_CLEARANCE;
  return bar.leftEnd <= bar.width / 2 - half && bar.rightStart >= bar.width / 2 + half;
}

export interface PillWeather {
  location: string;
  weather: string;
  temp: number | null;
  icon: string;
}

// A report read or received: the pill keeps what it shows; anything but a record is no report.
export function pillWeatherOf(report: WeatherReport | null | undefined): PillWeather | null {
  if (!report || typeof report !== 'object') return null;
  const r = report as Record<string, unknown>;
  return {
    location: typeof r.location === 'string' ? r.location : '',
    weather: typeof r.weather === 'string' ? r.weather : '',
    temp: typeof r.temp === 'number' ? r.temp : null,
    icon: typeof r.icon === 'string' ? r.icon : '',
  };
}

// Halves go upwards: 2.5 gives 3 and -2.5 gives -2.
export const roundTemperature = (temp: number): number => Math.floor(temp + 0.5);

export const temperatureLabel = (weather: PillWeather | null): string =>
  weather && typeof weather.temp === 'number' && Number.isFinite(weather.temp) ? `${roundTemperature(weather.temp)}°C` : '--°C';

export function weatherTooltip(weather: PillWeather | null, loadingText: string): string {
  if (!weather) return loadingText;
  return `${weather.location} ${weather.weather} ${temperatureLabel(weather)}`;
}

export type WeatherGlyph = 'sun' | 'cloudSun' | 'cloud' | 'rain' | 'lightning';

const GLYPH_OF_CODE: Record<string, WeatherGlyph> = {
  qing: 'sun',
  duoyun: 'cloudSun',
  yin: 'cloud',
  leizhenyu: 'lightning',
  bingbao: 'lightning',
};
for (const code of ['yu', 'xiaoyu', 'zhongyu', 'dayu', 'baoyu', 'dabaoyu', 'tedabaoyu', 'zhenyu']) GLYPH_OF_CODE[code] = 'rain';
for (const code of ['xue', 'xiaoxue', 'zhongxue', 'daxue', 'baoxue', 'dongyu', 'yujiaxue']) GLYPH_OF_CODE[code] = 'cloud';

export const weatherGlyph = (code: string | null | undefined): WeatherGlyph =>
  (code && Object.prototype.hasOwnProperty.call(GLYPH_OF_CODE, code) ? GLYPH_OF_CODE[code] : undefined) ?? 'cloudSun';

const WEEKDAYS: Record<Locale, readonly string[]> = {
  zh: ['周日', '周一', '周二', '周三', '周四', '周五', '周六'],
  en: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
};

export function dateLabel(now: Date, locale: Locale): string {
  const month = now.getMonth() + 1;
  const day = now.getDate();
  const weekday = WEEKDAYS[locale][now.getDay()];
  return locale === 'zh' ? `${month}月${day}日 ${weekday}` : `${month}/${day} ${weekday}`;
}

export const timeLabel = (now: Date, locale: Locale): string =>
  now.toLocaleTimeString(locale === 'zh' ? 'zh-CN' : 'en-US', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
