// A category tab of either page that is dragged along its row; its name is cut short, in full in its
// title.
import type { CSSProperties, MouseEvent as ReactMouseEvent } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import { shortName } from './launcherCategories';

export interface SortableTabProps {
  id: string;
  // "file-category" or "launcher-category".
  className: string;
  label: string;
  active: boolean;
  onClick: () => void;
  onContextMenu: (e: ReactMouseEvent) => void;
}

export function SortableTab(props: SortableTabProps) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: props.id, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const style: CSSProperties = transform ? { transform: `translate3d(${transform.x}px, 0, 0)`, transition } : {};
  return (
    <button ref={setNodeRef} type="button" {...attributes} {...listeners} style={style} title={props.label} className={`${props.className}${props.active ? ' active' : ''}`} onClick={props.onClick} onContextMenu={props.onContextMenu}>
      {shortName(props.label)}
    </button>
  );
}
