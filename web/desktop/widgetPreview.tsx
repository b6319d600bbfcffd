// The desktop's doorway for the settings dialog: a widget drawn still, at one of its design sizes, for
// the widgets tab's cards, and the stored widget layout the tab adds instances to.
import { renderDesktopWidget } from './WidgetGrid';
import { WidgetPreviewContext } from './widgets/widgetFrame';
import type { WidgetSize } from './desktopSurface';

export {
  completeWidgetLayout,
  DESKTOP_WIDGET_IDS,
  isShownWidget,
  packWidgetLayout,
  widgetIdentity,
  WIDGETS_LAYOUT_KEY,
  type WidgetLayoutEntry,
  type WidgetSize,
} from './desktopSurface';
export { WIDGET_SIZES } from './widgets/widgetFrame';

// An empty box until the widget's module is there.
export function WidgetPreview(props: { id: string; size: WidgetSize }) {
  return (
    <WidgetPreviewContext.Provider value={true}>
      {renderDesktopWidget({ id: props.id, name: props.id, enabled: true, size: props.size })}
    </WidgetPreviewContext.Provider>
  );
}
