// The main surface's shared pieces: the widget layout kept in local storage (its default, completion and
// packing rule), the idle-task helper and the five icons the other pages take from the surface.
import { readText, writeJson, writeText, isRecord } from '../common/storage';

export { AlertCircle, Check, Copy, Folder, RefreshCw } from 'lucide-react';

export const DESKTOP_WIDGET_IDS = ['clock', 'weather', 'calendar', 'hot-trends', 'sticky-note', 'todo', 'countdown'] as const;
export type DesktopWidgetId = (typeof DESKTOP_WIDGET_IDS)[number];
export type WidgetSize = 'small' | 'medium' | 'large';

export interface WidgetLayoutEntry {
  id: string;
  name: string;
  enabled: boolean;
  size?: WidgetSize;
  instanceId?: string;
}

export const WIDGETS_LAYOUT_KEY = 'orvelane_widgets_layout';
export const STICKY_NOTE_DEFAULT_VISIBLE_KEY = 'orvelane_sticky_note_default_visible_v1';

export const DEFAULT_WIDGET_LAYOUT: readonly WidgetLayoutEntry[] = [
  { id: 'clock', name: '时间 / Clock', size: 'medium', enabled: true },
  { id: 'weather', name: '天气 / Weather', size: 'small', enabled: true },
  { id: 'calendar', name: '日历 / Calendar', size: 'small', enabled: true },
  { id: 'countdown', name: '倒数日 / Countdown', size: 'medium', enabled: true },
  { id: 'todo', name: '待办 / Todo', size: 'small', enabled: false },
  { id: 'hot-trends', name: '热榜 / Hot Trends', size: 'medium', enabled: true },
  { id: 'sticky-note', name: '便签 / Sticky Note', size: 'small', enabled: true },
];

const ALWAYS_PRESENT: readonly WidgetLayoutEntry[] = [
  { id: 'hot-trends', name: '热榜 / Hot Trends', enabled: true, size: 'medium' },
  { id: 'sticky-note', name: '便签 / Sticky Note', enabled: true, size: 'small' },
];

// An entry's identity: its instance id when it has one, else its widget id.
export function widgetIdentity(entry: Pick<WidgetLayoutEntry, 'id' | 'instanceId'>): string {
  return typeof entry.instanceId === 'string' && entry.instanceId !== '' ? entry.instanceId : entry.id;
}

export function widgetSize(entry: Pick<WidgetLayoutEntry, 'size'>): WidgetSize {
  return entry.size === 'medium' || entry.size === 'large' ? entry.size : 'small';
}

// Shown on the grid: enabled and of an allowed id.
export function isShownWidget(entry: WidgetLayoutEntry, allowedIds: readonly string[]): boolean {
  return entry.enabled === true && allowedIds.includes(entry.id);
}

// Enabled entries of allowed ids first, small ones paired into rows (a held small one takes the next
// small one from further on before a wide one is placed); all other entries after them in their order.
export function packWidgetLayout(entries: readonly WidgetLayoutEntry[], allowedIds: readonly string[]): WidgetLayoutEntry[] {
  const packable = entries.filter((e) => e.enabled !== false && allowedIds.includes(e.id));
  const rest = entries.filter((e) => !(e.enabled !== false && allowedIds.includes(e.id)));
  const out: WidgetLayoutEntry[] = [];
  const remaining = [...packable];
  let held: WidgetLayoutEntry | null = null;
  while (remaining.length > 0) {
    const entry = remaining.shift()!;
    if (entry.size === 'small') {
      if (held) {
        out.push(held, entry);
        held = null;
      } else {
        held = entry;
      }
      continue;
    }
    if (held) {
      const partner = remaining.findIndex((e) => e.size === 'small');
      if (partner >= 0) out.push(held, remaining.splice(partner, 1)[0]);
      else out.push(held);
      held = null;
    }
    out.push(entry);
  }
  if (held) out.push(held);
  return [...out, ...rest];
}


