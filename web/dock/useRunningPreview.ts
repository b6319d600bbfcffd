// The window preview of a running application under the pointer: shown after a short rest on its item,
// anchored to the item in screen pixels, hidden when the page loses focus or is hidden.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import * as api from '../api';
import { getCurrentWindow, type RunningApp } from '../api';
import { createPreviewTimers } from './dockBarTimers';
import { screenAnchor } from './dockMath';
import type { DockEdge } from './dockSettings';
import { warnWith } from '../common/log';


export interface RunningPreviewProps {
  edge: DockEdge;
  // The page's place on screen is asked again whenever running applications come or go.
  runningCount: number;
}

export interface RunningPreview {
  enter: (app: RunningApp, el: HTMLElement) => void;
  leave: () => void;
  hideNow: () => void;
}

export function useRunningPreview({ edge, runningCount }: RunningPreviewProps): RunningPreview {
  const preview = useMemo(
    () =>
      createPreviewTimers<api.PreviewAnchor>({
        show: (ids, anchor) => void api.showRunningAppPreview(ids, anchor).catch(warnWith('Failed to show running app preview:')),
        hide: (immediate) => void api.hideRunningAppPreview(immediate).catch(warnWith('Failed to hide running app preview:')),
      }),
    [],
  );
  const hideNow = useCallback(() => preview.hideNow(), [preview]);
  useEffect(() => {
    const onBlur = () => preview.hideNow();
    const onVisibility = () => document.visibilityState === 'hidden' && preview.hideNow();
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
      preview.hideNow();
      preview.dispose();
    };
  }, [preview]);

  const innerPosition = useRef<{ x: number; y: number } | null>(null);
  const enter = useCallback(
    (app: RunningApp, el: HTMLElement) => {
      preview.enter(
        app.windows.map((w) => w.id),
        () => {
          if (!el.isConnected) return null;
          const r = el.getBoundingClientRect();
          // Until the shell answered, the page's own idea of its place.
          const inner = innerPosition.current ?? { x: window.screenX, y: window.screenY };
          const a = screenAnchor(inner, { left: r.left, top: r.top, width: r.width, height: r.height }, window.devicePixelRatio || 1);
          return { anchorX: a.left, anchorY: a.top, anchorWidth: a.width, anchorHeight: a.height, dockPosition: edge };
        },
      );
    },
    [preview, edge],
  );
  useEffect(() => {
    let live = true;
    const read = () =>
      getCurrentWindow()
        .innerPosition()
        .then((p) => {
          if (live) innerPosition.current = { x: p.x, y: p.y };
        })
        .catch(() => {});
    if (runningCount > 0) void read();
    return () => {
      live = false;
    };
  }, [runningCount, edge]);

  return { enter, leave: () => preview.leave(), hideNow };
}
