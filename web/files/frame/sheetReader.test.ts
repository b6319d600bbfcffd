// The sheet reader on small workbooks written here: the first rows come before the sheet is read to
// its end, cell types and layouts read as a sheet shows them, and damaged files are errors.
import { describe, expect, test } from 'vitest';
import { randomInt } from 'node:crypto';
import { xlsx, zip } from '../../../tests/e2e/lib/office-fixtures';
import { addText, columnPx, completeRows, openWorkbook, readSharedStrings, readSheet, rowTexts, sheetRows, textAt, textCount, textStore, type SheetRows, type Workbook } from './sheetReader';

const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

async function open(bytes: Uint8Array): Promise<Workbook> {
  const book = await openWorkbook(bytes);
  if ('error' in book) throw new Error(book.error);
  return book;
}

// Reads the shared strings and sheet `index` to the end; answers the rows or the error.
async function readSheetWhole(book: Workbook, index = 0): Promise<{ error: string } | { texts: string[][]; aligns: string[]; rows: SheetRows }> {
  const strings = textStore();
  const s = await readSharedStrings(book, strings).step(Infinity);
  if (s !== 'done') return typeof s === 'string' ? { error: s } : s;
  const rows = sheetRows();
  const r = await readSheet(book, index, rows).step(Infinity);
  if (r !== 'done') return typeof r === 'string' ? { error: r } : r;
  const aligns: string[] = [];
  return { texts: rowTexts(rows, strings, 0, rows.rows, aligns), aligns, rows };
}

async function readAll(book: Workbook, index = 0) {
  const read = await readSheetWhole(book, index);
  return 'texts' in read ? read.texts : read;
}

