// One cell of the launcher: an application's icon or a folder's first few, with its label; drawn
// again only when its own looks change.
import { memo, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import { useDraggable } from '@dnd-kit/core';
import { DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import { useLauncherIcon, type LauncherIcons } from './launcherIcons';
import type { LayoutApp, LayoutItem } from './launcherLayout';

// What a cell does when clicked, opened for its menu or hovered; one lasting object, so a cell is drawn
// again only when its own looks change.
export interface ItemEvents {
  click(item: LayoutItem, e: ReactMouseEvent): void;
  menu(item: LayoutItem, e: ReactMouseEvent): void;
  hover(item: LayoutItem, e: ReactMouseEvent | null): void;
}

// A lasting object that calls the handlers of the latest drawing.
export function useItemEvents(latest: ItemEvents): ItemEvents {
  const ref = useRef<ItemEvents | null>(null);
  useLayoutEffect(() => {
    ref.current = latest;
  });
  const [events] = useState<ItemEvents>(() => ({
    click: (item, e) => ref.current?.click(item, e),
    menu: (item, e) => ref.current?.menu(item, e),
    hover: (item, e) => ref.current?.hover(item, e),
  }));
  return events;
}

interface ItemIconProps {
  icons: LauncherIcons;
  app: LayoutApp;
  fallback: string;
  className: string;
}

function ItemIcon(props: ItemIconProps) {
  const icon = useLauncherIcon(props.icons, props.app.path, props.app.icon);
  return icon ? <img src={icon} alt="" draggable={false} /> : props.className ? <span className={props.className}>{props.fallback}</span> : <>{props.fallback}</>;
}

export interface LauncherItemProps {
  item: LayoutItem;
  style: CSSProperties;
  f: number;
  icons: LauncherIcons;
  label: (item: LayoutItem) => string;
  selected: boolean;
  bouncing: boolean;
  target: boolean;
  dragging: boolean;
  events: ItemEvents;
}

const sameItemProps = (a: LauncherItemProps, b: LauncherItemProps) =>
  (Object.keys(a) as (keyof LauncherItemProps)[]).every((key) => {
    if (key !== 'style') return a[key] === b[key];
    const x = a.style as Record<string, unknown>;
    const y = b.style as Record<string, unknown>;
    const keys = Object.keys(x);
    return keys.length === Object.keys(y).length && keys.every((k) => x[k] === y[k]);
  });

export const LauncherItem = memo(function LauncherItem(props: LauncherItemProps) {
  const { item, f, icons, events } = props;
  const { attributes, listeners, setNodeRef } = useDraggable({ id: item.id, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const size = (item.type === 'folder' ? 120 : 52) * f;
  const icon =
    item.type === 'folder' ? (
      <div className="launcher-folder-icon" style={{ width: size, height: size }}>
        {(item.children.length > 4 ? item.children.slice(0, 3) : item.children.slice(0, 4)).map((c) => (
          <span key={c.id} className="launcher-folder-slot"><ItemIcon icons={icons} app={c} fallback={props.label(c).slice(0, 1)} className="" /></span>
        ))}
        {item.children.length > 4 && <span className="launcher-folder-slot stacked">+{item.children.length - 3}</span>}
      </div>
    ) : (
      <div className="launcher-icon" style={{ width: size, height: size }}>
        <ItemIcon icons={icons} app={item} fallback={props.label(item).slice(0, 1)} className="launcher-icon-fallback" />
      </div>
    );
  return (
    <div
      ref={setNodeRef}
      {...attributes}
      {...listeners}
      role="button"
      data-launcher-id={item.id}
      data-launcher-kind={item.type}
      className={`launcher-item launcher-${item.type}${props.selected ? ' selected' : ''}${props.bouncing ? ' bounce' : ''}${props.target ? ' drop-target' : ''}${props.dragging ? ' dragging' : ''}`}
      style={props.style}
      onClick={(e) => events.click(item, e)}
      onContextMenu={(e) => events.menu(item, e)}
      onMouseEnter={(e) => events.hover(item, e)}
      onMouseLeave={() => events.hover(item, null)}
    >
      {item.type === 'folder' ? icon : <div className="launcher-icon-wrap">{icon}</div>}
      {/* Cut by the cell's width (an ellipsis in the style), not by a count of characters. */}
      <div className="launcher-label">{props.label(item)}</div>
    </div>
  );
}, sameItemProps);
