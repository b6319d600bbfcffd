// A workbook read for showing: its sheet names, its shared strings and one sheet's rows, each read in
// steps that end at a deadline so the reader can answer the table between them. Values are kept as
// the texts they show (a number in its cell's format), packed into byte stores rather than one
// string per cell.
import { format, getFormatFromId, isDateFormat, isValidFormat } from 'numfmt';
import { LAID_COLUMNS } from './sheetMessages';
import { partName, partText, readPartTable, type PartTable } from './zipParts';
import { attribute, xmlScanner, type Tag, type XmlHandler } from './xmlScan';

// The stores grow by whole chunks and never copy themselves: a grown copy would leave its former
// self behind until a full collection.
const ITEMS = 1 << 16;
const CHUNK_BYTES = 1 << 20;
// A cell holds at most this many characters in a sheet; longer texts are cut there.
const MAX_TEXT = 32_767;
// Text a store keeps at most (512 MiB); a part with more is read no further.
const MAX_TEXT_CHUNKS = 512;

export interface Column<T extends Uint16Array | Uint32Array | Int32Array> {
  chunks: T[];
  count: number;
  make: (n: number) => T;
}

const column = <T extends Uint16Array | Uint32Array | Int32Array>(make: (n: number) => T): Column<T> => ({ chunks: [], count: 0, make });

function put<T extends Uint16Array | Uint32Array | Int32Array>(c: Column<T>, value: number): void {
  const i = c.count & (ITEMS - 1);
  if (i === 0) c.chunks.push(c.make(ITEMS));
  c.chunks[c.count >>> 16][i] = value;
  c.count++;
}

export const at = <T extends Uint16Array | Uint32Array | Int32Array>(c: Column<T>, i: number): number => c.chunks[i >>> 16][i & (ITEMS - 1)];

// UTF-8 texts end to end in chunks; a text never spans two. `ends` holds where each text ends, as
// chunk × CHUNK_BYTES + offset.
export interface TextStore {
  chunks: Uint8Array[];
  used: number;
  ends: Column<Uint32Array>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function textStore(): TextStore {
  return { chunks: [], used: CHUNK_BYTES, ends: column((n) => new Uint32Array(n)) };
}

export const textCount = (store: TextStore) => store.ends.count;

export function addText(store: TextStore, text: string): number {
  const t = text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) : text;
  if (store.used + t.length * 3 >= CHUNK_BYTES) {
    store.chunks.push(new Uint8Array(CHUNK_BYTES));
    store.used = 0;
  }
  const chunk = store.chunks.length - 1;
  store.used += encoder.encodeInto(t, store.chunks[chunk].subarray(store.used)).written;
  put(store.ends, chunk * CHUNK_BYTES + store.used);
  return store.ends.count - 1;
}

export function textAt(store: TextStore, index: number): string {
  if (index < 0 || index >= store.ends.count) return '';
  const end = at(store.ends, index);
  const chunk = Math.floor(end / CHUNK_BYTES);
  const before = index > 0 ? at(store.ends, index - 1) : 0;
  const start = Math.floor(before / CHUNK_BYTES) === chunk ? before % CHUNK_BYTES : 0;
  return decoder.decode(store.chunks[chunk].subarray(start, end % CHUNK_BYTES));
}

// Where a cell's text sits in its cell: as the file says, or, for "general", numbers and dates to
// the right, truth values and errors in the middle and text to the left.
const LEFT = 0;
const RIGHT = 1;
const CENTER = 2;
const GENERAL = -1;

export interface CellStyle {
  code: string;
  date: boolean;
  align: number;
  // Texts of the values last shown in this format: dates, counts and codes repeat down a column.
  seen?: Map<number, string>;
}

export interface Workbook {
  bytes: Uint8Array;
  parts: PartTable;
  // The sheets a reader sees: hidden ones are left out.
  sheets: { name: string; part: string | null }[];
  stringsPart: string | null;
  // By cell style index (a cell's `s`).
  styles: CellStyle[];
  date1904: boolean;
  // The width in whole pixels of a digit of the workbook's normal font, the unit of its column widths.
  digitPx: number;
}

export type Step = 'more' | 'done' | { error: string };

export interface PartRead {
  step(until: number): Promise<Step>;
}