// A workbook from its parts' XML, with styles and shared strings of its own; `sheets` adds sheets
// by name (with a state, as the workbook lists them) before the one sheet of `sheet`.
function workbook(sheet: string, { strings = '', styles = '', workbookPr = '', sheetPart = '', sheets = [] as [string, string][], zip64 = false } = {}): Uint8Array {
  const listed = [...sheets, ['Data &amp; more', 'visible']];
  return zip({
    '_rels/.rels': `<Relationships><Relationship Id="r1" Type="${REL}/officeDocument" Target="/xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `<workbook xmlns="${MAIN}" xmlns:r="${REL}">${workbookPr}<sheets>${listed.map(([name, state], i) => `<sheet name="${name}" sheetId="${i + 1}" state="${state}" r:id="rId${i + 10}"/>`).join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels':
      `<Relationships>${listed.map((_, i) => `<Relationship Id="rId${i + 10}" Type="${REL}/worksheet" Target="worksheets/data${i}.xml"/>`).join('')}` +
      `<Relationship Id="rId2" Type="${REL}/sharedStrings" Target="strings.xml"/><Relationship Id="rId3" Type="${REL}/styles" Target="styles.xml"/></Relationships>`,
    ...Object.fromEntries(listed.map(([name], i) => [`xl/worksheets/data${i}.xml`, i < sheets.length ? `<worksheet xmlns="${MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>${name}</t></is></c></row></sheetData></worksheet>` : sheetPart || `<worksheet xmlns="${MAIN}"><sheetData>${sheet}</sheetData></worksheet>`])),
    'xl/strings.xml': `<sst xmlns="${MAIN}">${strings}</sst>`,
    'xl/styles.xml': `<styleSheet xmlns="${MAIN}">${styles}</styleSheet>`,
  }, { zip64 });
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
    // Writing and reading 60,000 rows takes seconds on a busy machine.
  }, 60_000);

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
        ['1.5', '2/29/2024', '2024-02-29 12:00', 'd2.50'],
        ['TRUE', '#DIV/0!', 'plainx', 'in <line>', '', '2024-02-29 12:00:00'],
        ['5', '6'],
      ]],
      // Names with a namespace prefix, and the 1904 date system.
      ['prefixed, dates from 1904', workbook(`<x:row xmlns:x="${MAIN}" r="2"><x:c r="B2" s="1"><x:v>0</x:v></x:c><x:c r="C2" s="3"><x:v>0</x:v></x:c></x:row>`, {
        styles, workbookPr: '<workbookPr date1904="1"/>',
      }), [[], ['', '1/1/1904', 'd0.00']]],
    ];
    for (const [name, bytes, shown] of cases) {
      const book = await open(bytes);
      expect(book.sheets.map((s) => s.name), name).toEqual(['Data & more']);
      expect(await readAll(book), name).toEqual(shown);
    }
  });

  test('numbers and dates read in their cells\' formats, placed as a sheet places them', async () => {
    // Format code (a built-in id, or a code of the file's own), value, shown text, alignment.
    const cases: [number | string, string, string, string][] = [
      [0, '2400', '2400', 'r'],
      [0, '1.083869', '1.083869', 'r'],
      [0, '0.30000000000000004', '0.3', 'r'],
      [0, '-0.5', '-0.5', 'r'],
      [3, '2400', '2,400', 'r'],
      [4, '-1234.5', '-1,234.50', 'r'],
      [10, '0.1', '10.00%', 'r'],
      [11, '123456789', '1.23E+08', 'r'],
      [14, '45000', '3/15/2023', 'r'],
      [20, '0.3541666666666667', '8:30', 'r'],
      [22, '45000.75', '3/15/2023 18:00', 'r'],
      [49, '12', '12', 'r'],
      ['[$¥-804]#,##0.00', '249', '¥249.00', 'r'],
      ['"¥"#,##0.00', '26250.5', '¥26,250.50', 'r'],
      ['0.0%', '1.083869', '108.4%', 'r'],
      ['#,##0.00;\\(#,##0.00\\)', '-1234.5', '(1,234.50)', 'r'],
      ['#,##0.00;\\(#,##0.00\\)', '1234.5', '1,234.50', 'r'],
      ['yyyy\\年m\\月d\\日', '45000', '2023年3月15日', 'r'],
      ['mm/dd/yyyy', '45000', '03/15/2023', 'r'],
      ['yyyy\\-mm\\-dd\\ hh:mm', '45291.98958333334', '2023-12-31 23:45', 'r'],
      ['hh:mm', '0.3541666666666667', '08:30', 'r'],
      ['[h]:mm:ss', '1.5', '36:00:00', 'r'],
      ['"TRUE";"TRUE";"FALSE"', '1', 'TRUE', 'r'],
      // A code the formatter cannot read shows the number as General does.
      ['0.0"', '2.5', '2.5', 'r'],
    ];
    const custom = cases.filter(([code]) => typeof code === 'string');
    const numFmts = custom.map(([code], i) => `<numFmt numFmtId="${164 + i}" formatCode="${(code as string).replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"/>`).join('');
    const id = (code: number | string) => (typeof code === 'number' ? code : 164 + custom.findIndex(([c]) => c === code));
    // Styles past the cases: text placed by its style, and a number placed to the left.
    const styles = `<numFmts>${numFmts}</numFmts><cellXfs>${cases.map(([code]) => `<xf numFmtId="${id(code)}"/>`).join('')}` +
      `<xf numFmtId="0" applyAlignment="1"><alignment horizontal="center"/></xf><xf numFmtId="3"><alignment horizontal="left" vertical="top"/></xf></cellXfs>`;
    const sheet = cases.map(([, value], i) => `<row r="${i + 1}"><c r="A${i + 1}" s="${i}"><v>${value}</v></c></row>`).join('') +
      `<row r="${cases.length + 1}"><c r="A${cases.length + 1}" s="${cases.length}" t="inlineStr"><is><t>middle</t></is></c><c r="B${cases.length + 1}" s="${cases.length + 1}"><v>5000</v></c>` +
      `<c r="C${cases.length + 1}" t="b"><v>0</v></c><c r="D${cases.length + 1}" t="e"><v>#N/A</v></c><c r="E${cases.length + 1}" t="inlineStr"><is><t>text</t></is></c></row>`;
    const read = await readSheetWhole(await open(workbook(sheet, { styles })));
    if (!('texts' in read)) throw new Error(read.error);
    const want = [...cases.map(([, , text, align]) => [[text], align]), [['middle', '5,000', 'FALSE', '#N/A', 'text'], 'clccl']];
    expect(read.texts.map((texts, i) => [texts, read.aligns[i]])).toEqual(want);
  });

  test('columns are as wide as the sheet says, merged areas and hidden sheets are read', async () => {
    const digit = 7;
    const font = '<fonts><font><sz val="11"/><name val="Calibri"/></font><font><sz val="30"/><name val="Arial"/></font></fonts>';
    const sheetPart = (cols: string, format = '') =>
      `<worksheet xmlns="${MAIN}">${format}${cols}<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Title</t></is></c></row><row r="3"><c r="C3"><v>1</v></c></row></sheetData>` +
      `<mergeCells count="3"><mergeCell ref="A1:I1"/><mergeCell ref="B5:C7"/><mergeCell ref="D4"/></mergeCells><hyperlinks/></worksheet>`;
    const cases: [string, string, [number, number][]][] = [
      // Columns 2 and 3 of their own width, 4 hidden, the rest of the default 8 digits.
      ['widths of its own', sheetPart('<cols><col min="2" max="3" width="12.5" customWidth="1"/><col min="4" max="4" width="9" hidden="1"/></cols>'), [[0, 64], [1, columnPx(12.5, digit)], [2, columnPx(12.5, digit)], [3, 0], [4, 64], [255, 64]]],
      ['a default width', sheetPart('', '<sheetFormatPr defaultColWidth="20"/>'), [[0, columnPx(20, digit)], [9, columnPx(20, digit)]]],
      ['a base width', sheetPart('', '<sheetFormatPr baseColWidth="10"/>'), [[0, 80]]],
    ];
    for (const [name, part, widths] of cases) {
      const book = await open(workbook('', { sheetPart: part, styles: font }));
      expect(book.digitPx, name).toBe(digit);
      const read = await readSheetWhole(book);
      if (!('texts' in read)) throw new Error(read.error);
      expect(read.rows.widths?.length, name).toBe(256);
      expect(widths.map(([c]) => [c, read.rows.widths![c]]), name).toEqual(widths);
      expect(read.rows.merges, name).toEqual([0, 0, 0, 8, 4, 1, 6, 2]);
      expect(read.texts, name).toEqual([['Title'], [], ['', '', '1']]);
    }

    expect([9.140625, 12.5, 12.7109375].map((w) => columnPx(w, 7))).toEqual([64, 87, 89]);

    const hiding = await open(workbook('<row r="1"><c r="A1"><v>3</v></c></row>', { sheets: [['Shown', 'visible'], ['Secret', 'hidden'], ['Very', 'veryHidden'], ['Plain', '']] }));
    expect(hiding.sheets.map((s) => s.name)).toEqual(['Shown', 'Plain', 'Data & more']);
    expect(await readAll(hiding, 1)).toEqual([['Plain']]);
    expect(await readAll(hiding, 2)).toEqual([['3']]);
  });

  test('an archive whose directory is in ZIP64 records reads as any other', async () => {
    const book = await open(workbook('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="0"><v>7</v></c></row>', { strings: '<si><t>wide</t></si>', zip64: true }));
    expect(book.sheets.map((s) => s.name)).toEqual(['Data & more']);
    expect(await readAll(book)).toEqual([['wide', '7']]);
    const cut = workbook('', { zip64: true });
    // The ZIP64 end record's signature overwritten: the directory cannot be found.
    const damaged = Buffer.from(cut);
    damaged.writeUInt32LE(0, damaged.length - 22 - 20 - 56);
    expect(await openWorkbook(damaged)).toEqual({ error: 'the archive directory is damaged' });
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
