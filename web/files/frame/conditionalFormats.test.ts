import { describe, expect, test } from 'vitest';
import { newRule, ruledLook, type CellValue } from './conditionalFormats';

// A sheet of one column A of values from row 1 (0-based row 0), and B the row's number.
const sheet = (values: (number | string | null)[]): CellValue => (row, column) => (row < 0 || row >= values.length ? undefined : column === 0 ? values[row] : column === 1 ? row + 1 : null);
const RED = { fill: '#FF0000', color: '#FFFFFF' };
const BLUE = { color: '#0000FF', bold: true as const };

describe('conditional formats', () => {
  test('cell-value and formula rules, the first of two that set one thing winning', () => {
    const values = [95, 58, 81, 'n/a', null, 60];
    const rules = [
      { ...newRule([0, 0, 5, 0], 'cellIs', 'greaterThan', 0, 1), formulas: ['80'] },
      { ...newRule([0, 0, 5, 0], 'cellIs', 'between', 1, 2), formulas: ['50', '60'] },
      // A formula relative to the areas' first cell; one reaching a row not at hand is left out.
      { ...newRule([0, 0, 5, 0], 'expression', '', 1, 3), formulas: ['AND(ISEVEN($B1),A1<>"n/a")'] },
      { ...newRule([0, 0, 5, 0], 'expression', '', 0, 4), formulas: ['A2>A1'] },
      { ...newRule([0, 0, 5, 0], 'expression', '', 0, 5), formulas: ['NOSUCH(A1)'] },
    ];
    const looks = values.map((_, row) => ruledLook(rules, [RED, BLUE], row, 0, sheet(values), () => []));
    expect(looks).toEqual([RED, { ...BLUE, fill: '#FF0000' }, RED, null, RED, BLUE]);
  });

  test('colour scales between their points and bars as long as their values\' place', () => {
    const values = [0, 50, 100, 25];
    const numbers = () => [...values].sort((a, b) => a - b);
    const scale = { ...newRule([0, 0, 3, 0], 'colorScale', '', -1, 1), points: [{ type: 'min', value: 0 }, { type: 'percentile', value: 50 }, { type: 'max', value: 0 }], colors: ['#F8696B', '#FFEB84', '#63BE7B'] };
    const fills = values.map((_, row) => ruledLook([scale], [], row, 0, sheet(values), numbers)?.fill);
    // The median of 0, 25, 50, 100 is 37.5.
    expect(fills).toEqual(['#F8696B', '#E0E282', '#63BE7B', '#FDC07C']);
    const bar = { ...newRule([0, 0, 3, 0], 'dataBar', '', -1, 1), points: [{ type: 'min', value: 0 }, { type: 'max', value: 0 }], colors: ['#638EC6'] };
    expect(values.map((_, row) => ruledLook([bar], [], row, 0, sheet(values), numbers)?.bar)).toEqual([[0.1, '#638EC6'], [0.5, '#638EC6'], [0.9, '#638EC6'], [0.3, '#638EC6']]);
  });
});