// Feeds a part to a handler until the deadline passes, the part ends, or the handler has all it needs.
function readPart(book: Pick<Workbook, 'bytes' | 'parts'>, name: string, handler: XmlHandler, enough = () => false): PartRead {
  const part = book.parts.get(name);
  const text = part ? partText(book.bytes, part) : { error: `the workbook has no part ${name}` };
  const scanner = xmlScanner(handler);
  let finished: Step | null = null;
  return {
    async step(until) {
      if (finished) return finished;
      if ('error' in text) return (finished = text);
      do {
        const piece = await text.next();
        if (piece === null) return (finished = scanner.end() ? 'done' : { error: `the part ${name} is cut short` });
        if (typeof piece !== 'string') return (finished = piece);
        scanner.push(piece);
        if (enough()) return (finished = 'done');
      } while (performance.now() < until);
      return 'more';
    },
  };
}

async function readWhole(book: Pick<Workbook, 'bytes' | 'parts'>, name: string, handler: XmlHandler): Promise<string | null> {
  const result = await readPart(book, name, handler).step(Number.POSITIVE_INFINITY);
  return typeof result === 'string' ? null : result.error;
}

const tags = (onOpen: (name: string, tag: Tag, selfClosing: boolean) => void, onClose: (name: string) => void = () => {}): XmlHandler => ({
  open: onOpen,
  close: onClose,
  text: () => {},
});

async function relationships(book: Pick<Workbook, 'bytes' | 'parts'>, of: string): Promise<Map<string, { type: string; target: string }>> {
  const slash = of.lastIndexOf('/');
  const relsName = `${of.slice(0, slash + 1)}_rels/${of.slice(slash + 1)}.rels`;
  const rels = new Map<string, { type: string; target: string }>();
  if (!book.parts.has(relsName)) return rels;
  await readWhole(book, relsName, tags((name, tag) => {
    if (name !== 'Relationship') return;
    const id = attribute(tag, 'Id');
    const target = attribute(tag, 'Target');
    if (id && target && attribute(tag, 'TargetMode') !== 'External') rels.set(id, { type: attribute(tag, 'Type') ?? '', target: partName(of, target) });
  }));
  return rels;
}

// Built-in formats have ids up to 81; the library answers other ids with codes of its own.
const LAST_BUILT_IN = 81;

function formatCode(id: number, custom: Map<number, string>): string {
  const code = custom.get(id) ?? (id >= 0 && id <= LAST_BUILT_IN ? getFormatFromId(id) : 'General');
  return code && isValidFormat(code) ? code : 'General';
}

const ALIGNS: Record<string, number> = { left: LEFT, right: RIGHT, center: CENTER, centerContinuous: CENTER, justify: LEFT, fill: LEFT, distributed: LEFT };

// A digit's advance as a share of the font size, for fonts sheets are often written in; others
// count as 0.55.
const DIGIT_SHARE: Record<string, number> = {
  calibri: 0.5068,
  carlito: 0.5068,
  arial: 0.5562,
  'liberation sans': 0.5562,
  helvetica: 0.5562,
  'dejavu sans': 0.6362,
  'times new roman': 0.5,
  'liberation serif': 0.5,
  cambria: 0.5557,
  'segoe ui': 0.5586,
  simsun: 0.5,
  宋体: 0.5,
};

// In whole pixels, as widths are counted.
export function digitWidth(font: string, points: number): number {
  const px = ((Number.isFinite(points) && points > 0 ? points : 11) * 96) / 72;
  return Math.max(1, Math.round(px * (DIGIT_SHARE[font.trim().toLowerCase()] ?? 0.55)));
}

