// The widget tab's copy of the grid layout and adding a widget instance to it.
import { WIDGET_SIZES, widgetIdentity, type WidgetLayoutEntry, type WidgetSize } from '../desktop/widgetPreview';
import { isRecord } from '../common/storage';

export type { WidgetSize };
export type LayoutEntry = WidgetLayoutEntry;

export interface WidgetCard {
  id: string;
  symbol: string;
  name: string;
}

// The cards in their order, with their fixed names.
export const WIDGET_CARDS: readonly WidgetCard[] = [
  { id: 'clock', symbol: '⌚', name: '时间' },
  { id: 'weather', symbol: '🌤', name: '天气' },
  { id: 'calendar', symbol: '📅', name: '日历' },
  { id: 'hot-trends', symbol: '🔥', name: '热榜' },
  { id: 'sticky-note', symbol: '📝', name: '便签' },
  { id: 'countdown', symbol: '⏳', name: '倒数日' },
  { id: 'todo', symbol: '✅', name: '待办' },
];

export const SIZE_CHOICES: readonly { size: WidgetSize; label: string }[] = [
  { size: 'large', label: '大' },
  { size: 'medium', label: '中' },
  { size: 'small', label: '小' },
];

const FALLBACK_LAYOUT: readonly LayoutEntry[] = [
  { id: 'clock', name: '时间 / Clock', enabled: true, size: 'small' },
  { id: 'weather', name: '天气 / Weather', enabled: true, size: 'small' },
  { id: 'calendar', name: '日历 / Calendar', enabled: true, size: 'small' },
  { id: 'countdown', name: '倒数日 / Countdown', enabled: true, size: 'medium' },
  { id: 'news', name: '新闻 / News', enabled: true, size: 'small' },
  { id: 'todo', name: '待办 / Todo', enabled: false, size: 'small' },
];

// The stored layout, its entries as they are; a missing or unreadable value gives the fallback list.
// Entries keep their identity: the grid re-adds a built-in widget whose identity it no longer finds, so a
// stamped copy of a removed one would bring it back.
export function dialogLayoutOf(stored: string | null): LayoutEntry[] {
  let value: unknown = null;
  if (stored !== null) {
    try {
      value = JSON.parse(stored);
    } catch {
      value = null;
    }
  }
  const source: unknown[] = Array.isArray(value) ? value : FALLBACK_LAYOUT.map((entry) => ({ ...entry }));
  return source.filter(isRecord).map((entry) => ({ ...entry }) as unknown as LayoutEntry);
}

// The new instance: id, "-" and the time in milliseconds, moved on past any identity already in the
// list (two adds within one millisecond stay two widgets).
export function newWidgetEntry(list: readonly LayoutEntry[], id: string, size: WidgetSize, now: number): LayoutEntry {
  const taken = new Set(list.map(widgetIdentity));
  let stamp = now;
  while (taken.has(`${id}-${stamp}`)) stamp += 1;
  return { id, name: id, enabled: true, size, instanceId: `${id}-${stamp}` };
}

// A preview is the widget at its design size scaled to 108 px wide.
export const PREVIEW_WIDTH = 108;
export const previewScale = (size: WidgetSize): number => PREVIEW_WIDTH / WIDGET_SIZES[size].width;
