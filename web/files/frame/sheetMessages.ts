// The messages between the preview frame and its sheet reader's worker.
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

export type FromReader =
  | { type: 'sheets'; names: string[] }
  | { type: 'failed'; text: string }
  | ({ type: 'progress' } & SheetProgress)
  | ({ type: 'rows'; from: number; texts: string[][] } & SheetProgress);
