// An open folder's card over the page: its name to edit and its applications.
import type { Ref } from 'react';
import { createPortal } from 'react-dom';
import type { LauncherIcons } from './launcherIcons';
import type { LayoutFolder, LayoutItem } from './launcherLayout';
import { LauncherItem, type ItemEvents } from './LauncherItem';

export interface LauncherFolderCardProps {
  folder: LayoutFolder;
  cardRef: Ref<HTMLDivElement>;
  name: string;
  onName: (name: string) => void;
  onClose: () => void;
  removed: ReadonlySet<string>;
  f: number;
  label: (item: LayoutItem) => string;
  bouncing: string | null;
  dragging: string | null;
  icons: LauncherIcons;
  events: ItemEvents;
}

export function LauncherFolderCard(props: LauncherFolderCardProps) {
  const { folder, f } = props;
  return createPortal(
    <div className="launcher-folder-overlay" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div ref={props.cardRef} className="launcher-folder-card" onKeyDown={(e) => e.key === 'Escape' && props.onClose()}>
        <input className="launcher-folder-name" value={props.name} onChange={(e) => props.onName(e.target.value)} />
        <div className="launcher-folder-children">
          {folder.children.filter((c) => !props.removed.has(c.name)).map((child) => (
            <LauncherItem
              key={child.id}
              item={child}
              style={{ position: 'relative', width: 80 * f, height: 86 * f }}
              f={f}
              label={props.label}
              selected={false}
              bouncing={props.bouncing === child.id}
              target={false}
              dragging={props.dragging === child.id}
              icons={props.icons}
              events={props.events}
            />
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}
