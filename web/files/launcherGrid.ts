// The launcher grid's measures, where each item lands, and what a drag over the grid means.
import type { LayoutItem } from './launcherLayout';

export const ITEM_SCALE_KEY = 'orvelane_launcher_item_scale';
export const DEFAULT_ITEM_SCALE = 50;
export const UNMEASURED_WIDTH = 720;

export function normalizeItemScale(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : typeof value === 'number' ? value : NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : DEFAULT_ITEM_SCALE;
}

export const scaleFactor = (scale: number) => 0.65 + 0.007 * scale;

export interface GridSize {
  columns: number;
  rows: number;
}

export function embeddedGrid(width: number | null, desktopMode: string, f: number): GridSize {
  const w = width ?? UNMEASURED_WIDTH;
  return {
    columns: Math.max(2, Math.floor((w - 40 * f + 14 * f) / (80 * f + 14 * f))),
    rows: desktopMode === 'office' ? 2 : 4,
  };
}

// Heights and widths in pixels of the window; the page scale turns them into page units.
export function fullscreenGrid(measuredWidth: number | null, windowWidth: number, windowHeight: number, pageScale: number, f: number): GridSize {
  const available = measuredWidth ?? windowWidth / pageScale;
  const h = windowHeight / pageScale - 96;
  let rows = Math.max(2, Math.floor((h + 26) / (96 + 26)));
  if (rows % 2 === 1) rows -= 1;
  return { columns: Math.max(2, Math.floor((available - 48 * f + 38 * f) / (88 * f + 38 * f))), rows };
}

export interface Cell {
  row: number;
  col: number;
  span: 1 | 2;
}

// In order: an app takes the first free cell, a folder the first 2 × 2 block that is free. Rows are as
// many as needed (the grid holds at least twice as many rows as items), so every item finds a place.
export function placeItems(kinds: readonly ('app' | 'folder')[], columns: number): { cells: Cell[]; rowsUsed: number } {
  const cols = Math.max(2, columns);
  const taken: boolean[] = [];
  const isFree = (r: number, c: number) => !taken[r * cols + c];
  const take = (r: number, c: number) => (taken[r * cols + c] = true);
  let firstFree = 0;
  let rowsUsed = 0;
  const cells: Cell[] = [];
  for (const kind of kinds) {
    while (taken[firstFree]) firstFree += 1;
    let index = firstFree;
    if (kind === 'app') {
      const row = Math.floor(index / cols);
      const col = index % cols;
      take(row, col);
      cells.push({ row, col, span: 1 });
      rowsUsed = Math.max(rowsUsed, row + 1);
      continue;
    }
    for (;; index += 1) {
      const row = Math.floor(index / cols);
      const col = index % cols;
      if (col + 1 < cols && isFree(row, col) && isFree(row, col + 1) && isFree(row + 1, col) && isFree(row + 1, col + 1)) {
        take(row, col);
        take(row, col + 1);
        take(row + 1, col);
        take(row + 1, col + 1);
        cells.push({ row, col, span: 2 });
        rowsUsed = Math.max(rowsUsed, row + 2);
        break;
      }
    }
  }
  return { cells, rowsUsed };
}

export interface Point {
  x: number;
  y: number;
}
export interface DropCandidate {
  id: string;
  kind: 'app' | 'folder';
  center: Point;
}
export type DragIntent = { type: 'merge'; id: string } | { type: 'reorder'; id: string } | { type: 'none' };

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

// The nearest candidate within its reorder radius decides: inside its merge radius it is a merge (when
// merging is allowed), otherwise a reorder once the pointer has covered more than half of the way from
// the dragged item's centre towards the candidate's.
export function dragIntent(pointer: Point, draggedCenter: Point, candidates: readonly DropCandidate[], f: number, canMerge: boolean): DragIntent {
  let best: { candidate: DropCandidate; d: number } | null = null;
  for (const candidate of candidates) {
    const d = distance(pointer, candidate.center);
    const reach = (candidate.kind === 'folder' ? 64 : 72) * f;
    if (d <= reach && (!best || d < best.d)) best = { candidate, d };
  }
  if (!best) return { type: 'none' };
  const { candidate, d } = best;
  if (canMerge && d <= (candidate.kind === 'folder' ? 30 : 28) * f) return { type: 'merge', id: candidate.id };
  const way = { x: candidate.center.x - draggedCenter.x, y: candidate.center.y - draggedCenter.y };
  const length2 = way.x * way.x + way.y * way.y;
  if (length2 === 0) return { type: 'none' };
  const progress = ((pointer.x - draggedCenter.x) * way.x + (pointer.y - draggedCenter.y) * way.y) / length2;
  return progress > 0.5 ? { type: 'reorder', id: candidate.id } : { type: 'none' };
}

export const DRAG_START_DISTANCE = 5;

// Tooltips go above the icon, or below when the icon is this close to the top.
export const tooltipBelow = (iconTop: number) => iconTop <= 42;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export const isInside = (p: Point, r: Box) => p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;