async function readStyles(book: Pick<Workbook, 'bytes' | 'parts'>, name: string | undefined): Promise<{ styles: CellStyle[]; digitPx: number }> {
  const styles: CellStyle[] = [];
  // Without a style sheet: 11-point Calibri, as a new workbook has.
  let digitPx = digitWidth('Calibri', 11);
  if (!name) return { styles, digitPx };
  const custom = new Map<number, string>();
  const formats: number[] = [];
  let inCellFormats = false;
  let inXf = false;
  let fonts = 0;
  let inFirstFont = false;
  let font = { name: 'Calibri', size: 11 };
  await readWhole(book, name, tags(
    (element, tag, selfClosing) => {
      if (element === 'numFmt') custom.set(Number(attribute(tag, 'numFmtId')), attribute(tag, 'formatCode') ?? '');
      else if (element === 'cellXfs') inCellFormats = true;
      else if (element === 'xf' && inCellFormats) {
        formats.push(Number(attribute(tag, 'numFmtId') ?? 0));
        styles.push({ code: 'General', date: false, align: GENERAL });
        inXf = !selfClosing;
      } else if (element === 'alignment' && inXf) styles[styles.length - 1].align = ALIGNS[attribute(tag, 'horizontal') ?? ''] ?? GENERAL;
      else if (element === 'font') {
        inFirstFont = fonts++ === 0 && !selfClosing;
      } else if (inFirstFont && element === 'sz') font.size = Number(attribute(tag, 'val'));
      else if (inFirstFont && element === 'name') font.name = attribute(tag, 'val') ?? font.name;
    },
    (element) => {
      if (element === 'cellXfs') inCellFormats = false;
      else if (element === 'xf') inXf = false;
      else if (element === 'font') inFirstFont = false;
    },
  ));
  const codes = new Map<number, { code: string; date: boolean }>();
  formats.forEach((id, i) => {
    let known = codes.get(id);
    if (!known) {
      const code = formatCode(id, custom);
      codes.set(id, (known = { code, date: isDateFormat(code) }));
    }
    styles[i].code = known.code;
    styles[i].date = known.date;
  });
  digitPx = digitWidth(font.name, font.size);
  return { styles, digitPx };
}

export async function openWorkbook(data: ArrayBuffer | Uint8Array): Promise<Workbook | { error: string }> {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  const parts = readPartTable(bytes);
  if ('error' in parts) return parts;
  const book = { bytes, parts };
  let main = 'xl/workbook.xml';
  for (const rel of await relationships(book, '')) if (rel[1].type.endsWith('/officeDocument')) main = rel[1].target;
  if (!parts.has(main)) return { error: 'the file is not a workbook' };
  const rels = await relationships(book, main);
  const sheets: (Workbook['sheets'][number] & { hidden: boolean })[] = [];
  let date1904 = false;
  const failed = await readWhole(book, main, tags((name, tag) => {
    if (name === 'sheet') {
      const id = attribute(tag, 'r:id') ?? attribute(tag, 'id');
      const state = attribute(tag, 'state');
      sheets.push({ name: attribute(tag, 'name') ?? '', part: (id && rels.get(id)?.target) || null, hidden: state === 'hidden' || state === 'veryHidden' });
    } else if (name === 'workbookPr') date1904 = ['1', 'true'].includes(attribute(tag, 'date1904') ?? '');
  }));
  if (failed) return { error: failed };
  const byType = (suffix: string) => [...rels.values()].find((r) => r.type.endsWith(suffix) && parts.has(r.target))?.target;
  // A workbook must show a sheet; one that hides them all shows them all.
  const shown = sheets.some((s) => !s.hidden) ? sheets.filter((s) => !s.hidden) : sheets;
  const { styles, digitPx } = await readStyles(book, byType('/styles'));
  return { bytes, parts, sheets: shown.map(({ name, part }) => ({ name, part })), stringsPart: byType('/sharedStrings') ?? null, styles, date1904, digitPx };
}

// The shared strings, in order; a string's text is its runs' text, without phonetic guides.
export function readSharedStrings(book: Workbook, strings: TextStore): PartRead {
  if (!book.stringsPart) return { step: async () => 'done' };
  let text = '';
  let inText = false;
  let phonetic = false;
  const handler: XmlHandler = {
    open(name, _tag, selfClosing) {
      if (selfClosing) {
        if (name === 'si') addText(strings, '');
        return;
      }
      if (name === 'si') text = '';
      else if (name === 'rPh') phonetic = true;
      else if (name === 't' && !phonetic) inText = true;
    },
    close(name) {
      if (name === 't') inText = false;
      else if (name === 'rPh') phonetic = false;
      else if (name === 'si') addText(strings, text);
    },
    text(piece) {
      if (inText) text += piece;
    },
  };
  return readPart(book, book.stringsPart, handler, () => strings.chunks.length >= MAX_TEXT_CHUNKS);
}

