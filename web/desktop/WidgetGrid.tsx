// The widget grid of the left panel: the frames of the shown entries, open requests from the dock and the
// top bar, the hidden instance of a requested widget that is not shown, edit mode, drag reordering with
// our own overlay, and the drop and slide animations measured before paint.
import { DndContext, PointerSensor, useDraggable, useDroppable, useSensor, useSensors, type DragEndEvent, type DragOverEvent, type DragStartEvent } from '@dnd-kit/core';
import { X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { isInShell, onOpenDockSystemTool } from '../api';
import { isWidgetSystemTool } from '../shared/dockDefaults';
import { CANVAS_WIDTH, isShownWidget, nextOpenRequest, widgetIdentity, widgetSize, type OpenRequest, type WidgetLayoutEntry } from './desktopSurface';
import { DRAG_ACCESSIBILITY, DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import { SurfaceSlot } from './SurfaceSlot';
import { WIDGETS_WITH_OPEN_REQUESTS, widgetLoaders, type DesktopWidgetProps } from './widgetLoaders';
import { WidgetErrorBoundary } from './widgets/widgetFrame';

export function renderDesktopWidget(entry: WidgetLayoutEntry, token?: number) {
  const id = entry.id as keyof typeof widgetLoaders;
  const props: DesktopWidgetProps = { size: widgetSize(entry) };
  if (token !== undefined && (WIDGETS_WITH_OPEN_REQUESTS as readonly string[]).includes(entry.id)) props.openRequestToken = token;
  return (
    <WidgetErrorBoundary name={entry.id}>
      <SurfaceSlot loader={widgetLoaders[id]} props={props} />
    </WidgetErrorBoundary>
  );
}

// Screen pixels per canvas pixel: the design canvas's on-screen width over its design width.
function canvasFactor(canvas: Element | null): number {
  const width = canvas?.getBoundingClientRect().width ?? 0;
  return width > 0 ? width / CANVAS_WIDTH : 1;
}

const SHAKE = 'desktop-widget-shake';

export interface WidgetFrameProps {
  widget: WidgetLayoutEntry;
  token?: number;
  onContextMenu: (event: ReactMouseEvent, identity: string) => void;
  registerRef: (identity: string, element: HTMLElement | null) => void;
  isAnimatingDrop: boolean;
  isDragging: boolean;
  isEditing: boolean;
  onRemove: (identity: string) => void;
}

export function WidgetFrame({ widget, token, onContextMenu, registerRef, isAnimatingDrop, isDragging, isEditing, onRemove }: WidgetFrameProps) {
  const identity = widgetIdentity(widget);
  const drag = useDraggable({ id: identity, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const drop = useDroppable({ id: identity });
  const element = useRef<HTMLDivElement | null>(null);
  const setRef = useCallback(
    (el: HTMLDivElement | null) => {
      element.current = el;
      drag.setNodeRef(el);
      drop.setNodeRef(el);
      registerRef(identity, el);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [identity, registerRef, drag.setNodeRef, drop.setNodeRef],
  );
  // Events that reach the frame through the component tree from outside its element (a full-screen view
  // attached to the body) stop here.
  const inside = (target: EventTarget | null) => !!element.current && target instanceof Node && element.current.contains(target);
  const size = widgetSize(widget);
  const className = [
    'desktop-widget-frame',
    `desktop-widget-frame--${size}`,
    isEditing ? 'is-editing' : '',
    isDragging || isAnimatingDrop ? 'is-drag-source' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      ref={setRef}
      className={className}
      data-widget-identity={identity}
      onContextMenu={(e) => {
        e.stopPropagation();
        if (!inside(e.target)) return;
        e.preventDefault();
        onContextMenu(e, identity);
      }}
      onPointerDown={(e: ReactPointerEvent) => {
        if (!inside(e.target)) {
          e.stopPropagation();
          return;
        }
        if ((e.target as Element).closest('.desktop-widget-remove')) return;
        drag.listeners?.onPointerDown?.(e);
      }}
    >
      {renderDesktopWidget(widget, token)}
      {isEditing && (
        <button
          type="button"
          className="desktop-widget-remove"
          title="删除组件"
          aria-label="删除组件"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            onRemove(identity);
          }}
        >
          <X size={12} strokeWidth={2.5} />
        </button>
      )}
    </div>
  );
}

export interface WidgetGridProps {
  widgetsLayout: WidgetLayoutEntry[];
  DESKTOP_WIDGET_IDS: readonly string[];
  onSetLayout: (layout: WidgetLayoutEntry[]) => void;
  onSaveLayout: (layout: WidgetLayoutEntry[]) => void;
  onContextMenu: (event: ReactMouseEvent, identity: string) => void;
  onPanelContextMenu: (event: ReactMouseEvent) => void;
  isEditing: boolean;
  onRemoveWidget: (identity: string) => void;
}

interface Overlay {
  entry: WidgetLayoutEntry;
  grab: { x: number; y: number };
  size: { width: number; height: number };
}

export function WidgetGrid(props: WidgetGridProps) {
  const { widgetsLayout, DESKTOP_WIDGET_IDS: allowed, onSetLayout, onSaveLayout, isEditing } = props;
  const [request, setRequest] = useState<OpenRequest | null>(null);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [droppingId, setDroppingId] = useState<string | null>(null);
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const gridRef = useRef<HTMLDivElement | null>(null);
  const overlayRef = useRef<HTMLDivElement | null>(null);
  const frames = useRef(new Map<string, HTMLElement>());
  const rects = useRef(new Map<string, DOMRect>());
  const pointer = useRef({ x: 0, y: 0 });
  const dropRect = useRef<DOMRect | null>(null);
  const animatingDrop = useRef<string | null>(null);
  const layoutRef = useRef(widgetsLayout);
  layoutRef.current = widgetsLayout;

  useEffect(() => {
    if (!isInShell()) return;
    let off: (() => void) | null = null;
    let live = true;
    onOpenDockSystemTool((toolId) => setRequest((prev) => nextOpenRequest(prev, toolId, isWidgetSystemTool)))
      .then((unlisten) => (live ? (off = unlisten) : unlisten()))
      .catch((error: unknown) => console.warn('[widgets] 无法监听 open-dock-system-tool', error));
    return () => {
      live = false;
      off?.();
    };
  }, []);

  const canvas = () => gridRef.current?.closest('.desktop-content') ?? null;
  const placeOverlay = useCallback(() => {
    const el = overlayRef.current;
    const c = canvas();
    if (!el || !c || !overlay) return;
    const k = canvasFactor(c);
    const origin = c.getBoundingClientRect();
    el.style.left = `${(pointer.current.x - origin.left) / k - overlay.grab.x}px`;
    el.style.top = `${(pointer.current.y - origin.top) / k - overlay.grab.y}px`;
  }, [overlay]);

  useEffect(() => {
    const move = (e: PointerEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      if (activeId) placeOverlay();
    };
    window.addEventListener('pointermove', move, { passive: true });
    return () => window.removeEventListener('pointermove', move);
  }, [activeId, placeOverlay]);
  useLayoutEffect(() => {
    if (activeId) placeOverlay();
  }, [activeId, placeOverlay]);

  const registerRef = useCallback((identity: string, el: HTMLElement | null) => {
    if (el) frames.current.set(identity, el);
    else frames.current.delete(identity);
  }, []);

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 10 } }));

  const onDragStart = (e: DragStartEvent) => {
    const identity = String(e.active.id);
    const entry = layoutRef.current.find((x) => widgetIdentity(x) === identity);
    const el = frames.current.get(identity);
    if (!entry || !el) return;
    const k = canvasFactor(canvas());
    const rect = el.getBoundingClientRect();
    const start = e.activatorEvent as PointerEvent | undefined;
    const px = start?.clientX ?? pointer.current.x;
    const py = start?.clientY ?? pointer.current.y;
    setOverlay({ entry, grab: { x: (px - rect.left) / k, y: (py - rect.top) / k }, size: { width: rect.width / k, height: rect.height / k } });
    setActiveId(identity);
  };
  const onDragOver = (e: DragOverEvent) => {
    const active = String(e.active.id);
    const over = e.over ? String(e.over.id) : null;
    if (!over || over === active) return;
    const list = layoutRef.current;
    const from = list.findIndex((x) => widgetIdentity(x) === active);
    const to = list.findIndex((x) => widgetIdentity(x) === over);
    if (from < 0 || to < 0) return;
    const next = [...list];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    layoutRef.current = next;
    onSetLayout(next);
  };
  const onDragEnd = (e: DragEndEvent) => {
    dropRect.current = overlayRef.current?.getBoundingClientRect() ?? null;
    setActiveId(null);
    setDroppingId(String(e.active.id));
    onSaveLayout(layoutRef.current);
  };
  const onDragCancel = () => {
    setActiveId(null);
    setOverlay(null);
  };

  const shown = useMemo(() => widgetsLayout.filter((e) => isShownWidget(e, allowed)), [widgetsLayout, allowed]);
  const shownKey = shown.map(widgetIdentity).join('\n');
  const requestedEntry = request ? shown.find((e) => e.id === request.id) : undefined;

  useLayoutEffect(() => {
    const next = new Map<string, DOMRect>();
    for (const [identity, el] of frames.current) {
      for (const a of typeof el.getAnimations === 'function' ? el.getAnimations() : []) {
        if (!(typeof CSSAnimation !== 'undefined' && a instanceof CSSAnimation && a.animationName.startsWith(SHAKE))) a.cancel();
      }
      next.set(identity, el.getBoundingClientRect());
    }
    const k = canvasFactor(canvas());
    if (droppingId && animatingDrop.current !== droppingId) {
      const el = overlayRef.current;
      const target = next.get(droppingId);
      const from = dropRect.current;
      if (!el || !target || !from || typeof el.animate !== 'function') {
        setDroppingId(null);
        setOverlay(null);
      } else {
        animatingDrop.current = droppingId;
        const animation = el.animate(
          [
            { transform: 'translate(0px, 0px) scale(1.03)', opacity: 0.88 },
            { transform: `translate(${(target.left - from.left) / k}px, ${(target.top - from.top) / k}px) scale(1)`, opacity: 1 },
          ],
          { duration: 220, easing: 'cubic-bezier(0.16, 1, 0.3, 1)', fill: 'forwards' },
        );
        const done = () => {
          animatingDrop.current = null;
          setDroppingId(null);
          setOverlay(null);
        };
        animation.onfinish = done;
        animation.oncancel = done;
      }
    }
    for (const [identity, rect] of next) {
      const old = rects.current.get(identity);
      const el = frames.current.get(identity);
      if (!old || !el || identity === droppingId || typeof el.animate !== 'function') continue;
      const dx = (old.left - rect.left) / k;
      const dy = (old.top - rect.top) / k;
      if (dx === 0 && dy === 0) continue;
      el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'translate(0px, 0px)' }], {
        duration: 380,
        easing: 'cubic-bezier(0.25, 1, 0.5, 1)',
      });
    }
    rects.current = next;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownKey, droppingId]);

  const canvasElement = canvas();
  return (
    <div
      ref={gridRef}
      className="desktop-widget-grid"
      onContextMenu={(e) => {
        e.preventDefault();
        props.onPanelContextMenu(e);
      }}
    >
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={sensors} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={onDragCancel} autoScroll={false}>
        {shown.map((entry) => {
          const identity = widgetIdentity(entry);
          return (
            <WidgetFrame
              key={identity}
              widget={entry}
              token={requestedEntry === entry ? request!.token : undefined}
              onContextMenu={props.onContextMenu}
              registerRef={registerRef}
              isAnimatingDrop={droppingId === identity}
              isDragging={activeId === identity}
              isEditing={isEditing}
              onRemove={props.onRemoveWidget}
            />
          );
        })}
      </DndContext>
      {request && !requestedEntry && (
        <div className="desktop-widget-hidden-instance" aria-hidden="true" data-widget-id={request.id} data-open-request-token={request.token}>
          {renderDesktopWidget({ id: request.id, name: request.id, enabled: true, size: 'small' }, request.token)}
        </div>
      )}
      {overlay &&
        canvasElement &&
        createPortal(
          <div
            ref={overlayRef}
            className={`desktop-widget-drag-overlay desktop-widget-frame--${widgetSize(overlay.entry)}`}
            style={{ width: overlay.size.width, height: overlay.size.height }}
          >
            {renderDesktopWidget(overlay.entry)}
          </div>,
          canvasElement,
        )}
    </div>
  );
}
