// The sheet reader on small workbooks written here: the first rows come before the sheet is read to
// its end, cell types and layouts read as a sheet shows them, and damaged files are errors.
import { describe, expect, test } from 'vitest';
import { randomInt } from 'node:crypto';
import { xlsx, zip } from '../../../tests/e2e/lib/office-fixtures';
import { addText, columnPx, completeRows, inlineNumber, inlineValue, openWorkbook, readCharts, readSharedStrings, readSheet, readTexts, rowPx, rowTexts, sheetRows, textCount, textStore, type SheetRows, type Workbook } from './sheetReader';
import type { CellLook } from './sheetMessages';
import { packedBlocks } from './sheetStores';

const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

async function open(bytes: Uint8Array): Promise<Workbook> {
  const book = await openWorkbook(bytes);
  if ('error' in book) throw new Error(book.error);
  return book;
}

// Reads the shared strings and sheet `index` to the end; answers the rows or the error.
async function readSheetWhole(book: Workbook, index = 0): Promise<{ error: string } | { texts: string[][]; aligns: string[]; looks: (Record<number, CellLook> | null)[]; rows: SheetRows }> {
  const strings = textStore();
  const s = await readSharedStrings(book, strings).step(Infinity);
  if (s !== 'done') return typeof s === 'string' ? { error: s } : s;
  const rows = sheetRows();
  const r = await readSheet(book, index, rows).step(Infinity);
  if (r !== 'done') return typeof r === 'string' ? { error: r } : r;
  const aligns: string[] = [];
  const looks: (Record<number, CellLook> | null)[] = [];
  return { texts: rowTexts(rows, strings, 0, rows.rows, aligns, looks), aligns, looks, rows };
}

async function readAll(book: Workbook, index = 0) {
  const read = await readSheetWhole(book, index);
  return 'texts' in read ? read.texts : read;
}

// A workbook from its parts' XML, with styles and shared strings of its own; `sheets` adds sheets
// by name (with a state, as the workbook lists them) before the one sheet of `sheet`; `parts` adds
// parts of the archive as named.
function workbook(sheet: string, { strings = '', styles = '', workbookPr = '', sheetPart = '', sheets = [] as [string, string][], zip64 = false, parts = {} as Record<string, string> } = {}): Uint8Array {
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
    ...parts,
  }, { zip64 });
}

