// Rows of a sheet laid out from its default height and the rows of heights of their own.
import { expect, test } from 'vitest';
import { addHeights, ownHeight, rowAt, rowHeight, rowLayout, rowTop, setHeight } from './rowLayout';

test('rows lie at the sum of the heights above them, and a height finds the row drawn there', () => {
  const layout = rowLayout(25);
  // Row 2 taller, rows 4 and 5 hidden; then, as more rows are read, row 9 taller (a pair of a row
  // already laid out is passed over).
  addHeights(layout, [2, 40, 4, 0, 5, 0]);
  addHeights(layout, [5, 99, 9, 60]);
  const tops: [number, number, number][] = [
    // row, its top, its height
    [0, 0, 25],
    [2, 50, 40],
    [3, 90, 25],
    [4, 115, 0],
    [5, 115, 0],
    [6, 115, 25],
    [9, 190, 60],
    [10, 250, 25],
    [1000, 25_000 + 15 - 50 + 35, 25],
  ];
  expect(tops.map(([row]) => [row, rowTop(layout, row), rowHeight(layout, row)])).toEqual(tops);
  const at: [number, number][] = [
    [0, 0],
    [24, 0],
    [50, 2],
    [89, 2],
    [90, 3],
    // The hidden rows are passed over.
    [115, 6],
    [189, 8],
    [190, 9],
    [249, 9],
    [250, 10],
    // Past the rows: the last.
    [1_000_000, 99],
  ];
  expect(at.map(([y]) => [y, rowAt(layout, y, 100)])).toEqual(at);
  // Rows hidden unless said otherwise.
  const hidden = rowLayout(0);
  addHeights(hidden, [3, 30, 7, 30]);
  expect([0, 3, 4, 7, 8].map((row) => rowTop(hidden, row))).toEqual([0, 0, 30, 30, 60]);
  expect([0, 29, 30, 59].map((y) => rowAt(hidden, y, 10))).toEqual([3, 3, 7, 7]);
});

test('a row grown out of order moves the rows below it, and heights read after it still come in', () => {
  const layout = rowLayout(25);
  addHeights(layout, [2, 40]);
  setHeight(layout, 8, 70);
  setHeight(layout, 1, 50);
  addHeights(layout, [5, 0, 8, 99, 12, 30]);
  expect([1, 2, 5, 8, 12].map((row) => ownHeight(layout, row))).toEqual([true, true, true, true, true]);
  expect(ownHeight(layout, 3)).toBe(false);
  const tops: [number, number, number][] = [
    [1, 25, 50],
    [2, 75, 40],
    [3, 115, 25],
    [6, 165, 25],
    [8, 215, 70],
    [9, 285, 25],
    [12, 360, 30],
    [13, 390, 25],
  ];
  expect(tops.map(([row]) => [row, rowTop(layout, row), rowHeight(layout, row)])).toEqual(tops);
});
