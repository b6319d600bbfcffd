import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { packageOfOld } from './oldWorkbook';
import { openWorkbook, readSharedStrings, readSheet, rowTexts, sheetRows, textStore } from './sheetReader';

const fixture = (name: string) => new URL(`../../../tests/e2e/fixtures/office/sheets/${name}`, import.meta.url);

describe('an old binary workbook', () => {
  test('is read into a package the sheet reader reads, its widths those of the suite\'s own package', async () => {
    const bytes = readFileSync(fixture('ledger.xls'));
    const made = packageOfOld(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    if ('error' in made) throw new Error(made.error);
    const book = await openWorkbook(made);
    if ('error' in book) throw new Error(book.error);
    expect(book.sheets.map((s) => s.name)).toEqual(['金额', '大写', '换行', '成绩', '图片', '宽表']);
    const strings = textStore();
    expect(await readSharedStrings(book, strings).step(Infinity)).toBe('done');
    const rows = sheetRows();
    expect(await readSheet(book, 0, rows).step(Infinity)).toBe('done');
    expect(rowTexts(rows, strings, 0, 2)).toEqual([['德国欧元', '1,234.50 €'], ['德国欧元在前', '-€ 1,234.50']]);
    const own = await openWorkbook(readFileSync(fixture('ledger.xlsx')));
    if ('error' in own) throw new Error(own.error);
    const ownRows = sheetRows();
    await readSheet(own, 0, ownRows).step(Infinity);
    expect(rows.widths!.slice(0, 3).map((w, i) => Math.abs(w - ownRows.widths![i]) <= 1)).toEqual([true, true, true]);
  });

  test('that cannot be read answers why', () => {
    const made = packageOfOld(new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 1, 2, 3]).buffer);
    expect(made).toHaveProperty('error');
  });
});