// Where a tooltip points, for the icon's box in window pixels; `pageScale` turns its top into page units.
export function tooltipAt(icon: Box, pageScale: number): { x: number; y: number; below: boolean } {
  const below = tooltipBelow(icon.top / pageScale);
  return { x: icon.left + icon.width / 2, y: below ? icon.bottom + 6 : icon.top - 6, below };
}

// ---- cells ----

export type GridMode = 'embedded' | 'full';

export interface GridMetrics {
  cellW: number;
  gapX: number;
  cellH: number;
  gapY: number;
}

// Full screen, the rows keep their height whatever the item scale.
export function gridMetrics(mode: GridMode, f: number): GridMetrics {
  return mode === 'embedded' ? { cellW: 80 * f, gapX: 14 * f, cellH: 86 * f, gapY: 10 * f } : { cellW: 88 * f, gapX: 38 * f, cellH: 96, gapY: 26 };
}

export function cellBox(cell: Cell, m: GridMetrics): { left: number; top: number; width: number; height: number } {
  return {
    left: cell.col * (m.cellW + m.gapX),
    top: cell.row * (m.cellH + m.gapY),
    width: cell.span * m.cellW + (cell.span - 1) * m.gapX,
    height: cell.span * m.cellH + (cell.span - 1) * m.gapY,
  };
}

// Only the rows in view, and `margin` pixels beyond them, are drawn.
export function cellInView(cell: Cell, m: GridMetrics, view: { top: number; height: number }, margin: number): boolean {
  const top = cell.row * (m.cellH + m.gapY);
  return !(top + cell.span * (m.cellH + m.gapY) < view.top - margin || top > view.top + view.height + margin);
}

// ---- dragging ----

export interface DragState {
  id: string;
  fromFolder: string | null;
  start: Point;
  center: Point;
  candidates: DropCandidate[];
  target: { type: 'merge' | 'reorder'; id: string } | null;
  overDock: boolean;
  dockIndex: number | null;
}

// The drag after the pointer moved, the same object when nothing it shows changed. `dockIndex` is
// where an application would go on the embedded dock under the pointer (null: not over it); `reach`
// is the item scale times the page scale. Inside a folder's card only leaving it counts.
export function movedDrag(state: DragState, pointer: Point, isApp: boolean, dockIndex: number | null, allCategory: boolean, reach: number): DragState {
  const overDock = dockIndex !== null;
  const inCard = state.fromFolder !== null;
  const canMerge = isApp && allCategory && !inCard;
  const intent = inCard ? { type: 'none' as const } : dragIntent(pointer, state.center, state.candidates, reach, canMerge);
  const target = intent.type === 'none' ? null : intent;
  if (target?.id === state.target?.id && target?.type === state.target?.type && overDock === state.overDock && dockIndex === state.dockIndex) return state;
  return { ...state, target, overDock, dockIndex };
}

export type DropAction =
  | { kind: 'dock'; index: number | null }
  | { kind: 'leave-folder'; folderId: string }
  | { kind: 'into-folder'; folderId: string }
  | { kind: 'merge'; targetId: string }
  | { kind: 'reorder'; targetId: string }
  | { kind: 'to-end' }
  | { kind: 'none' };

export interface DropScene {
  // The top level of the layout.
  layout: readonly LayoutItem[];
  dragged: LayoutItem;
  pointer: Point;
  // What the floating dock last said of the pointer over it.
  dockHover: { hovered: boolean; insertIndex: number | null };
  // The open folder's card, and the grids, in window pixels.
  card: Box | null;
  grids: readonly Box[];
  // The item scale times the page scale.
  reach: number;
}

// What letting go ends in: an application over a dock goes there, an item dragged out of its folder's
// card leaves the folder, a drop on a target merges or reorders, and a drop on the grid's free space
// moves the item to the end.
export function dropAction(state: DragState, scene: DropScene): DropAction {
  const { pointer, dockHover } = scene;
  if (scene.dragged.type === 'app' && (state.overDock || dockHover.hovered)) {
    return { kind: 'dock', index: dockHover.hovered && dockHover.insertIndex !== null ? dockHover.insertIndex : state.dockIndex };
  }
  if (state.fromFolder) return !scene.card || !isInside(pointer, scene.card) ? { kind: 'leave-folder', folderId: state.fromFolder } : { kind: 'none' };
  const target = state.target;
  if (target?.type === 'merge') {
    const onto = scene.layout.find((item) => item.id === target.id);
    if (onto?.type === 'folder') return { kind: 'into-folder', folderId: onto.id };
    if (onto?.type === 'app') return { kind: 'merge', targetId: onto.id };
    return { kind: 'none' };
  }
  if (target?.type === 'reorder') {
    const both = scene.layout.some((i) => i.id === target.id) && scene.layout.some((i) => i.id === state.id);
    return both ? { kind: 'reorder', targetId: target.id } : { kind: 'none' };
  }
  const overItem = state.candidates.some((c) => Math.hypot(c.center.x - pointer.x, c.center.y - pointer.y) < 40 * scene.reach);
  const inGrid = scene.grids.some((g) => isInside(pointer, g));
  return inGrid && !overItem ? { kind: 'to-end' } : { kind: 'none' };
}
