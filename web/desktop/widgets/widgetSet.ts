// The widget set loaded on demand as one module: countdown, trending topics, sticky note and to-do.
import './widgetSet.css';

export { CountdownWidget, CountdownManagerModal } from './CountdownWidget';
export { HotTrendsWidget } from './HotTrendsWidget';
export { StickyNoteWidget } from './StickyNoteWidget';
export { TodoWidget, TodoModal, TodoDatePopover } from './TodoWidget';
