// The bar's context menu: opened at the pointer with the entries of what was clicked, closed by a press
// outside it, Escape, or the pointer leaving it after it was inside (the shell's pointer reports).
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { menuEntries, menuPosition, runningAppOf, type BarEntry, type MenuEntry } from './dockModel';
import { POINTER_EVENT, type PointerDetail } from './dockPorts';

export interface MenuState {
  left: number;
  top: number;
  entries: MenuEntry[];
  target: BarEntry | 'bar';
}

export interface DockMenuProps {
  // Opening the menu of a running application hides its preview.
  hidePreview: () => void;
}

export function useDockMenu({ hidePreview }: DockMenuProps) {
  const [menu, setMenu] = useState<MenuState | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);

  const openMenu = (e: ReactMouseEvent, target: BarEntry | 'bar') => {
    e.preventDefault();
    e.stopPropagation();
    const entries = menuEntries(target);
    if (target !== 'bar' && runningAppOf(target)) hidePreview();
    if (entries.length === 0) return;
    const pos = menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight, entries.length);
    setMenu({ ...pos, entries, target });
  };

  useEffect(() => {
    if (!menu) return;
    let wasInside = false;
    const onDown = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenu(null);
    const onPointer = (e: Event) => {
      const d = (e as CustomEvent<PointerDetail>).detail;
      const r = menuRef.current?.getBoundingClientRect();
      const inside = !!r && d.x >= r.left && d.x <= r.right && d.y >= r.top && d.y <= r.bottom;
      if (inside) wasInside = true;
      else if (wasInside) setMenu(null);
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener(POINTER_EVENT, onPointer);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(POINTER_EVENT, onPointer);
    };
  }, [menu]);

  return { menu, menuRef, openMenu, closeMenu: () => setMenu(null) };
}
