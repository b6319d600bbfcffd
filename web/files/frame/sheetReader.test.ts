// The sheet reader on small workbooks written here: the first rows come before the sheet is read to
// its end, cell types and layouts read as a sheet shows them, and damaged files are errors.
import { describe, expect, test } from 'vitest';
import { randomInt } from 'node:crypto';
import { xlsx, zip } from '../../../tests/e2e/lib/office-fixtures';
import { addText, completeRows, openWorkbook, readSharedStrings, readSheet, rowTexts, sheetRows, textAt, textCount, textStore, type Workbook } from './sheetReader';

const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

async function open(bytes: Uint8Array): Promise<Workbook> {
  const book = await openWorkbook(bytes);
  if ('error' in book) throw new Error(book.error);
  return book;
}

// Reads the shared strings and sheet `index` to the end; answers the rows or the error.
async function readAll(book: Workbook, index = 0) {
  const strings = textStore();
  const s = await readSharedStrings(book, strings).step(Infinity);
  if (s !== 'done') return s;
  const rows = sheetRows();
  const r = await readSheet(book, index, rows).step(Infinity);
  if (r !== 'done') return r;
  return rowTexts(rows, strings, 0, rows.rows);
}

// A workbook of one sheet from its parts' XML, with styles and shared strings of its own.
function workbook(sheet: string, { strings = '', styles = '', workbookPr = '', sheetPart = '' } = {}): Uint8Array {
  return zip({
    '_rels/.rels': `<Relationships><Relationship Id="r1" Type="${REL}/officeDocument" Target="/xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `<workbook xmlns="${MAIN}" xmlns:r="${REL}">${workbookPr}<sheets><sheet name="Data &amp; more" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    'xl/_rels/workbook.xml.rels':
      `<Relationships><Relationship Id="rId1" Type="${REL}/worksheet" Target="worksheets/data.xml"/>` +
      `<Relationship Id="rId2" Type="${REL}/sharedStrings" Target="strings.xml"/><Relationship Id="rId3" Type="${REL}/styles" Target="styles.xml"/></Relationships>`,
    'xl/worksheets/data.xml': sheetPart || `<worksheet xmlns="${MAIN}"><sheetData>${sheet}</sheetData></worksheet>`,
    'xl/strings.xml': `<sst xmlns="${MAIN}">${strings}</sst>`,
    'xl/styles.xml': `<styleSheet xmlns="${MAIN}">${styles}</styleSheet>`,
  });
}

