// The messages between the preview frame and its sheet reader's worker.

// Columns the frame draws at most, and so the columns whose widths it is told.
export const LAID_COLUMNS = 256;

export type ToReader =
  | { type: 'open'; bytes: ArrayBuffer }
  | { type: 'sheet'; sheet: number }
  | { type: 'rows'; sheet: number; from: number; to: number };

// `rows` counts the rows that can be asked for so far; `done` once the sheet and its strings are read.
export interface SheetProgress {
  sheet: number;
  rows: number;
  columns: number;
  done: boolean;
}

// A sheet's layout: told before its first rows, and again once its merged areas are read. `widths`
// in pixels for the first LAID_COLUMNS columns; `digitPx` the width of a digit those widths count
// in; `merges` as first row, first column, last row, last column (0-based), four numbers each.
export interface SheetLayout {
  sheet: number;
  widths: number[];
  digitPx: number;
  merges: number[];
}

// `aligns`: a letter a cell, l, r or c.
export type FromReader =
  | { type: 'sheets'; names: string[] }
  | { type: 'failed'; text: string }
  | ({ type: 'layout' } & SheetLayout)
  | ({ type: 'progress' } & SheetProgress)
  | ({ type: 'rows'; from: number; texts: string[][]; aligns: string[] } & SheetProgress);
