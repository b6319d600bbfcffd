// A workbook read for showing: its sheet names, its shared strings and one sheet's rows, each read in
// steps that end at a deadline so the reader can answer the table between them. Values are kept as
// the texts they show, packed into byte stores rather than one string per cell.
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

export interface Workbook {
  bytes: Uint8Array;
  parts: PartTable;
  sheets: { name: string; part: string | null }[];
  stringsPart: string | null;
  dateStyles: boolean[];
  date1904: boolean;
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

const tags = (onOpen: (name: string, tag: Tag) => void, onClose: (name: string) => void = () => {}): XmlHandler => ({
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

// Number formats that show a date or a time.
const DATE_FORMAT_IDS = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 45, 46, 47, 50, 51, 52, 53, 54, 55, 56, 57, 58]);
const isDateFormat = (code: string) => /[dmyhs]/i.test(code.replace(/"[^"]*"|\[[^\]]*\]|\\./g, ''));

async function dateStyles(book: Pick<Workbook, 'bytes' | 'parts'>, name: string | undefined): Promise<boolean[]> {
  const styles: boolean[] = [];
  if (!name) return styles;
  const custom = new Map<number, boolean>();
  let inCellFormats = false;
  await readWhole(book, name, tags(
    (element, tag) => {
      if (element === 'numFmt') custom.set(Number(attribute(tag, 'numFmtId')), isDateFormat(attribute(tag, 'formatCode') ?? ''));
      else if (element === 'cellXfs') inCellFormats = true;
      else if (element === 'xf' && inCellFormats) {
        const id = Number(attribute(tag, 'numFmtId') ?? 0);
        styles.push(custom.get(id) ?? DATE_FORMAT_IDS.has(id));
      }
    },
    (element) => {
      if (element === 'cellXfs') inCellFormats = false;
    },
  ));
  return styles;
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
  const sheets: Workbook['sheets'] = [];
  let date1904 = false;
  const failed = await readWhole(book, main, tags((name, tag) => {
    if (name === 'sheet') {
      const id = attribute(tag, 'r:id') ?? attribute(tag, 'id');
      sheets.push({ name: attribute(tag, 'name') ?? '', part: (id && rels.get(id)?.target) || null });
    } else if (name === 'workbookPr') date1904 = ['1', 'true'].includes(attribute(tag, 'date1904') ?? '');
  }));
  if (failed) return { error: failed };
  const byType = (suffix: string) => [...rels.values()].find((r) => r.type.endsWith(suffix) && parts.has(r.target))?.target;
  return { bytes, parts, sheets, stringsPart: byType('/sharedStrings') ?? null, dateStyles: await dateStyles(book, byType('/styles')), date1904 };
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

// A sheet's cells row by row: for cell k of the sheet, its column and its text (a shared string's
// index, or ~i for text i of `texts`). Rows are kept in sheet order, gaps left out.
export interface SheetRows {
  rowNumbers: Column<Uint32Array>;
  rowStarts: Column<Uint32Array>;
  cellColumns: Column<Uint16Array>;
  cellTexts: Column<Int32Array>;
  texts: TextStore;
  // Shared strings the cells read so far refer to.
  sharedNeeded: number;
  // The shown size: the last row with a cell, and the widest row's last column.
  rows: number;
  columns: number;
}

export function sheetRows(): SheetRows {
  return {
    rowNumbers: column((n) => new Uint32Array(n)),
    rowStarts: column((n) => new Uint32Array(n)),
    cellColumns: column((n) => new Uint16Array(n)),
    cellTexts: column((n) => new Int32Array(n)),
    texts: textStore(),
    sharedNeeded: 0,
    rows: 0,
    columns: 0,
  };
}

// What a sheet can hold; cells past these are not shown.
export const MAX_ROWS = 1_048_576;
export const MAX_COLUMNS = 16_384;
// Six bytes a cell besides its text; a sheet of more cells shows its first rows only.
export const MAX_CELLS = 12_000_000;

// A date as its UTC date and time, without milliseconds when they are 0.
function dateText(date: Date): string {
  return Number.isNaN(date.getTime()) ? '' : date.toISOString().replace('T', ' ').replace(/\.000Z$|Z$/, '');
}

const DAY_MS = 86_400_000;
// Serial day 25569 is 1970-01-01 in the 1900 date system; the 1904 system counts 1462 days fewer.
function serialDate(serial: number, date1904: boolean): string {
  const days = serial + (date1904 ? 1462 : 0) - 25569;
  return dateText(new Date(Math.round(days * DAY_MS)));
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

function shownValue(type: string | null, style: number, value: string, book: Workbook): string {
  switch (type) {
    case 'b':
      return value === '1' || value === 'true' ? 'TRUE' : 'FALSE';
    case 'd':
      return dateText(new Date(value));
    case 'e':
    case 'str':
    case 'inlineStr':
      return value;
    default: {
      const n = Number(value);
      if (value === '' || !Number.isFinite(n)) return value;
      return book.dateStyles[style] ? serialDate(n, book.date1904) : String(n);
    }
  }
}

// Shared strings are kept as their index: a sheet can be read ahead of its strings.
export function readSheet(book: Workbook, index: number, rows: SheetRows): PartRead {
  const part = book.sheets[index]?.part;
  if (!part) return { step: async () => ({ error: 'the workbook has no such sheet' }) };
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
  let ended = false;
  const full = () => lastRow >= MAX_ROWS || rows.cellTexts.count >= MAX_CELLS || rows.texts.chunks.length >= MAX_TEXT_CHUNKS;
  return readPart(
    book,
    part,
    {
      open(name, tag, selfClosing) {
        if (name === 'row') {
          const r = Number(attribute(tag, 'r'));
          lastRow = Number.isInteger(r) && r > lastRow ? r : lastRow + 1;
          put(rows.rowNumbers, lastRow);
          put(rows.rowStarts, rows.cellTexts.count);
          column = -1;
        } else if (name === 'c') {
          const ref = attribute(tag, 'r');
          column = ref ? columnOf(ref) : column + 1;
          type = attribute(tag, 't');
          style = Number(attribute(tag, 's') ?? 0);
          value = '';
          inline = false;
          inCell = !selfClosing && rows.rowNumbers.count > 0;
        } else if (!inCell || selfClosing) return;
        else if (name === 'v') reading = 'v';
        else if (name === 'is') inline = true;
        else if (name === 'rPh') phonetic = true;
        else if (name === 't' && inline && !phonetic) reading = 't';
      },
      close(name) {
        if (name === 'v' || name === 't') reading = null;
        else if (name === 'rPh') phonetic = false;
        else if (name === 'sheetData') ended = true;
        else if (name === 'c' && inCell) {
          inCell = false;
          if (column < 0 || column >= MAX_COLUMNS) return;
          let text: number;
          if (type === 's') {
            const i = Number(value);
            if (!Number.isInteger(i) || i < 0 || i > 0x7fffffff) return;
            text = i;
            if (i >= rows.sharedNeeded) rows.sharedNeeded = i + 1;
          } else {
            const shown = shownValue(inline ? 'inlineStr' : type, style, value, book);
            if (shown === '') return;
            text = ~addText(rows.texts, shown);
          }
          put(rows.cellColumns, column);
          put(rows.cellTexts, text);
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

// Shown rows [from, to) (0-based) as texts, each row as long as its last cell.
export function rowTexts(rows: SheetRows, strings: TextStore, from: number, to: number): string[][] {
  const out: string[][] = [];
  let kept = keptRow(rows, from);
  for (let shown = from; shown < to && shown < rows.rows; shown++) {
    const row: string[] = [];
    if (kept < rows.rowNumbers.count && at(rows.rowNumbers, kept) === shown + 1) {
      const end = cellsFrom(rows, kept + 1);
      for (let k = cellsFrom(rows, kept); k < end; k++) {
        const column = at(rows.cellColumns, k);
        while (row.length < column) row.push('');
        const t = at(rows.cellTexts, k);
        row[column] = t >= 0 ? textAt(strings, t) : textAt(rows.texts, ~t);
      }
      kept++;
    }
    out.push(row);
  }
  return out;
}

// Rows that can be shown while the sheet is still being read: those before the row being read.
export function completeRows(rows: SheetRows, done: boolean): number {
  const n = rows.rowNumbers.count;
  if (done || n === 0) return rows.rows;
  return Math.min(rows.rows, at(rows.rowNumbers, n - 1) - 1);
}