describe('the sheet reader', () => {
  test('names the sheets and gives the first rows of a large sheet before reading it to the end', async () => {
    const n = 60_000;
    const long = Array.from({ length: n }, (_, i) => [`Row ${i + 1}`, randomInt(1_000_000_000), randomInt(1_000_000_000)]);
    const book = await open(xlsx({ Long: long, Costs: [['Rent', 7]] }));
    expect(book.sheets.map((s) => s.name)).toEqual(['Long', 'Costs']);
    const strings = textStore();
    expect(await readSharedStrings(book, strings).step(Infinity)).toBe('done');
    expect(textCount(strings)).toBe(n + 1);

    const rows = sheetRows();
    const read = readSheet(book, 0, rows);
    // A deadline already past still reads one piece.
    expect(await read.step(0)).toBe('more');
    const early = completeRows(rows, false);
    expect(early).toBeGreaterThan(100);
    expect(early).toBeLessThan(n);
    expect(rowTexts(rows, strings, 0, 2)).toEqual(long.slice(0, 2).map((r) => r.map(String)));
    expect(await read.step(Infinity)).toBe('done');
    expect([completeRows(rows, true), rows.columns]).toEqual([n, 3]);
    expect(rowTexts(rows, strings, n - 1, n + 5)).toEqual([long[n - 1].map(String)]);
    expect(await readAll(book, 1)).toEqual([['Rent', '7']]);
  });

  test('cells read as the sheet shows them', async () => {
    const strings =
      '<si><t>plain</t></si><si/><si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">text &amp; more</t></r><rPh><t>guide</t></rPh></si>' +
      '<si><t><![CDATA[<b>not markup</b>]]></t></si>';
    const styles = '<numFmts><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd hh:mm"/><numFmt numFmtId="165" formatCode="&quot;d&quot;0.00"/></numFmts>' +
      '<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs>';
    const sheet =
      '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>1</v></c><c r="F1" t="s"><v>99</v></c></row>' +
      '<row r="3" spans="1:4"><c r="A3"><v>1.50</v></c><c r="B3" s="1"><v>45351</v></c><c r="C3" s="2"><v>45351.5</v></c><c r="D3" s="3"><v>2.5</v></c></row>' +
      '<row r="4"><c r="A4" t="b"><v>1</v></c><c r="B4" t="e"><v>#DIV/0!</v></c><c r="C4" t="str"><f>A1&amp;"x"</f><v>plainx</v></c>' +
      '<c r="D4" t="inlineStr"><is><t>in &lt;line&gt;</t></is></c><c r="E4" s="1"/><c t="d"><v>2024-02-29T12:00:00Z</v></c></row>' +
      '<row><c><v>5</v></c><c><v>6</v></c></row>';
    const cases: [string, Uint8Array, string[][]][] = [
      ['one of each', workbook(sheet, { strings, styles }), [
        ['plain', '', 'rich text & more', '<b>not markup</b>', '', ''],
        [],
        ['1.5', '2024-02-29 00:00:00', '2024-02-29 12:00:00', '2.5'],
        ['TRUE', '#DIV/0!', 'plainx', 'in <line>', '', '2024-02-29 12:00:00'],
        ['5', '6'],
      ]],
      // Names with a namespace prefix, and the 1904 date system.
      ['prefixed, dates from 1904', workbook(`<x:row xmlns:x="${MAIN}" r="2"><x:c r="B2" s="1"><x:v>0</x:v></x:c></x:row>`, {
        styles, workbookPr: '<workbookPr date1904="1"/>',
      }), [[], ['', '1904-01-01 00:00:00']]],
    ];
    for (const [name, bytes, shown] of cases) {
      const book = await open(bytes);
      expect(book.sheets.map((s) => s.name), name).toEqual(['Data & more']);
      expect(await readAll(book), name).toEqual(shown);
    }
  });

  test('texts come back whole across the chunks of a store, and a text past the limit of a cell is cut there', () => {
    const store = textStore();
    const texts = Array.from({ length: 3_000 }, (_, i) => (i % 3 === 0 ? '' : `${i} 表格 ${'x'.repeat(i % 1_500)}`));
    texts.push('y'.repeat(40_000));
    texts.forEach((t) => addText(store, t));
    expect(store.chunks.length).toBeGreaterThan(1);
    expect(textCount(store)).toBe(texts.length);
    expect(texts.every((t, i) => textAt(store, i) === t.slice(0, 32_767))).toBe(true);
  });

  test('a damaged or cut file is an error, not a sheet', async () => {
    const good = xlsx({ Sales: [['Item', 'Total'], ['Desk', 12]] });
    // The sheet part's packed data overwritten: its first block has a type that does not exist.
    const trampled = Buffer.from(good);
    const at = trampled.indexOf('xl/worksheets/sheet1.xml') + 'xl/worksheets/sheet1.xml'.length;
    trampled.fill(0xff, at, at + 16);
    const cases: [string, Uint8Array][] = [
      ['cut in half', good.subarray(0, good.length >> 1)],
      ['not an archive', Buffer.from('Item,Total\nDesk,12\n')],
      ['a part overwritten', trampled],
      ['a part whose text stops inside a tag', workbook('', { sheetPart: `<worksheet xmlns="${MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"` })],
    ];
    for (const [name, bytes] of cases) {
      const book = await openWorkbook(bytes);
      const result = 'error' in book ? book : await readAll(book);
      expect(result, name).toEqual({ error: expect.any(String) });
    }
  });
});
