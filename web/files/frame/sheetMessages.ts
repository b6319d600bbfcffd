// The messages between the preview frame and its sheet reader's worker.

// Columns the frame draws at most, and so the columns whose widths it is told.
export const LAID_COLUMNS = 256;

export type ToReader =
  | { type: 'open'; bytes: ArrayBuffer }
  | { type: 'sheet'; sheet: number }
  | { type: 'rows'; sheet: number; from: number; to: number };

// `rows` counts the rows that can be asked for so far; `done` once the sheet and its strings are read.
// `heights`: rows read since the last message whose height is not the sheet's default, as row
// (0-based) and height in pixels, two numbers each (0 for a hidden row).
export interface SheetProgress {
  sheet: number;
  rows: number;
  columns: number;
  done: boolean;
  heights?: number[];
}

// How a run of text or a whole cell is drawn, where that is not the sheet's plain text. Colours are
// CSS colours.
export interface TextLook {
  color?: string;
  bold?: true;
  italic?: true;
  underline?: true;
  strike?: true;
}

export interface CellLook extends TextLook {
  wrap?: true;
  // The cell's fill, and a data bar: its length as a share of the cell's width and its colour.
  fill?: string;
  bar?: [number, string];
  // Where the text sits in a row taller than its line; the foot when not said.
  vertical?: 'top' | 'center';
  // Parts of a text in looks of their own.
  runs?: (TextLook & { text: string })[];
  // The whole value, where the cell's column has no room to show it all (a number in General).
  whole?: string;
}

// A chart as its cached figures hold it, and where it lies: from a cell (column, pixels into it, row,
// pixels into it) to another, or at a size from its start.
export interface SheetChart {
  from: [number, number, number, number];
  to: [number, number, number, number] | null;
  size: [number, number] | null;
  kind: 'bar' | 'column' | 'line' | 'area' | 'pie' | 'scatter';
  title: string;
  categories: string[];
  series: { name: string; values: (number | null)[]; color: string | null }[];
}

// A picture placed in a sheet, anchored as a chart is: its bytes, their type and its description.
export interface SheetPicture {
  from: SheetChart['from'];
  to: SheetChart['to'];
  size: SheetChart['size'];
  bytes: ArrayBuffer;
  type: string;
  title: string;
}

// A sheet's layout: told before its first rows, and again once its merged areas are read. `widths`
// in pixels for the first LAID_COLUMNS columns; `digitPx` the width of a digit those widths count
// in; `merges` as first row, first column, last row, last column (0-based), four numbers each;
// `rowPx` the height of a row without one of its own; `frozen` the rows and columns that stay in view.
export interface SheetLayout {
  sheet: number;
  widths: number[];
  digitPx: number;
  merges: number[];
  rowPx: number;
  frozen: [number, number];
  charts: SheetChart[];
  pictures: SheetPicture[];
}

// `aligns`: a letter a cell, l, r or c; `looks`: by column, for the cells drawn otherwise than plain.
export type FromReader =
  | { type: 'sheets'; names: string[] }
  | { type: 'failed'; text: string }
  | ({ type: 'layout' } & SheetLayout)
  | ({ type: 'progress' } & SheetProgress)
  // The sheet's rows look otherwise than sent so far (its conditional formats come after its cells).
  | { type: 'restyled'; sheet: number }
  | ({ type: 'rows'; from: number; texts: string[][]; aligns: string[]; looks: (Record<number, CellLook> | null)[] } & SheetProgress);
