// The sheet the frame shows, as one record: what its reader has sent of it (reading) and where its
// columns, rows and merged areas lie (layout). Drawing (sheetDraw) and the view's events (sheetView)
// work on this record.
import { LAID_COLUMNS, type CellLook, type FromReader, type SheetChart, type SheetLayout, type SheetPicture, type SheetProgress } from './sheetMessages';
import { addHeights, rowAt, rowHeight, rowLayout, rowTop, type RowLayout } from './rowLayout';

// Rows are asked for in blocks of this many.
export const BLOCK = 128;
// Blocks kept for scrolling back: about 8,000 rows.
const KEPT_BLOCKS = 64;
// The width of a column until the sheet's own widths come.
const DEFAULT_PX = 64;
// The height of a row of one line (the frame's styles agree); the sheet's taller rows keep theirs.
export const ROW_PX = 25;

export interface Block {
  texts: string[][];
  aligns: string[];
  looks: (Record<number, CellLook> | null)[];
}

export interface Line {
  el: HTMLDivElement;
  // Whether the row's texts had come when it was drawn, and with which layout.
  filled: boolean;
  layout: number;
  // What each cell shows, to leave cells that did not change alone.
  drawn: string[];
  texts: string[] | undefined;
}

// What belongs to one sheet, and starts again when another is shown.
interface OfOneSheet {
  sheet: number;
  progress: SheetProgress;
  blocks: Map<number, Block>;
  asked: Set<number>;
  widths: number[];
  merges: number[];
  rows: RowLayout;
  frozen: [number, number];
  charts: SheetChart[];
  // Pictures placed in the sheet, each with the address of its bytes.
  pictures: (SheetPicture & { url: string })[];
  // The merged areas that reach the rows being drawn.
  near: number[];
  selected: { row: number; column: number };
  columnsTold: boolean;
  // Drawn lines by the row they show; a line keeps its place while its row is in view, so scrolling
  // paints only the rows coming into view. Lines out of view wait, hidden, to show another row.
  lines: Map<number, Line>;
  spare: Line[];
  // Rows of no height of their own drawn with wrapped text: they grow to fit it once measured.
  toFit: { row: number; lines: HTMLElement }[];
}

export interface ShownSheet extends OfOneSheet {
  // Counts changes of layout: a line drawn under an older one is laid out again.
  layout: number;
  chartsDrawn: number;
}

const ofOneSheet = (sheet: number): OfOneSheet => ({
  sheet,
  progress: { sheet, rows: 0, columns: 0, done: false },
  blocks: new Map(),
  asked: new Set(),
  widths: [],
  merges: [],
  rows: rowLayout(ROW_PX),
  frozen: [0, 0],
  charts: [],
  pictures: [],
  near: [],
  selected: { row: 0, column: 0 },
  columnsTold: false,
  lines: new Map(),
  spare: [],
  toFit: [],
});

export const shownSheet = (sheet: number): ShownSheet => ({ ...ofOneSheet(sheet), layout: 0, chartsDrawn: -1 });

export function dropPictures(s: ShownSheet): void {
  for (const p of s.pictures) URL.revokeObjectURL(p.url);
  s.pictures = [];
}

// Another sheet of the workbook, from nothing.
export function startSheet(s: ShownSheet, sheet: number): void {
  dropPictures(s);
  Object.assign(s, ofOneSheet(sheet));
  s.layout++;
}

export const widthOf = (s: ShownSheet, c: number) => s.widths[c] ?? DEFAULT_PX;

export function leftOf(s: ShownSheet, c: number): number {
  let x = 0;
  for (let k = 0; k < c && k < LAID_COLUMNS; k++) x += widthOf(s, k);
  return x;
}

export const top = (s: ShownSheet, row: number) => rowTop(s.rows, row);
export const heightOf = (s: ShownSheet, row: number) => rowHeight(s.rows, row);

export function shownColumns(s: ShownSheet): number {
  let n = s.progress.columns;
  for (let m = 0; m < s.merges.length; m += 4) n = Math.max(n, s.merges[m + 3] + 1);
  return Math.min(n, LAID_COLUMNS);
}

// The merged area of `areas` that cell (row, column) lies in, as the index of its first number.
export function mergeAt(s: ShownSheet, row: number, column: number, areas = s.near): number {
  for (let m = 0; m < areas.length; m += 4) {
    if (row >= areas[m] && row <= areas[m + 2] && column >= areas[m + 1] && column <= areas[m + 3]) return m;
  }
  return -1;
}

export const textOf = (s: ShownSheet, row: number, column: number) => s.blocks.get(Math.floor(row / BLOCK))?.texts[row % BLOCK]?.[column] ?? '';
// What a cell holds, whole: its text, or the value its column has no room to show all of.
export function wholeTextOf(s: ShownSheet, row: number, column: number): string {
  const block = s.blocks.get(Math.floor(row / BLOCK));
  return block?.looks[row % BLOCK]?.[column]?.whole ?? block?.texts[row % BLOCK]?.[column] ?? '';
}

// The sheet's layout as its reader sends it.
export function takeLayout(s: ShownSheet, m: SheetLayout): void {
  s.widths = m.widths;
  s.merges = m.merges;
  s.frozen = m.frozen;
  s.charts = m.charts;
  if (m.pictures.length) {
    dropPictures(s);
    s.pictures = m.pictures.map((p) => ({ ...p, url: URL.createObjectURL(new Blob([p.bytes], { type: p.type })) }));
  }
  if (s.rows.rowPx !== m.rowPx) {
    const kept = s.rows;
    s.rows = rowLayout(m.rowPx);
    addHeights(s.rows, kept.rows.flatMap((r, i) => [r, kept.heights[i]]));
  }
  s.layout++;
}

// The rows sent so far look otherwise now: they are asked for again.
export function restyle(s: ShownSheet): void {
  s.blocks = new Map();
  s.asked = new Set();
  s.layout++;
}

// How far the sheet is read, and rows when they come; `scrolled` is how far into the sheet the view
// is. Answers whether the sheet has just been read whole.
export function takeProgress(s: ShownSheet, m: Extract<FromReader, { type: 'progress' | 'rows' }>, scrolled: number): boolean {
  s.progress = { sheet: m.sheet, rows: m.rows, columns: m.columns, done: m.done };
  if (m.heights?.length) {
    addHeights(s.rows, m.heights);
    s.layout++;
  }
  if (m.type === 'rows') {
    s.blocks.set(Math.floor(m.from / BLOCK), { texts: m.texts, aligns: m.aligns, looks: m.looks });
    forget(s, scrolled);
  }
  const read = m.done && !s.columnsTold;
  if (read) s.columnsTold = true;
  return read;
}

function forget(s: ShownSheet, scrolled: number): void {
  // The blocks furthest from the view go first; the frozen rows' block stays.
  const at = Math.floor(rowAt(s.rows, Math.max(0, scrolled), s.progress.rows) / BLOCK);
  const order = [...s.blocks.keys()].filter((b) => b * BLOCK >= s.frozen[0]).sort((a, b) => Math.abs(b - at) - Math.abs(a - at));
  for (const b of order.slice(0, Math.max(0, s.blocks.size - KEPT_BLOCKS))) {
    s.blocks.delete(b);
    s.asked.delete(b);
  }
}