describe('the sheet reader', () => {
  test('names the sheets and gives the first rows of a large sheet before reading it to the end', async () => {
    const n = 60_000;
    // Figures of up to seven digits, which a column of the default width shows whole.
    const long = Array.from({ length: n }, (_, i) => [`Row ${i + 1}`, randomInt(10_000_000), randomInt(10_000_000)]);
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
      // Exponents in threes keep the digit before the point for zero too.
      ['##0.0E+0', '0', '0.0E+0', 'r'],
      ['##0.0E+0', '12345', '12.3E+3', 'r'],
      // A negative in a section of its own reads as that section writes it, without a second sign.
      ['[>0][BLUE]\\+0;[=0][GREEN]0;[MAGENTA]\\(0\\)', '-3', '(3)', 'r'],
      ['[>0][BLUE]\\+0;[=0][GREEN]0;[MAGENTA]\\(0\\)', '5', '+5', 'r'],
      ['[>0][BLUE]\\+0;[=0][GREEN]0;[MAGENTA]\\(0\\)', '0', '0', 'r'],
      ['[<0]"owed "0;"paid "0', '-7', 'owed 7', 'r'],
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

  test('cells keep the looks of their fonts, of their formats\' colours, of their wrapping and of the parts of their text', async () => {
    const strings = '<si><t xml:space="preserve">two\nlines</t></si>' +
      '<si><r><t xml:space="preserve">plain </t></r><r><rPr><b/><color rgb="FFC00000"/><sz val="11"/></rPr><t>loud</t></r></si>' +
      '<si><r><rPr><rFont val="Calibri"/><sz val="11"/></rPr><t>same </t></r><r><rPr><color rgb="FF000000"/></rPr><t>look</t></r></si>';
    const styles = '<numFmts><numFmt numFmtId="164" formatCode="#,##0;[RED]\\-#,##0"/><numFmt numFmtId="165" formatCode="[&gt;0][BLUE]\\+0;[=0][GREEN]0;[MAGENTA]\\(0\\)"/></numFmts>' +
      '<fonts><font><sz val="11"/><name val="Calibri"/></font><font><b/><color rgb="FFC00000"/></font><font><i/><u/><strike/></font><font><b val="0"/><u val="none"/><color rgb="FF000000"/></font></fonts>' +
      '<cellXfs><xf/><xf fontId="1"/><xf fontId="2"><alignment wrapText="1" vertical="top"/></xf><xf numFmtId="164"/><xf fontId="3"/>' +
      '<xf numFmtId="164" fontId="1"><alignment vertical="center"/></xf><xf numFmtId="165"/><xf><alignment vertical="bottom" wrapText="0"/></xf></cellXfs>';
    const inline = (t: string) => `t="inlineStr"><is>${t}</is>`;
    const sheet =
      `<row r="1"><c r="A1" s="1" ${inline('<t>Heading</t>')}</c><c r="B1" s="2" t="s"><v>0</v></c><c r="C1" s="4"><v>7</v></c><c r="D1" t="s"><v>1</v></c></row>` +
      '<row r="2"><c r="A2" s="3"><v>-1234.5</v></c><c r="B2" s="3"><v>5</v></c><c r="C2" s="5"><v>3</v></c><c r="D2" s="5"><v>-3</v></c></row>' +
      `<row r="3"><c r="A3" ${inline('<r><t>a</t></r><r><rPr><i/></rPr><t>b</t></r><rPh><r><rPr><b/></rPr><t>guide</t></r></rPh>')}</c><c r="B3" t="s"><v>2</v></c><c r="C3" s="7"><v>1</v></c></row>` +
      '<row r="4"><c r="A4" s="6"><v>5</v></c><c r="B4" s="6"><v>0</v></c><c r="C4" s="6"><v>-2</v></c></row>';
    const read = await readSheetWhole(await open(workbook(sheet, { strings, styles })));
    if (!('texts' in read)) throw new Error(read.error);
    expect(read.texts).toEqual([['Heading', 'two\nlines', '7', 'plain loud'], ['-1,235', '5', '3', '-3'], ['ab', 'same look', '1'], ['+5', '0', '(2)']]);
    expect(read.looks).toEqual([
      { 0: { bold: true, color: '#C00000' }, 1: { italic: true, underline: true, strike: true, wrap: true, vertical: 'top' }, 3: { runs: [{ text: 'plain ' }, { text: 'loud', bold: true, color: '#C00000' }] } },
      // The format's colour is drawn over the font's.
      { 0: { color: '#FF0000' }, 2: { bold: true, color: '#C00000', vertical: 'center' }, 3: { bold: true, color: '#FF0000', vertical: 'center' } },
      { 0: { runs: [{ text: 'a' }, { text: 'b', italic: true }] } },
      { 0: { color: '#0000FF' }, 1: { color: '#00FF00' }, 2: { color: '#FF00FF' } },
    ]);
  });

  test('rows keep the heights the sheet gives them, hidden rows none, and a frozen pane its rows and columns', async () => {
    const rowsOf = (attrs: string[]) => attrs.map((a, i) => `<row r="${i + 1}" ${a}><c r="A${i + 1}"><v>${i}</v></c></row>`).join('');
    const part = (head: string, attrs: string[]) => `<worksheet xmlns="${MAIN}">${head}<sheetData>${rowsOf(attrs)}</sheetData></worksheet>`;
    const pane = (attrs: string) => `<sheetViews><sheetView workbookViewId="0"><pane ${attrs}/><selection pane="bottomRight"/></sheetView></sheetViews>`;
    const cases: [string, string, { rowPx: number; heights: number[]; frozen: [number, number] }][] = [
      ['heights of their own, one hidden', part(`${pane('xSplit="1" ySplit="2" topLeftCell="B3" activePane="bottomRight" state="frozen"')}<sheetFormatPr defaultRowHeight="15"/>`,
        ['ht="30" customHeight="1"', '', 'hidden="1"', 'ht="10" customHeight="1"', 'ht="44.25" customHeight="1"']),
        { rowPx: 25, heights: [0, 40, 2, 0, 4, 59], frozen: [2, 1] }],
      ['rows hidden unless said otherwise', part('<sheetFormatPr defaultRowHeight="15" zeroHeight="1"/>', ['ht="20" customHeight="1"', 'hidden="1"', '']),
        { rowPx: 0, heights: [0, 27], frozen: [0, 0] }],
      ['a taller default, a pane only split', part(`${pane('ySplit="1200" topLeftCell="A4" state="split"')}<sheetFormatPr defaultRowHeight="24"/>`, ['', 'ht="15"']),
        { rowPx: 32, heights: [1, 25], frozen: [0, 0] }],
      ['frozen rows alone', part(pane('ySplit="3" topLeftCell="A4" state="frozen"'), ['']), { rowPx: 25, heights: [], frozen: [3, 0] }],
    ];
    for (const [name, sheetPart, want] of cases) {
      const read = await readSheetWhole(await open(workbook('', { sheetPart })));
      if (!('texts' in read)) throw new Error(read.error);
      const { rowPx: px, heights, frozen } = read.rows;
      expect({ rowPx: px, heights, frozen }, name).toEqual(want);
    }
    expect([0, 15, 30, 44.25, 409].map(rowPx)).toEqual([0, 25, 40, 59, 545]);
  });

  test('charts come from the sheet\'s drawing with their anchors and the figures their parts keep', async () => {
    const C = 'http://schemas.openxmlformats.org/drawingml/2006/chart';
    const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
    const XDR = 'http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing';
    const rels = (items: [string, string, string][]) => `<Relationships>${items.map(([id, type, target]) => `<Relationship Id="${id}" Type="${REL}/${type}" Target="${target}"/>`).join('')}</Relationships>`;
    const strs = (ref: string, texts: string[]) => `<c:strRef><c:f>${ref}</c:f><c:strCache><c:ptCount val="${texts.length}"/>${texts.map((t, i) => `<c:pt idx="${i}"><c:v>${t}</c:v></c:pt>`).join('')}</c:strCache></c:strRef>`;
    const nums = (values: (number | null)[]) => `<c:numRef><c:f>Data!B2:B4</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val="${values.length}"/>${values.map((v, i) => (v === null ? '' : `<c:pt idx="${i}"><c:v>${v}</c:v></c:pt>`)).join('')}</c:numCache></c:numRef>`;
    const series = (name: string, values: (number | null)[], colour = '') =>
      `<c:ser><c:idx val="0"/><c:tx>${strs('Data!B1', [name])}</c:tx>${colour ? `<c:spPr><a:solidFill><a:srgbClr val="${colour}"/></a:solidFill></c:spPr>` : ''}` +
      `<c:cat>${strs('Data!A2:A4', ['Q1', 'Q2', 'Q3'])}</c:cat><c:val>${nums(values)}</c:val></c:ser>`;
    const chart = (plot: string, title = '') => `<c:chartSpace xmlns:c="${C}" xmlns:a="${A}"><c:chart>${title}<c:plotArea><c:layout/>${plot}<c:catAx/></c:plotArea></c:chart></c:chartSpace>`;
    const anchor = (kind: string, place: string, id: string) => `<xdr:${kind}>${place}<xdr:graphicFrame><a:graphic><a:graphicData><c:chart xmlns:c="${C}" r:id="${id}"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:${kind}>`;
    const at = (name: string, col: number, colOff: number, row: number, rowOff: number) => `<xdr:${name}><xdr:col>${col}</xdr:col><xdr:colOff>${colOff * 9525}</xdr:colOff><xdr:row>${row}</xdr:row><xdr:rowOff>${rowOff * 9525}</xdr:rowOff></xdr:${name}>`;
    const drawing = `<xdr:wsDr xmlns:xdr="${XDR}" xmlns:a="${A}" xmlns:r="${REL}">` +
      anchor('twoCellAnchor', at('from', 3, 10, 1, 5) + at('to', 9, 0, 16, 12), 'rId1') +
      anchor('oneCellAnchor', `${at('from', 0, 0, 20, 0)}<xdr:ext cx="${300 * 9525}" cy="${200 * 9525}"/>`, 'rId2') +
      anchor('twoCellAnchor', at('from', 0, 0, 30, 0) + at('to', 4, 0, 40, 0), 'rId3') +
      `<xdr:twoCellAnchor>${at('from', 0, 0, 0, 0)}${at('to', 1, 0, 1, 0)}<xdr:sp/><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>`;
    const title = '<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales </a:t></a:r><a:r><a:t>by quarter</a:t></a:r></a:p></c:rich></c:tx></c:title>';
    const parts = {
      'xl/worksheets/_rels/data0.xml.rels': rels([['rId1', 'drawing', '../drawings/drawing1.xml']]),
      'xl/drawings/drawing1.xml': drawing,
      'xl/drawings/_rels/drawing1.xml.rels': rels([['rId1', 'chart', '../charts/chart1.xml'], ['rId2', 'chart', '../charts/chart2.xml'], ['rId3', 'chart', '../charts/chart3.xml']]),
      'xl/charts/chart1.xml': chart(`<c:barChart><c:barDir val="bar"/>${series('North', [10, null, 30], '4472C4')}${series('South', [5, 6, 7])}</c:barChart>`, title),
      // A title the chart names by its one series.
      'xl/charts/chart2.xml': chart(`<c:pieChart>${series('Share', [1, 2, 3])}</c:pieChart>`, '<c:title><c:overlay val="0"/></c:title>'),
      // A plot this reader does not draw.
      'xl/charts/chart3.xml': chart(`<c:surfaceChart>${series('Height', [1, 2, 3])}</c:surfaceChart>`),
    };
    const book = await open(workbook('<row r="1"><c r="A1"><v>1</v></c></row>', { parts }));
    expect((await readCharts(book, 0)).charts).toEqual([
      { from: [3, 10, 1, 5], to: [9, 0, 16, 12], size: null, kind: 'bar', title: 'Sales by quarter', categories: ['Q1', 'Q2', 'Q3'],
        series: [{ name: 'North', values: [10, null, 30], color: '#4472C4' }, { name: 'South', values: [5, 6, 7], color: null }] },
      { from: [0, 0, 20, 0], to: null, size: [300, 200], kind: 'pie', title: 'Share', categories: ['Q1', 'Q2', 'Q3'], series: [{ name: 'Share', values: [1, 2, 3], color: null }] },
    ]);

    // A sheet that is a chart alone: no rows, one chart at its place.
    const alone = await open(workbook('', {
      sheetPart: `<chartsheet xmlns="${MAIN}" xmlns:r="${REL}"><sheetViews><sheetView workbookViewId="0"/></sheetViews><drawing r:id="rId1"/></chartsheet>`,
      parts: { ...parts, 'xl/drawings/drawing1.xml': `<xdr:wsDr xmlns:xdr="${XDR}" xmlns:a="${A}" xmlns:r="${REL}">${anchor('absoluteAnchor', `<xdr:pos x="0" y="0"/><xdr:ext cx="${800 * 9525}" cy="${500 * 9525}"/>`, 'rId2')}</xdr:wsDr>` },
    }));
    const read = await readSheetWhole(alone);
    if (!('texts' in read)) throw new Error(read.error);
    expect(read.texts).toEqual([]);
    expect((await readCharts(alone, 0)).charts.map(({ from, to, size, kind }) => ({ from, to, size, kind }))).toEqual([{ from: [0, 0, 0, 0], to: null, size: [800, 500], kind: 'pie' }]);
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

  test('rows land at their numbers, and a sheet that writes every row from its first writes none of their numbers down', async () => {
    // The rows written, and whether their numbers must be kept one by one.
    const cases: [string, number[], boolean][] = [
      ['every row from the first', [1, 2, 3, 4], false],
      ['every row from the third', [3, 4, 5], false],
      ['a gap after the first', [1, 3, 4], true],
      ['a gap near the end', [2, 3, 4, 9], true],
    ];
    for (const [name, numbers, written] of cases) {
      const sheet = numbers.map((r) => `<row r="${r}"><c r="A${r}" t="inlineStr"><is><t>row ${r}</t></is></c></row>`).join('');
      const read = await readSheetWhole(await open(workbook(sheet)));
      if (!('texts' in read)) throw new Error(read.error);
      const shown = Array.from({ length: numbers[numbers.length - 1] }, (_, i) => (numbers.includes(i + 1) ? [`row ${i + 1}`] : []));
      expect([name, read.texts], name).toEqual([name, shown]);
      expect([name, read.rows.rowNumbers.written !== null], name).toEqual([name, written]);
    }
  });

  test('numbers whole or in hundredths are kept in their cells, not as texts, and read back as the file writes them', async () => {
    // The file's text, whether it is kept in the cell, and the text shown in General.
    const cases: [string, boolean, string][] = [
      ['46023', true, '46023'], ['0', true, '0'], ['-7', true, '-7'], ['007', true, '7'], ['123.45', true, '123.45'], ['-0.5', true, '-0.5'],
      ['1.50', true, '1.5'], ['268435455', true, '268435455'], ['2684354.55', true, '2684354.55'], ['268435456', false, '268435456'],
      ['-0', false, '0'], ['-0.00', false, '0'], ['0.30000000000000004', false, '0.3'], ['1E-3', false, '0.001'], ['12.345', false, '12.345'],
      ['.5', false, '0.5'], ['1e5', false, '100000'],
    ];
    for (const [text, kept] of cases) {
      const slot = inlineNumber(text);
      expect([text, slot >= 0], text).toEqual([text, kept]);
      if (kept) expect(Object.is(inlineValue(slot), Number(text)), text).toBe(true);
    }
    const sheet = `<row r="1">${cases.map(([text], i) => `<c r="${String.fromCharCode(65 + i)}1"><v>${text}</v></c>`).join('')}</row>`;
    // In columns wide enough for every figure.
    const sheetPart = `<worksheet xmlns="${MAIN}"><cols><col min="1" max="${cases.length}" width="20"/></cols><sheetData>${sheet}</sheetData></worksheet>`;
    const read = await readSheetWhole(await open(workbook(sheet, { styles: '<cellXfs><xf numFmtId="0"/></cellXfs>', sheetPart })));
    if (!('texts' in read)) throw new Error(read.error);
    expect(read.texts).toEqual([cases.map(([, , shown]) => shown)]);
    expect(textCount(read.rows.texts)).toBe(cases.filter(([, kept]) => !kept).length);
  });

  test('a number in General shows as many digits as its column has room for', async () => {
    // Columns of 4, 8.43 (the default), 11 and 20 digits, each holding the same figures.
    const widths = [4, 8.43, 11, 20];
    const figures = [43982.5732638889, 3.14159265358979, 123456789012, -2.5e-7];
    const cols = widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${w}"/>`).join('');
    const sheet = figures.map((v, r) => `<row r="${r + 1}">${widths.map((_, c) => `<c r="${String.fromCharCode(65 + c)}${r + 1}"><v>${v}</v></c>`).join('')}</row>`).join('');
    const sheetPart = `<worksheet xmlns="${MAIN}"><cols>${cols}</cols><sheetData>${sheet}</sheetData></worksheet>`;
    const read = await readSheetWhole(await open(workbook('', { sheetPart })));
    if (!('texts' in read)) throw new Error(read.error);
    expect(read.texts).toEqual([
      ['###', '43982.57', '43982.5733', '43982.5732638889'],
      ['3.1', '3.141593', '3.14159265', '3.14159265358979'],
      ['###', '1.2E+11', '1.2346E+11', '123456789012'],
      ['###', '-2.5E-07', '-0.00000025', '-0.00000025'],
    ]);
    // A figure cut to its column keeps its whole value beside it, for the line above the sheet.
    expect(read.looks.map((row) => widths.map((_, c) => row?.[c]?.whole ?? null))).toEqual([
      ['43982.5732638889', '43982.5732638889', '43982.5732638889', null],
      ['3.14159265358979', '3.14159265358979', '3.14159265358979', null],
      ['123456789012', '123456789012', '123456789012', null],
      ['-0.00000025', '-0.00000025', null, null],
    ]);
  });

  test('texts come back whole across the packed blocks of a store, and a text past the limit of a cell is cut there', () => {
    const store = textStore();
    const texts = Array.from({ length: 3_000 }, (_, i) => (i % 3 === 0 ? '' : `${i} 表格 ${'x'.repeat(i % 1_500)}`));
    // Cut after the limit, and inside a character of two UTF-16 units.
    texts.push('y'.repeat(40_000), `${'y'.repeat(32_766)}😀`, `${'表'.repeat(32_760)}😀😀😀😀`);
    texts.forEach((t) => addText(store, t));
    expect(packedBlocks(store)).toBeGreaterThan(1);
    expect(textCount(store)).toBe(texts.length);
    const read = readTexts(store, texts.keys());
    const kept = (t: string) => new TextDecoder().decode(new TextEncoder().encode(t.slice(0, 32_767)));
    expect(texts.filter((t, i) => read.get(i) !== kept(t))).toEqual([]);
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
