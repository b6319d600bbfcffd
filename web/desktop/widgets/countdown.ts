// The countdown widget's data: stored events, their next occurrence and the day counts shown.
// Days are counted on calendar day numbers, never as milliseconds / 86,400,000, which is one off
// across a daylight-saving change.
import { isRecord, readJson, writeJson } from '../../common/storage';
import { addLocalDays, calendarDayNumber, daysInMonth, localDateKey, localMidnight } from '../../common/localDate';
import { sharedStore } from './sharedStore';

export const COUNTDOWN_STORAGE_KEY = 'orvelane_countdown_widget_v2';

export const COUNTDOWN_REPEATS = ['none', 'weekly', 'monthly', 'yearly'] as const;
export type CountdownRepeat = (typeof COUNTDOWN_REPEATS)[number];

export const COUNTDOWN_COLORS = [
  { id: 'blue', swatch: '#60A5FA', primary: 'rgba(102, 192, 255, 0.72)', secondary: 'rgba(54, 122, 242, 0.72)' },
  { id: 'violet', swatch: '#A78BFA', primary: 'rgba(183, 148, 246, 0.72)', secondary: 'rgba(124, 94, 220, 0.72)' },
  { id: 'pink', swatch: '#F472B6', primary: 'rgba(244, 114, 182, 0.72)', secondary: 'rgba(219, 39, 119, 0.72)' },
  { id: 'orange', swatch: '#FB923C', primary: 'rgba(251, 146, 60, 0.72)', secondary: 'rgba(234, 88, 12, 0.72)' },
  { id: 'green', swatch: '#4ADE80', primary: 'rgba(74, 222, 128, 0.72)', secondary: 'rgba(22, 163, 74, 0.72)' },
  { id: 'cyan', swatch: '#22D3EE', primary: 'rgba(34, 211, 238, 0.72)', secondary: 'rgba(8, 145, 178, 0.72)' },
] as const;
export type CountdownColor = (typeof COUNTDOWN_COLORS)[number]['id'];

export interface CountdownItem {
  id: string;
  name: string;
  date: string;
  repeat: CountdownRepeat;
  color: CountdownColor;
}

export interface CountdownSettings {
  items: CountdownItem[];
}

export interface CountdownDisplayEntry {
  id: string;
  title: string;
  days: number;
  isPassed: boolean;
  sortDate: number;
  nextDate: string;
  repeat: CountdownRepeat;
  color: CountdownColor;
}

export function colorOf(id: string) {
  return COUNTDOWN_COLORS.find((c) => c.id === id) ?? COUNTDOWN_COLORS[0];
}

// Four digits, two, two, naming a real local date (so 2025-02-30 and years below 100 fail).
export function isValidDateString(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d;
}

function parseLocalDate(text: string): Date {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y, m - 1, d);
}

export function daysUntil(target: Date, now: Date): number {
  return calendarDayNumber(target) - calendarDayNumber(now);
}

// Local midnight of the item's next occurrence on or after today (its own date when it does not repeat).
export function nextCountdownDate(item: Pick<CountdownItem, 'date' | 'repeat'>, now: Date): Date {
  const base = parseLocalDate(item.date);
  const today = localMidnight(now);
  if (item.repeat === 'none' || today.getTime() <= base.getTime()) return base;
  if (item.repeat === 'weekly') {
    const d = daysUntil(today, base);
    return addLocalDays(base, 7 * Math.ceil(d / 7));
  }
  const day = base.getDate();
  const on = (year: number, month0: number) => new Date(year, month0, Math.min(day, daysInMonth(year, month0)));
  if (item.repeat === 'monthly') {
    const candidate = on(today.getFullYear(), today.getMonth());
    if (candidate.getTime() >= today.getTime()) return candidate;
    // Month 12 is January of the next year.
    return on(today.getFullYear(), today.getMonth() + 1);
  }
  const month0 = base.getMonth();
  const candidate = on(today.getFullYear(), month0);
  if (candidate.getTime() >= today.getTime()) return candidate;
  return on(today.getFullYear() + 1, month0);
}

export function buildCountdownEntries(settings: CountdownSettings, now: Date): CountdownDisplayEntry[] {
  return settings.items
    .map((item) => {
      const next = nextCountdownDate(item, now);
      const n = daysUntil(next, now);
      return {
        id: item.id,
        title: item.name,
        days: Math.abs(n),
        isPassed: n < 0,
        sortDate: next.getTime(),
        nextDate: localDateKey(next),
        repeat: item.repeat,
        color: item.color,
      };
    })
    .sort((a, b) => a.sortDate - b.sortDate);
}

export function defaultCountdownSettings(now: Date = new Date()): CountdownSettings {
  const isNewYearsDay = now.getMonth() === 0 && now.getDate() === 1;
  const newYear = new Date(now.getFullYear() + (isNewYearsDay ? 0 : 1), 0, 1);
  const saturday = addLocalDays(now, (6 - now.getDay() + 7) % 7);
  return {
    items: [
      { id: 'default-new-year', name: '新年', date: localDateKey(newYear), repeat: 'yearly', color: 'blue' },
      { id: 'default-weekend', name: '距离周末', date: localDateKey(saturday), repeat: 'weekly', color: 'violet' },
    ],
  };
}

const isRepeat = (value: unknown): value is CountdownRepeat => COUNTDOWN_REPEATS.includes(value as CountdownRepeat);
const isColor = (value: unknown): value is CountdownColor => COUNTDOWN_COLORS.some((c) => c.id === value);

export function loadCountdownSettings(now: Date = new Date()): CountdownSettings {
  const stored = readJson(COUNTDOWN_STORAGE_KEY);
  if (!stored.present || !stored.ok || !isRecord(stored.value) || !Array.isArray(stored.value.items)) {
    return defaultCountdownSettings(now);
  }
  const items: CountdownItem[] = [];
  for (const element of stored.value.items) {
    if (!isRecord(element)) continue;
    const name = typeof element.name === 'string' ? element.name.trim() : '';
    if (!name || !isValidDateString(element.date) || !isRepeat(element.repeat)) continue;
    items.push({
      id: typeof element.id === 'string' && element.id ? element.id : `${element.date}-${name}`,
      name,
      date: element.date,
      repeat: element.repeat,
      color: isColor(element.color) ? element.color : 'blue',
    });
  }
  return items.length ? { items } : defaultCountdownSettings(now);
}

export function saveCountdownSettings(settings: CountdownSettings): void {
  writeJson(COUNTDOWN_STORAGE_KEY, settings);
}

export function newCountdownId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `countdown-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

// Every instance on the page edits this one copy; it is written at once after each change and once
// after it is first read, so the defaults reach storage on first show.
export const countdownStore = sharedStore<CountdownSettings>(COUNTDOWN_STORAGE_KEY, {
  load: () => loadCountdownSettings(),
  save: saveCountdownSettings,
  saveAfterLoad: true,
});
