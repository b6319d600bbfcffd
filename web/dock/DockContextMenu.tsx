// The context menu's drawing; what its entries do is the bar's.
import type { RefObject } from 'react';
import { useI18n } from '../common/i18n';
import type { MenuEntry } from './dockModel';
import type { MenuState } from './useDockMenu';

export interface DockContextMenuProps {
  menu: MenuState;
  menuRef: RefObject<HTMLDivElement | null>;
  onChoose: (entry: MenuEntry, menu: MenuState) => void;
}

export function DockContextMenu({ menu, menuRef, onChoose }: DockContextMenuProps) {
  const { t } = useI18n();
  return (
    <div ref={menuRef} className="dock-context-menu" role="menu" style={{ left: menu.left, top: menu.top }} onContextMenu={(e) => e.preventDefault()}>
      {menu.entries.map((entry) => (
        <button key={entry.id} type="button" role="menuitem" className="dock-context-menu-item" onClick={() => onChoose(entry, menu)}>
          {t(entry.label)}
        </button>
      ))}
    </div>
  );
}