// The stored layout completed: the stored entries of allowed ids (the default layout when nothing usable
// is stored; a stored value that is not valid JSON counts as nothing stored), the sticky note switched on
// once, and the two always-present widgets appended when missing. Not packed.
export function completeWidgetLayout(storedText: string | null, forceSticky: boolean): WidgetLayoutEntry[] {
  let list: WidgetLayoutEntry[];
  let parsed: unknown;
  let usable = storedText !== null;
  if (usable) {
    try {
      parsed = JSON.parse(storedText!);
    } catch {
      usable = false;
    }
  }
  if (!usable) {
    list = DEFAULT_WIDGET_LAYOUT.map((e) => ({ ...e }));
  } else if (!Array.isArray(parsed)) {
    list = [];
  } else {
    list = parsed
      .filter((e): e is Record<string, unknown> => isRecord(e) && (DESKTOP_WIDGET_IDS as readonly unknown[]).includes(e.id))
      .map((e) => ({ ...(e as unknown as WidgetLayoutEntry) }));
    if (forceSticky) for (const e of list) if (e.id === 'sticky-note') e.enabled = true;
  }
  const seen = new Set<string>();
  return [...list, ...ALWAYS_PRESENT.map((e) => ({ ...e }))].filter((e) => {
    const identity = widgetIdentity(e);
    if (seen.has(identity)) return false;
    seen.add(identity);
    return true;
  });
}

// Reads, completes and writes back the stored layout; the sticky-note flag is written last.
export function loadWidgetLayoutFromStorage(): WidgetLayoutEntry[] {
  const forceSticky = readText(STICKY_NOTE_DEFAULT_VISIBLE_KEY) !== 'true';
  const layout = completeWidgetLayout(readText(WIDGETS_LAYOUT_KEY), forceSticky);
  writeJson(WIDGETS_LAYOUT_KEY, layout);
  writeText(STICKY_NOTE_DEFAULT_VISIBLE_KEY, 'true');
  return layout;
}

export interface OpenRequest {
  id: string;
  token: number;
}

// A dock or top-bar request to open a widget: the token counts across all ids, from 1.
export function nextOpenRequest(previous: OpenRequest | null, toolId: string, isWidgetTool: (id: string) => boolean): OpenRequest | null {
  if (!isWidgetTool(toolId)) return previous;
  return { id: toolId, token: (previous?.token ?? 0) + 1 };
}

// Where a widget menu opens: at the pointer, kept inside the window.
export function menuPosition(x: number, y: number, windowWidth: number, windowHeight: number, kind: 'size' | 'panel') {
  return { left: Math.min(x, windowWidth - 132), top: Math.min(y, windowHeight - (kind === 'size' ? 180 : 96)) };
}

// The canvas zoom: the design canvas fits the window, at most 1.5 times, with no lower bound.
export const CANVAS_WIDTH = 1440;
export const CANVAS_HEIGHT = 932;
export function canvasScale(innerWidth: number, innerHeight: number): number {
  return Math.min(innerWidth / CANVAS_WIDTH, innerHeight / CANVAS_HEIGHT, 1.5);
}

// Runs `task` after `delayMs` in the next idle slot (waiting at most `idleTimeoutMs` for one); without idle
// callbacks it runs in the timer. The returned function cancels whatever is still pending.
export function scheduleIdleTask(task: () => void, delayMs = 0, idleTimeoutMs = 1200): () => void {
  let idle: number | null = null;
  const g = globalThis as typeof globalThis & {
    requestIdleCallback?: (cb: () => void, opts?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  const timer = setTimeout(() => {
    if (typeof g.requestIdleCallback === 'function') idle = g.requestIdleCallback(() => task(), { timeout: idleTimeoutMs });
    else task();
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idle !== null && typeof g.cancelIdleCallback === 'function') g.cancelIdleCallback(idle);
  };
}
