// Dragging in the launcher: onto another item to merge or reorder, to the grid's free space, out of a
// folder's card, or onto the dock (the embedded one under the pointer, or the floating one, which
// reports its own hovering).
import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { PointerSensor, useSensor, useSensors, type DragEndEvent, type DragMoveEvent, type DragStartEvent } from '@dnd-kit/core';
import * as api from '../api';
import { insertIndexAt } from '../shared/dockOrder';
import { dropAction, movedDrag, DRAG_START_DISTANCE, type Box, type DragState, type DropCandidate, type Point } from './launcherGrid';
import { findItem, mergeIntoNewFolder, moveIntoFolder, moveOutOfFolder, moveToEnd, reorder, type LayoutApp, type LayoutItem } from './launcherLayout';
import { useShellEvent } from './pageUi';
import type { CommitLayout } from './useLauncherLayout';

const EMBEDDED_DOCK = '.bottom-dock-bar:not(.bottom-dock-bar-floating)';
const DOCK_TOOLS = '.dock-section.tools [data-dock-entry-id]';
const DRAG_OVER_DOCK_CLASS = 'launcher-dragging-over-dock';
// One lasting object: new options each drawing would make every cell's drag handle, and the cell, new.
const POINTER_OPTIONS = { activationConstraint: { distance: DRAG_START_DISTANCE } };

function iconBox(element: Element): Point {
  const box = (element.querySelector('.launcher-icon') ?? element).getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function embeddedDockIndex(pointer: Point): number | null {
  const bar = document.querySelector(EMBEDDED_DOCK);
  if (!bar) return null;
  const r = bar.getBoundingClientRect();
  if (pointer.x < r.left || pointer.x > r.right || pointer.y < r.top || pointer.y > r.bottom) return null;
  const centers = [...bar.querySelectorAll(DOCK_TOOLS)].map((e) => {
    const b = e.getBoundingClientRect();
    return b.left + b.width / 2;
  });
  return insertIndexAt(centers, pointer.x);
}

const pointerOf = (e: DragMoveEvent | DragEndEvent): Point => {
  const start = e.activatorEvent as PointerEvent;
  return { x: start.clientX + e.delta.x, y: start.clientY + e.delta.y };
};

export interface LauncherDragInput {
  layoutRef: MutableRefObject<LayoutItem[] | null>;
  commitLayout: CommitLayout;
  iconOf: (app: LayoutApp) => LayoutApp;
  // Merging happens only in the 全部 view.
  allCategory: boolean;
  // The item scale times the page scale.
  reach: number;
  onEmbeddedDockInsertIndexChange: (index: number | null) => void;
  sendToDock: (app: LayoutApp, index: number | null) => void;
  closeFolderCard: () => void;
  hideTooltip: () => void;
}

export function useLauncherDrag(input: LauncherDragInput) {
  const { layoutRef, commitLayout, iconOf, reach, onEmbeddedDockInsertIndexChange } = input;
  const sensors = useSensors(useSensor(PointerSensor, POINTER_OPTIONS));
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const dockHover = useRef<{ hovered: boolean; insertIndex: number | null }>({ hovered: false, insertIndex: null });
  useShellEvent(api.EVENTS.externalDockAppDragHover, (payload) => {
    const p = (payload ?? {}) as { hovered?: unknown; insertIndex?: unknown };
    dockHover.current = { hovered: p.hovered === true, insertIndex: typeof p.insertIndex === 'number' ? p.insertIndex : null };
  });
  const cardRef = useRef<HTMLDivElement | null>(null);
  const setDragState = (next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    const current = layoutRef.current;
    if (!current) return;
    const found = findItem(current, id);
    if (!found) return;
    const start = e.activatorEvent as PointerEvent;
    const self = document.querySelector(`[data-launcher-id="${CSS.escape(id)}"]`);
    const candidates: DropCandidate[] = [];
    const grid = self?.closest('.launcher-grid');
    for (const el of grid?.querySelectorAll<HTMLElement>('[data-launcher-id]') ?? []) {
      const cid = el.dataset.launcherId!;
      if (cid !== id) candidates.push({ id: cid, kind: el.dataset.launcherKind === 'folder' ? 'folder' : 'app', center: iconBox(el) });
    }
    setDragState({
      id,
      fromFolder: found.folder?.id ?? null,
      start: { x: start.clientX, y: start.clientY },
      center: self ? iconBox(self) : { x: start.clientX, y: start.clientY },
      candidates,
      target: null,
      overDock: false,
      dockIndex: null,
    });
    input.hideTooltip();
    if (found.item.type === 'app') {
      api.emitExternalDockAppDragState({ active: true, app: { name: found.item.name, icon: iconOf(found.item).icon } }).catch(() => {});
    }
  };

  const onDragMove = (e: DragMoveEvent) => {
    const state = dragRef.current;
    if (!state) return;
    const pointer = pointerOf(e);
    const item = layoutRef.current && findItem(layoutRef.current, state.id)?.item;
    const isApp = item?.type === 'app';
    const dockIndex = isApp ? embeddedDockIndex(pointer) : null;
    document.body.classList.toggle(DRAG_OVER_DOCK_CLASS, dockIndex !== null);
    if (dockIndex !== state.dockIndex) onEmbeddedDockInsertIndexChange(dockIndex);
    const next = movedDrag(state, pointer, isApp, dockIndex, input.allCategory, reach);
    if (next !== state) setDragState(next);
  };

  const endDrag = (e: DragEndEvent | null) => {
    const state = dragRef.current;
    setDragState(null);
    document.body.classList.remove(DRAG_OVER_DOCK_CLASS);
    if (state?.dockIndex !== null && state?.dockIndex !== undefined) onEmbeddedDockInsertIndexChange(null);
    const current = layoutRef.current;
    if (!state || !current) return;
    const found = findItem(current, state.id);
    if (found?.item.type === 'app') api.emitExternalDockAppDragState({ active: false }).catch(() => {});
    const hover = dockHover.current;
    dockHover.current = { hovered: false, insertIndex: null };
    if (!e || !found) return;
    const action = dropAction(state, {
      layout: current,
      dragged: found.item,
      pointer: pointerOf(e),
      dockHover: hover,
      card: state.fromFolder ? (cardRef.current?.getBoundingClientRect() ?? null) : null,
      grids: state.fromFolder ? [] : [...document.querySelectorAll<HTMLElement>('.launcher-grid')].map((g): Box => g.getBoundingClientRect()),
      reach,
    });
    const commit = (next: LayoutItem[]) => void commitLayout(next).catch(() => {});
    if (action.kind === 'dock' && found.item.type === 'app') input.sendToDock(found.item, action.index);
    else if (action.kind === 'leave-folder') {
      input.closeFolderCard();
      commit(moveOutOfFolder(current, action.folderId, state.id));
    } else if (action.kind === 'into-folder') commit(moveIntoFolder(current, [state.id], action.folderId));
    else if (action.kind === 'merge') commit(mergeIntoNewFolder(current, state.id, action.targetId, Date.now()));
    else if (action.kind === 'reorder') commit(reorder(current, state.id, action.targetId));
    else if (action.kind === 'to-end') commit(moveToEnd(current, state.id));
  };
  useEffect(() => () => document.body.classList.remove(DRAG_OVER_DOCK_CLASS), []);

  return { sensors, drag, dragRef, cardRef, onDragStart, onDragMove, endDrag };
}