// A sheet's cells row by row: for cell k of the sheet, its column (with its alignment in the top two
// bits), its text (a shared string's index, or ~i for text i of `texts`) and, for a number, its
// style: a number is kept as the file writes it and formatted only when its row is asked for, so
// reading a sheet through formats nothing. Rows are kept in sheet order, gaps left out.
export interface SheetRows {
  rowNumbers: Column<Uint32Array>;
  rowStarts: Column<Uint32Array>;
  cellColumns: Column<Uint16Array>;
  cellTexts: Column<Int32Array>;
  cellStyles: Column<Uint16Array>;
  texts: TextStore;
  styles: CellStyle[];
  date1904: boolean;
  // Shared strings the cells read so far refer to.
  sharedNeeded: number;
  // The shown size: the last row with a cell, and the widest row's last column.
  rows: number;
  columns: number;
  // The first LAID_COLUMNS columns' widths in pixels (0 for a hidden one), known once the cells start.
  widths: number[] | null;
  // Merged areas as first row, first column, last row, last column (0-based), known once read.
  merges: number[];
}

export function sheetRows(): SheetRows {
  return {
    rowNumbers: column((n) => new Uint32Array(n)),
    rowStarts: column((n) => new Uint32Array(n)),
    cellColumns: column((n) => new Uint16Array(n)),
    cellTexts: column((n) => new Int32Array(n)),
    cellStyles: column((n) => new Uint16Array(n)),
    texts: textStore(),
    styles: [],
    date1904: false,
    sharedNeeded: 0,
    rows: 0,
    columns: 0,
    widths: null,
    merges: [],
  };
}

// What a sheet can hold; cells past these are not shown.
export const MAX_ROWS = 1_048_576;
export const MAX_COLUMNS = 16_384;
// Eight bytes a cell besides its text; a sheet of more cells shows its first rows only.
export const MAX_CELLS = 12_000_000;

const COLUMN_BITS = 0x3fff;
// The style of a cell whose text is final.
const NO_FORMAT = 0xffff;
export const cellColumn = (packed: number) => packed & COLUMN_BITS;
export const cellAlign = (packed: number) => packed >>> 14;

// A column's width in pixels from its width in digits of the normal font (padding included).
export function columnPx(width: number, digitPx: number): number {
  return Math.max(0, Math.trunc(((256 * width + Math.trunc(128 / digitPx)) / 256) * digitPx));
}

// Without a width of its own a column is `baseColWidth` digits wide (8 by default) and 5 pixels of
// padding, rounded up to whole 8 pixels.
function defaultPx(defaultWidth: number | null, baseWidth: number | null, digitPx: number): number {
  if (defaultWidth !== null && defaultWidth > 0) return columnPx(defaultWidth, digitPx);
  const base = baseWidth !== null && baseWidth >= 0 ? baseWidth : 8;
  return Math.ceil((base * digitPx + 5) / 8) * 8;
}

const FORMAT_OPTIONS = { throws: false, locale: 'en-US' } as const;
const DAY_MS = 86_400_000;
// Serial day 25569 is 1970-01-01 in the 1900 date system; the 1904 system counts 1462 days fewer.
const EPOCH_SERIAL = 25569;
const DATE_1904 = 1462;

// A number as its format shows it. General integers, the bulk of many sheets, need no formatter.
const SEEN = 4096;
export function formatNumber(style: CellStyle | undefined, n: number, date1904: boolean): string {
  if (!style || style.code === 'General') {
    if (Number.isInteger(n) && Math.abs(n) < 1e11) return String(n);
    if (!style) return format('General', n, FORMAT_OPTIONS);
  }
  const seen = (style.seen ??= new Map());
  let text = seen.get(n);
  if (text === undefined) {
    text = format(style.code, style.date && date1904 ? n + DATE_1904 : n, FORMAT_OPTIONS);
    if (seen.size >= SEEN) seen.clear();
    seen.set(n, text);
  }
  return text;
}

function shown(type: string | null, style: CellStyle | undefined, value: string, date1904: boolean): { text: string; align: number } {
  switch (type) {
    case 'b':
      return { text: value === '1' || value === 'true' ? 'TRUE' : 'FALSE', align: CENTER };
    case 'e':
      return { text: value, align: CENTER };
    case 'd': {
      const ms = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(value) || !value.includes('T') ? value : `${value}Z`);
      if (Number.isNaN(ms)) return { text: value, align: LEFT };
      const serial = ms / DAY_MS + EPOCH_SERIAL;
      return { text: format(style?.date ? style.code : 'yyyy-mm-dd hh:mm:ss', serial, FORMAT_OPTIONS), align: RIGHT };
    }
    case 'str':
    case 'inlineStr':
      return { text: value, align: LEFT };
    default: {
      const n = Number(value);
      if (value === '' || !Number.isFinite(n)) return { text: value, align: LEFT };
      return { text: formatNumber(style, n, date1904), align: RIGHT };
    }
  }
}

