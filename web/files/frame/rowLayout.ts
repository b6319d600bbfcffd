// Where a sheet's rows lie when most of them share one height and a few have heights of their own
// (0 for a hidden row).

// Where rows lie: every row `rowPx` high but those of other heights, kept in row order with the sum
// of the differences up to each.
export interface RowLayout {
  rowPx: number;
  rows: number[];
  heights: number[];
  // Sum of (height − rowPx) over the rows of other heights up to and including each.
  extra: number[];
}

export const rowLayout = (rowPx: number): RowLayout => ({ rowPx, rows: [], heights: [], extra: [] });

// Pairs of row and height, in row order after those already taken.
export function addHeights(layout: RowLayout, pairs: number[]): void {
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    const [row, px] = [pairs[i], pairs[i + 1]];
    if (layout.rows.length && row <= layout.rows[layout.rows.length - 1]) {
      // Before a row grown to fit its text, and not laid out yet.
      if (!ownHeight(layout, row)) setHeight(layout, row, px);
      continue;
    }
    layout.rows.push(row);
    layout.heights.push(px);
    layout.extra.push((layout.extra[layout.extra.length - 1] ?? 0) + px - layout.rowPx);
  }
}

// A row's height set out of order: a wrapped row grown to fit its text once it is drawn.
export function setHeight(layout: RowLayout, row: number, px: number): void {
  const k = before(layout, row);
  if (layout.rows[k] === row) layout.heights[k] = px;
  else {
    layout.rows.splice(k, 0, row);
    layout.heights.splice(k, 0, px);
    layout.extra.splice(k, 0, 0);
  }
  for (let i = k; i < layout.rows.length; i++) layout.extra[i] = (i > 0 ? layout.extra[i - 1] : 0) + layout.heights[i] - layout.rowPx;
}

// Whether `row` has a height of its own.
export function ownHeight(layout: RowLayout, row: number): boolean {
  return layout.rows[before(layout, row)] === row;
}

// How many rows of other heights lie before `row`.
function before(layout: RowLayout, row: number): number {
  let lo = 0;
  let hi = layout.rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (layout.rows[mid] < row) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function rowTop(layout: RowLayout, row: number): number {
  const k = before(layout, row);
  return row * layout.rowPx + (k > 0 ? layout.extra[k - 1] : 0);
}

export function rowHeight(layout: RowLayout, row: number): number {
  const k = before(layout, row);
  return k < layout.rows.length && layout.rows[k] === row ? layout.heights[k] : layout.rowPx;
}

// The row drawn at height `y`: hidden rows are passed over, and past the rows it is the last.
export function rowAt(layout: RowLayout, y: number, count: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (rowTop(layout, mid + 1) <= y) lo = mid + 1;
    else hi = mid;
  }
  return Math.min(lo, Math.max(0, count - 1));
}
