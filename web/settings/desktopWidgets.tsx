// TEMPORARY stand-in until the desktop surface lands its grid module: the widgets tab takes the
// surface's `packWidgetLayout`, `DESKTOP_WIDGET_IDS` and widget previews from here.
import type { WidgetSize } from '../shell/widgets/widgetFrame';

export const DESKTOP_WIDGET_IDS = ['clock', 'weather', 'calendar', 'hot-trends', 'sticky-note', 'todo', 'countdown'] as const;

export function packWidgetLayout<T>(entries: readonly T[], _allowed: readonly string[]): T[] {
  return [...entries];
}

// Until the widgets land a preview box stays empty.
export function WidgetPreview(_props: { id: string; size: WidgetSize }) {
  return null;
}