function columnOf(ref: string): number {
  let column = 0;
  for (let i = 0; i < ref.length; i++) {
    const c = ref.charCodeAt(i) | 32;
    if (c < 97 || c > 122) break;
    column = column * 26 + (c - 96);
  }
  return column - 1;
}

// A cell reference such as "B12" as its 0-based row and column; null when it is not one.
function cellRef(ref: string): [number, number] | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(ref.trim());
  if (!m) return null;
  return [Number(m[2]) - 1, columnOf(m[1])];
}

// Shared strings are kept as their index: a sheet can be read ahead of its strings. The columns'
// widths come before the cells, the merged areas after them.
export function readSheet(book: Workbook, index: number, rows: SheetRows): PartRead {
  const part = book.sheets[index]?.part;
  if (!part) return { step: async () => ({ error: 'the workbook has no such sheet' }) };
  rows.styles = book.styles;
  rows.date1904 = book.date1904;
  let lastRow = 0;
  let column = -1;
  let type: string | null = null;
  let style = 0;
  let value = '';
  // 'v' or 't' (inline text) while a cell's value is being read.
  let reading: 'v' | 't' | null = null;
  let inline = false;
  let phonetic = false;
  let inCell = false;
  let inData = false;
  let ended = false;
  let defaultWidth: number | null = null;
  let baseWidth: number | null = null;
  const cols: [number, number, number][] = [];
  const lay = () => {
    if (rows.widths) return;
    const fallback = defaultPx(defaultWidth, baseWidth, book.digitPx);
    const widths = new Array<number>(LAID_COLUMNS).fill(fallback);
    for (const [from, to, px] of cols) for (let c = Math.max(0, from); c <= to && c < LAID_COLUMNS; c++) widths[c] = px;
    rows.widths = widths;
  };
  const full = () => lastRow >= MAX_ROWS || rows.cellTexts.count >= MAX_CELLS || rows.texts.chunks.length >= MAX_TEXT_CHUNKS;
  const number = (tag: Tag, name: string) => {
    const v = attribute(tag, name);
    const n = v === null ? NaN : Number(v);
    return Number.isFinite(n) ? n : null;
  };
  return readPart(
    book,
    part,
    {
      open(name, tag, selfClosing) {
        if (name === 'row' && inData) {
          const r = Number(attribute(tag, 'r'));
          lastRow = Number.isInteger(r) && r > lastRow ? r : lastRow + 1;
          put(rows.rowNumbers, lastRow);
          put(rows.rowStarts, rows.cellTexts.count);
          column = -1;
        } else if (name === 'c' && inData) {
          const ref = attribute(tag, 'r');
          column = ref ? columnOf(ref) : column + 1;
          type = attribute(tag, 't');
          style = Number(attribute(tag, 's') ?? 0);
          value = '';
          inline = false;
          inCell = !selfClosing && rows.rowNumbers.count > 0;
        } else if (name === 'sheetData') {
          lay();
          inData = !selfClosing;
        } else if (name === 'sheetFormatPr') {
          defaultWidth = number(tag, 'defaultColWidth');
          baseWidth = number(tag, 'baseColWidth');
        } else if (name === 'col') {
          const from = number(tag, 'min');
          const to = number(tag, 'max') ?? from;
          const width = number(tag, 'width');
          const hidden = ['1', 'true'].includes(attribute(tag, 'hidden') ?? '');
          if (from !== null && to !== null && (hidden || width !== null)) cols.push([from - 1, to - 1, hidden ? 0 : columnPx(width!, book.digitPx)]);
        } else if (name === 'mergeCell') {
          const [a, b] = (attribute(tag, 'ref') ?? '').split(':');
          const first = cellRef(a ?? '');
          const last = cellRef(b ?? a ?? '');
          if (first && last && (last[0] > first[0] || last[1] > first[1])) rows.merges.push(Math.min(first[0], last[0]), Math.min(first[1], last[1]), Math.max(first[0], last[0]), Math.max(first[1], last[1]));
        } else if (!inCell || selfClosing) return;
        else if (name === 'v') reading = 'v';
        else if (name === 'is') inline = true;
        else if (name === 'rPh') phonetic = true;
        else if (name === 't' && inline && !phonetic) reading = 't';
      },
      close(name) {
        if (name === 'v' || name === 't') reading = null;
        else if (name === 'rPh') phonetic = false;
        else if (name === 'sheetData') inData = false;
        else if (name === 'mergeCells' || name === 'worksheet') {
          lay();
          ended = true;
        } else if (name === 'c' && inCell) {
          inCell = false;
          if (column < 0 || column >= MAX_COLUMNS) return;
          const cellStyle = book.styles[style];
          let text: number;
          let align: number;
          let numberStyle = NO_FORMAT;
          if (type === 's') {
            const i = Number(value);
            if (!Number.isInteger(i) || i < 0 || i > 0x7fffffff) return;
            text = i;
            align = LEFT;
            if (i >= rows.sharedNeeded) rows.sharedNeeded = i + 1;
          } else if (!inline && (type === null || type === 'n') && value !== '' && Number.isFinite(Number(value))) {
            text = ~addText(rows.texts, value);
            align = RIGHT;
            numberStyle = Math.min(style, NO_FORMAT - 1);
          } else {
            const cell = shown(inline ? 'inlineStr' : type, cellStyle, value, book.date1904);
            if (cell.text === '') return;
            text = ~addText(rows.texts, cell.text);
            align = cell.align;
          }
          if (cellStyle && cellStyle.align !== GENERAL) align = cellStyle.align;
          put(rows.cellColumns, column | (align << 14));
          put(rows.cellTexts, text);
          put(rows.cellStyles, numberStyle);
          rows.rows = lastRow;
          if (column + 1 > rows.columns) rows.columns = column + 1;
        }
      },
      text(piece) {
        if (reading) value += piece;
      },
    },
    () => ended || full(),
  );
}

