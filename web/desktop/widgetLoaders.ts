// The widget components' loaders, run through loadPageModule when a widget is first drawn.
import type { DesktopWidgetId, WidgetSize } from './desktopSurface';
import type { Loader } from './SurfaceSlot';

export interface DesktopWidgetProps {
  size: WidgetSize;
  openRequestToken?: number;
}

// The widget components by id (ClockWidget, WeatherWidget, CalendarWidget, HotTrendsWidget,
// StickyNoteWidget, CountdownWidget, TodoWidget); a frame whose widget has no loader stays empty.
export const widgetLoaders: Partial<Record<DesktopWidgetId, Loader<DesktopWidgetProps>>> = {
  clock: () => import('./widgets/ClockWidget').then((m) => m.ClockWidget),
  weather: () => import('./widgets/WeatherWidget').then((m) => m.WeatherWidget),
  calendar: () => import('./widgets/CalendarWidget').then((m) => m.CalendarWidget),
  countdown: () => import('./widgets/widgetSet').then((m) => m.CountdownWidget),
  'hot-trends': () => import('./widgets/widgetSet').then((m) => m.HotTrendsWidget),
  'sticky-note': () => import('./widgets/widgetSet').then((m) => m.StickyNoteWidget),
  todo: () => import('./widgets/widgetSet').then((m) => m.TodoWidget),
};

// Widgets that take `openRequestToken` (the others are opened only by a click).
export const WIDGETS_WITH_OPEN_REQUESTS: readonly DesktopWidgetId[] = ['clock', 'weather', 'calendar', 'sticky-note', 'todo'];
