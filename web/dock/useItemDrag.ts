// Dragging the bar's items: tools reorder within their section as they pass over each other (stored on a
// valid drop, undone otherwise), web links move on the drop, and an unpinned running application is
// pinned where its placeholder stands.
import { PointerSensor, useSensor, useSensors, type DragEndEvent, type DragMoveEvent, type DragOverEvent, type DragStartEvent } from '@dnd-kit/core';
import { useRef, useState, type RefObject } from 'react';
import type { RunningApp } from '../api';
import { insertIndexAt } from './dockMath';
import { dragKind, draggedToolOrder, parseEntryId, TOOLS_DROP_ID, type DragKind } from './dockModel';

export interface ItemDragProps {
  order: string[];
  setOrder: (order: string[]) => void;
  storeOrder: (order: string[]) => void;
  toolIds: readonly string[];
  webIds: readonly string[];
  unpinned: readonly RunningApp[];
  panelRef: RefObject<HTMLDivElement | null>;
  vertical: boolean;
  // Set while an item is dragged, for the list reloads to wait.
  itemDragging: RefObject<boolean>;
  onItemDragStateChange?: (dragging: boolean) => void;
  onDragBegin: (kind: DragKind) => void;
  moveWebLink: (from: number, to: number) => void;
  pinRunning: (app: RunningApp, index: number) => void;
}

const rectCentre = (vertical: boolean, rect: { left: number; top: number; width: number; height: number } | null | undefined) =>
  rect ? (vertical ? rect.top + rect.height / 2 : rect.left + rect.width / 2) : 0;

export function useItemDrag(p: ItemDragProps) {
  const [dragging, setDragging] = useState<{ id: string; kind: DragKind } | null>(null);
  const [runningInsert, setRunningInsert] = useState<number | null>(null);
  const orderBeforeDrag = useRef<string[] | null>(null);
  const justDragged = useRef(false);
  const onStateChange = useRef(p.onItemDragStateChange);
  onStateChange.current = p.onItemDragStateChange;
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 10 } }));

  const setItemDrag = (active: boolean) => {
    p.itemDragging.current = active;
    onStateChange.current?.(active);
  };
  const centreOf = (rect: Parameters<typeof rectCentre>[1]) => rectCentre(p.vertical, rect);
  const toolCentres = (exclude?: string) =>
    [...(p.panelRef.current?.querySelectorAll<HTMLElement>('.dock-section.tools [data-dock-entry-id]') ?? [])]
      .filter((el) => el.dataset.dockEntryId !== exclude)
      .map((el) => centreOf(el.getBoundingClientRect()));
  const overTools = (overId: string | null) => overId !== null && (overId === TOOLS_DROP_ID || p.toolIds.includes(overId));

  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    const kind = dragKind(id);
    p.onDragBegin(kind);
    orderBeforeDrag.current = p.order;
    setDragging({ id, kind });
    setItemDrag(true);
  };

  // The running item's insert index follows every move, not only a change of what lies under it.
  const onDragMove = (e: DragMoveEvent) => {
    if (dragging?.kind !== 'running') return;
    const overId = e.over ? String(e.over.id) : null;
    const next = overTools(overId) ? insertIndexAt(toolCentres(), centreOf(e.active.rect.current.translated)) : null;
    setRunningInsert((prev) => (prev === next ? prev : next));
  };

  const onDragOver = (e: DragOverEvent) => {
    if (!dragging || !e.over || dragging.kind !== 'tool') return;
    const activeCentre = centreOf(e.active.rect.current.translated);
    const next = draggedToolOrder(p.order, p.toolIds, dragging.id, String(e.over.id), () => insertIndexAt(toolCentres(dragging.id), activeCentre));
    if (next) p.setOrder(next);
  };

  const endDrag = () => {
    setDragging(null);
    setRunningInsert(null);
    setItemDrag(false);
    justDragged.current = true;
    setTimeout(() => (justDragged.current = false), 0);
  };

  const onDragEnd = (e: DragEndEvent) => {
    const current = dragging;
    const before = orderBeforeDrag.current ?? p.order;
    const overId = e.over ? String(e.over.id) : null;
    if (current?.kind === 'tool') {
      if (overTools(overId) && p.order.join('\n') !== before.join('\n')) p.storeOrder(p.order);
      else p.setOrder(before);
    } else if (current?.kind === 'web' && overId && p.webIds.includes(overId) && overId !== current.id) {
      p.moveWebLink(p.webIds.indexOf(current.id), p.webIds.indexOf(overId));
    } else if (current?.kind === 'running' && overId && runningInsert !== null) {
      const parsed = parseEntryId(current.id);
      const app = parsed?.kind === 'running' ? p.unpinned.find((r) => r.identity === parsed.identity) : undefined;
      if (app) p.pinRunning(app, runningInsert);
    }
    endDrag();
  };

  const onDragCancel = () => {
    if (orderBeforeDrag.current) p.setOrder(orderBeforeDrag.current);
    endDrag();
  };

  // A click right after a drop belongs to the drag; true once for it.
  const takeJustDragged = () => {
    const was = justDragged.current;
    justDragged.current = false;
    return was;
  };

  return { dragging, runningInsert, sensors, handlers: { onDragStart, onDragMove, onDragOver, onDragEnd, onDragCancel }, takeJustDragged };
}