// The first kept row at or after shown row `shown` (0-based).
function keptRow(rows: SheetRows, shown: number): number {
  let lo = 0;
  let hi = rows.rowNumbers.count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (at(rows.rowNumbers, mid) < shown + 1) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Where the cells of kept row `kept` start (the cell count past the last row).
const cellsFrom = (rows: SheetRows, kept: number) => (kept < rows.rowStarts.count ? at(rows.rowStarts, kept) : rows.cellTexts.count);

// How many shared strings shown rows [from, to) need.
export function sharedNeededBy(rows: SheetRows, from: number, to: number): number {
  let need = 0;
  const end = cellsFrom(rows, keptRow(rows, to));
  for (let k = cellsFrom(rows, keptRow(rows, from)); k < end; k++) need = Math.max(need, at(rows.cellTexts, k) + 1);
  return need;
}

// Shown rows [from, to) (0-based) as texts, each row as long as its last cell; with `aligns`, each
// row's cells' alignments go there as one letter a cell (l, r or c).
export function rowTexts(rows: SheetRows, strings: TextStore, from: number, to: number, aligns?: string[]): string[][] {
  const out: string[][] = [];
  let kept = keptRow(rows, from);
  for (let shown = from; shown < to && shown < rows.rows; shown++) {
    const row: string[] = [];
    const letters: string[] = [];
    if (kept < rows.rowNumbers.count && at(rows.rowNumbers, kept) === shown + 1) {
      const end = cellsFrom(rows, kept + 1);
      for (let k = cellsFrom(rows, kept); k < end; k++) {
        const packed = at(rows.cellColumns, k);
        const column = cellColumn(packed);
        while (row.length < column) row.push('');
        const t = at(rows.cellTexts, k);
        const style = at(rows.cellStyles, k);
        if (t >= 0) row[column] = textAt(strings, t);
        else if (style === NO_FORMAT) row[column] = textAt(rows.texts, ~t);
        else row[column] = formatNumber(rows.styles[style], Number(textAt(rows.texts, ~t)), rows.date1904);
        if (aligns) {
          while (letters.length < column) letters.push('l');
          letters[column] = 'lrc'[cellAlign(packed)];
        }
      }
      kept++;
    }
    out.push(row);
    aligns?.push(letters.join(''));
  }
  return out;
}

// Rows that can be shown while the sheet is still being read: those before the row being read.
export function completeRows(rows: SheetRows, done: boolean): number {
  const n = rows.rowNumbers.count;
  if (done || n === 0) return rows.rows;
  return Math.min(rows.rows, at(rows.rowNumbers, n - 1) - 1);
}
