// Dragging the whole floating bar: a press on the panel (not on an item, a system button or the menu)
// that moves 12 px hands the window to the shell's drag until the button is released. Tracked on the
// window: the pointer leaves the panel long before the 12 px are covered.
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import * as api from '../api';

const FLOATING_DRAG_PX = 12;

export interface FloatingDragProps {
  floating: boolean;
  dragDisabled?: boolean;
  onFloatingDragStart?: () => void;
  onFloatingDragEnd?: (started: boolean) => void;
}

export function useFloatingDrag(props: FloatingDragProps): (e: ReactPointerEvent) => void {
  const latest = useRef(props);
  latest.current = props;
  const gesture = useRef<{ x: number; y: number; stop: () => void } | null>(null);
  const dropGesture = () => {
    gesture.current?.stop();
    gesture.current = null;
  };
  useEffect(() => {
    if (props.dragDisabled) dropGesture();
  }, [props.dragDisabled]);
  useEffect(() => dropGesture, []);

  return (e: ReactPointerEvent) => {
    if (!props.floating || props.dragDisabled || e.button !== 0) return;
    if ((e.target as HTMLElement).closest('[data-dock-entry-id], .dock-system-button, .dock-context-menu')) return;
    dropGesture();
    const start = { x: e.clientX, y: e.clientY };
    const onMove = (m: PointerEvent) => {
      if (latest.current.dragDisabled) return dropGesture();
      if (Math.hypot(m.clientX - start.x, m.clientY - start.y) < FLOATING_DRAG_PX) return;
      dropGesture();
      latest.current.onFloatingDragStart?.();
      void (async () => {
        let started = false;
        try {
          await api.startDockWindowDrag();
          started = true;
          await api.waitForPrimaryMouseButtonRelease();
        } catch (error) {
          console.warn('Failed to drag the Dock window:', error);
        } finally {
          latest.current.onFloatingDragEnd?.(started);
        }
      })();
    };
    const onUp = () => dropGesture();
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    gesture.current = {
      ...start,
      stop: () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
      },
    };
  };
}
