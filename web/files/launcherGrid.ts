// The launcher grid's measures, where each item lands, and what a drag over the grid means.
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
