// A workbook read for showing: its sheet names, its shared strings and one sheet's rows, each read in
// steps that end at a deadline so the reader can answer the table between them. Values are kept as
// the texts they show (a number in its cell's format), packed into byte stores rather than one
// string per cell.
import { format, formatColor, getFormatFromId, isDateFormat, isValidFormat } from 'numfmt';
import { LAID_COLUMNS, type CellLook, type SheetChart, type TextLook } from './sheetMessages';
import { partName, partText, readPartTable, type PartTable } from './zipParts';
import { attribute, xmlScanner, type Tag, type XmlHandler } from './xmlScan';
import { chartFigures, drawingCharts } from './sheetCharts';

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
  // The parts of texts written in looks of their own, by text index: few texts have them.
  rich: Map<number, Run[]>;
}

export type Run = TextLook & { text: string };

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function textStore(): TextStore {
  return { chunks: [], used: CHUNK_BYTES, ends: column((n) => new Uint32Array(n)), rich: new Map() };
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
  // How the cell's text is drawn besides its format, when not plainly; whether its format has colours.
  look: CellLook | null;
  coloured: boolean;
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

// A small part's whole text, or null when it cannot be read.
async function partWhole(book: Pick<Workbook, 'bytes' | 'parts'>, name: string): Promise<string | null> {
  const part = book.parts.get(name);
  const text = part ? partText(book.bytes, part) : null;
  if (!text || 'error' in text) return null;
  let whole = '';
  for (;;) {
    const piece = await text.next();
    if (piece === null) return whole;
    if (typeof piece !== 'string') return null;
    whole += piece;
    if (whole.length > MAX_CHART_PART) return null;
  }
}
const MAX_CHART_PART = 8 << 20;

// The charts sheet `index` draws, each with its anchor and its cached figures.
export async function readCharts(book: Workbook, index: number): Promise<SheetChart[]> {
  const part = book.sheets[index]?.part;
  if (!part) return [];
  const charts: SheetChart[] = [];
  for (const rel of (await relationships(book, part)).values()) {
    if (!rel.type.endsWith('/drawing')) continue;
    const drawing = await partWhole(book, rel.target);
    if (!drawing) continue;
    const targets = await relationships(book, rel.target);
    for (const anchor of drawingCharts(drawing)) {
      const target = targets.get(anchor.id)?.target;
      const xml = target ? await partWhole(book, target) : null;
      const figures = xml ? chartFigures(xml) : null;
      if (figures) charts.push({ from: anchor.from, to: anchor.to, size: anchor.size, ...figures });
    }
  }
  return charts;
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

// The colours a sheet names by number: the first sixteen of the palette every workbook starts with.
const PALETTE = ['000000', 'FFFFFF', 'FF0000', '00FF00', '0000FF', 'FFFF00', 'FF00FF', '00FFFF'];
function colourOf(tag: Tag): string | undefined {
  const rgb = attribute(tag, 'rgb');
  if (rgb && /^[0-9a-f]{6,8}$/i.test(rgb)) return `#${rgb.slice(-6).toUpperCase()}`;
  const indexed = Number(attribute(tag, 'indexed') ?? NaN);
  if (Number.isInteger(indexed) && indexed >= 0 && indexed < 16) return `#${PALETTE[indexed % 8]}`;
  return undefined;
}

const isOn = (tag: Tag) => !['0', 'false'].includes(attribute(tag, 'val') ?? 'true');

// A font's look, from its children, into `look`.
function fontPart(element: string, tag: Tag, look: TextLook): void {
  if (element === 'b' && isOn(tag)) look.bold = true;
  else if (element === 'i' && isOn(tag)) look.italic = true;
  else if (element === 'strike' && isOn(tag)) look.strike = true;
  else if (element === 'u' && attribute(tag, 'val') !== 'none') look.underline = true;
  else if (element === 'color') {
    const colour = colourOf(tag);
    // Black is the text's own colour.
    if (colour && colour !== '#000000') look.color = colour;
  }
}

const hasLook = (look: object) => Object.keys(look).length > 0;

// The colour sections of number formats, as the suites draw them.
const FORMAT_COLOURS: Record<string, string> = {
  black: '#000000', white: '#FFFFFF', red: '#FF0000', green: '#00FF00', blue: '#0000FF', yellow: '#FFFF00', magenta: '#FF00FF', cyan: '#00FFFF',
};
const COLOURED = /\[(?:black|white|red|green|blue|yellow|magenta|cyan|colou?r\s*\d+)\]/i;

async function readStyles(book: Pick<Workbook, 'bytes' | 'parts'>, name: string | undefined): Promise<{ styles: CellStyle[]; digitPx: number }> {
  const styles: CellStyle[] = [];
  // Without a style sheet: 11-point Calibri, as a new workbook has.
  let digitPx = digitWidth('Calibri', 11);
  if (!name) return { styles, digitPx };
  const custom = new Map<number, string>();
  const formats: number[] = [];
  const fontIds: number[] = [];
  const fonts: TextLook[] = [];
  let inCellFormats = false;
  let inXf = false;
  let inFont = false;
  let font = { name: 'Calibri', size: 11 };
  await readWhole(book, name, tags(
    (element, tag, selfClosing) => {
      if (element === 'numFmt') custom.set(Number(attribute(tag, 'numFmtId')), attribute(tag, 'formatCode') ?? '');
      else if (element === 'cellXfs') inCellFormats = true;
      else if (element === 'xf' && inCellFormats) {
        formats.push(Number(attribute(tag, 'numFmtId') ?? 0));
        fontIds.push(Number(attribute(tag, 'fontId') ?? 0));
        styles.push({ code: 'General', date: false, align: GENERAL, look: null, coloured: false });
        inXf = !selfClosing;
      } else if (element === 'alignment' && inXf) {
        const style = styles[styles.length - 1];
        style.align = ALIGNS[attribute(tag, 'horizontal') ?? ''] ?? GENERAL;
        const look: CellLook = {};
        if (['1', 'true'].includes(attribute(tag, 'wrapText') ?? '')) look.wrap = true;
        const vertical = attribute(tag, 'vertical');
        if (vertical === 'top' || vertical === 'center') look.vertical = vertical;
        style.look = hasLook(look) ? look : null;
      } else if (element === 'font' && !inCellFormats) {
        fonts.push({});
        inFont = !selfClosing;
      } else if (inFont) {
        fontPart(element, tag, fonts[fonts.length - 1]);
        if (fonts.length === 1 && element === 'sz') font.size = Number(attribute(tag, 'val'));
        else if (fonts.length === 1 && element === 'name') font.name = attribute(tag, 'val') ?? font.name;
      }
    },
    (element) => {
      if (element === 'cellXfs') inCellFormats = false;
      else if (element === 'xf') inXf = false;
      else if (element === 'font') inFont = false;
    },
  ));
  const codes = new Map<number, { code: string; date: boolean }>();
  formats.forEach((id, i) => {
    let known = codes.get(id);
    if (!known) {
      const code = formatCode(id, custom);
      codes.set(id, (known = { code, date: isDateFormat(code) }));
    }
    const style = styles[i];
    style.code = known.code;
    style.date = known.date;
    style.coloured = COLOURED.test(known.code);
    // The workbook's first font is its text's own; others are told apart from it.
    const look = fontIds[i] > 0 ? fonts[fontIds[i]] : undefined;
    if (look && hasLook(look)) style.look = { ...look, ...style.look };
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

// Reads a string's runs (inside <si> or <is>): `open`, `close` and `text` take the string's parts;
// `end` gives its text and its runs when any of them has a look of its own.
function runReader() {
  let text = '';
  let inText = false;
  let phonetic = false;
  let runs: Run[] = [];
  let run: Run | null = null;
  let inProps = false;
  let rich = false;
  return {
    start() {
      text = '';
      runs = [];
      run = null;
      rich = false;
    },
    open(name: string, tag: Tag, selfClosing: boolean) {
      if (name === 'rPh') phonetic = !selfClosing;
      else if (phonetic) return;
      else if (name === 'r') runs.push((run = { text: '' }));
      else if (name === 'rPr') inProps = !selfClosing;
      else if (inProps && run) fontPart(name, tag, run);
      else if (name === 't' && !selfClosing) inText = true;
    },
    close(name: string) {
      if (name === 't') inText = false;
      else if (name === 'rPh') phonetic = false;
      else if (name === 'rPr') {
        inProps = false;
        if (run && Object.keys(run).length > 1) rich = true;
      } else if (name === 'r') run = null;
    },
    text(piece: string) {
      if (!inText || phonetic) return;
      text += piece;
      if (run) run.text += piece;
    },
    end(): { text: string; runs: Run[] | null } {
      return { text, runs: rich ? runs.filter((r) => r.text) : null };
    },
  };
}

// The shared strings, in order; a string's text is its runs' text, without phonetic guides.
export function readSharedStrings(book: Workbook, strings: TextStore): PartRead {
  if (!book.stringsPart) return { step: async () => 'done' };
  const runs = runReader();
  const handler: XmlHandler = {
    open(name, tag, selfClosing) {
      if (name === 'si') {
        if (selfClosing) addText(strings, '');
        else runs.start();
      } else runs.open(name, tag, selfClosing);
    },
    close(name) {
      if (name !== 'si') return runs.close(name);
      const { text, runs: parts } = runs.end();
      const index = addText(strings, text);
      if (parts) strings.rich.set(index, parts);
    },
    text: (piece) => runs.text(piece),
  };
  return readPart(book, book.stringsPart, handler, () => strings.chunks.length >= MAX_TEXT_CHUNKS);
}

// A sheet's cells row by row: for cell k of the sheet, its column (with its alignment in the top two
// bits), its text (a shared string's index, or ~i for text i of `texts`) and its style, whose top bit
// marks a number formatted only when its row is asked for, so reading a sheet formats nothing; such
// a number's text slot holds the number itself (see inlineNumber) or ~i for its text as the file
// writes it. Rows are kept in sheet order, gaps left out.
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
  // The height of a row without one of its own, and the rows of other heights as row (0-based) and
  // pixels, in sheet order; both known as the rows are read.
  rowPx: number;
  heights: number[];
  // Rows and columns that stay in view, from the sheet's frozen pane.
  frozen: [number, number];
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
    rowPx: ROW_PX,
    heights: [],
    frozen: [0, 0],
  };
}

// What a sheet can hold; cells past these are not shown.
export const MAX_ROWS = 1_048_576;
export const MAX_COLUMNS = 16_384;
// Eight bytes a cell besides its text; a sheet of more cells shows its first rows only.
export const MAX_CELLS = 12_000_000;

const COLUMN_BITS = 0x3fff;
// A cell's style index, and the mark of a number still to be formatted.
const STYLE_BITS = 0x7fff;
const UNFORMATTED = 0x8000;
export const cellColumn = (packed: number) => packed & COLUMN_BITS;
export const cellAlign = (packed: number) => packed >>> 14;

// Most numbers of a sheet are whole or in hundredths (ids, counts, dates, amounts): such a number is
// kept in the cell's text slot itself, as a count of units or of hundredths (sign folded into the low
// bits), not as text. Answers the slot, or -1 when the number must be kept as its text.
const INLINE_LIMIT = 1 << 28;
export function inlineNumber(value: string): number {
  const m = /^(-?)(\d{1,9})(?:\.(\d{1,2}))?$/.exec(value);
  if (!m) return -1;
  const hundredths = m[3] !== undefined;
  const units = Number(m[2]) * (hundredths ? 100 : 1) + (hundredths ? Number(m[3].padEnd(2, '0')) : 0);
  if (units >= INLINE_LIMIT || (m[1] && units === 0)) return -1;
  return (units * 2 + (m[1] ? 1 : 0)) * 2 + (hundredths ? 1 : 0);
}
export function inlineValue(slot: number): number {
  const units = Math.floor(slot / 4);
  const n = slot & 2 ? -units : units;
  return slot & 1 ? n / 100 : n;
}

// The least height of a drawn row in pixels: a line of text and its gridline. Rows the file makes
// taller keep their height.
export const ROW_PX = 25;
export const rowPx = (points: number) => (points > 0 ? Math.max(ROW_PX, Math.round((points * 96) / 72)) : 0);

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

// Zero in a format of exponents keeps the digits the format asks for before its point (##0.0E+0
// shows 0.0E+0); the formatter pads it to the digits it may show.
function zeroInExponents(code: string, text: string): string {
  const parts = sections(code);
  const section = parts.length > 2 ? parts[2] : parts[0];
  const m = /([#0?,]*)(?:\.[#0?]*)?E[+-]/i.exec(section.replace(/"[^"]*"|\\./g, ''));
  if (!m) return text;
  const zeros = Math.max(1, (m[1].match(/0/g) ?? []).length);
  return text.replace(/^(\D*?)0+(?=[.E])/i, (_, before: string) => before + '0'.repeat(zeros));
}

// A format's sections, split where no quote, escape or bracket holds the semicolon.
function sections(code: string): string[] {
  const out: string[] = [];
  let from = 0;
  for (let i = 0; i < code.length; i++) {
    const c = code[i];
    if (c === '\\') i++;
    else if (c === '"') i = Math.max(i, code.indexOf('"', i + 1));
    else if (c === '[') i = Math.max(i, code.indexOf(']', i + 1));
    else if (c === ';') {
      out.push(code.slice(from, i));
      from = i + 1;
    }
  }
  out.push(code.slice(from));
  return out;
}

const CONDITION = /\[(<=|>=|<>|<|>|=)\s*(-?\d+(?:\.\d+)?)\]/;
const meets = (n: number, op: string, v: number) =>
  op === '<' ? n < v : op === '<=' ? n <= v : op === '>' ? n > v : op === '>=' ? n >= v : op === '=' ? n === v : n !== v;

// A negative number that a format of conditions shows in a later section is shown without its sign,
// as the section's own text says how a negative reads; the formatter puts a minus before it too.
function conditionalText(code: string, n: number): string | null {
  if (n >= 0 || !CONDITION.test(code)) return null;
  const parts = sections(code);
  const condition = (i: number) => CONDITION.exec(parts[i] ?? '');
  const first = condition(0);
  if (!first || meets(n, first[1], Number(first[2]))) return null;
  const second = condition(1);
  const chosen = parts.length > 1 && (!second || meets(n, second[1], Number(second[2]))) ? 1 : parts.length > 2 ? 2 : -1;
  if (chosen < 0) return null;
  return format(parts[chosen].replace(CONDITION, ''), -n, FORMAT_OPTIONS);
}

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
    text = conditionalText(style.code, n) ?? format(style.code, style.date && date1904 ? n + DATE_1904 : n, FORMAT_OPTIONS);
    if (n === 0 && /E[+-]/i.test(style.code)) text = zeroInExponents(style.code, text);
    if (seen.size >= SEEN) seen.clear();
    seen.set(n, text);
  }
  return text;
}

// The colour a number's format gives it, if any.
export function numberColour(style: CellStyle | undefined, n: number): string | undefined {
  if (!style?.coloured) return undefined;
  const colour = formatColor(style.code, n, FORMAT_OPTIONS);
  if (typeof colour !== 'string') return undefined;
  return FORMAT_COLOURS[colour.toLowerCase()] ?? (/^#[0-9a-f]{6}$/i.test(colour) ? colour.toUpperCase() : undefined);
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
  // Whether a cell's value is being read.
  let reading = false;
  // Inside a cell's inline text, and whether the cell had one.
  let inline = false;
  let hadInline = false;
  let inCell = false;
  let inData = false;
  let ended = false;
  let defaultWidth: number | null = null;
  let baseWidth: number | null = null;
  const inlineRuns = runReader();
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
  const yes = (tag: Tag, name: string) => ['1', 'true'].includes(attribute(tag, name) ?? '');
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
          const height = number(tag, 'ht');
          const px = yes(tag, 'hidden') ? 0 : height !== null ? rowPx(height) : rows.rowPx;
          if (px !== rows.rowPx && lastRow <= MAX_ROWS) rows.heights.push(lastRow - 1, px);
        } else if (name === 'c' && inData) {
          const ref = attribute(tag, 'r');
          column = ref ? columnOf(ref) : column + 1;
          type = attribute(tag, 't');
          style = Number(attribute(tag, 's') ?? 0);
          value = '';
          inline = false;
          hadInline = false;
          inCell = !selfClosing && rows.rowNumbers.count > 0;
        } else if (name === 'sheetData') {
          lay();
          inData = !selfClosing;
        } else if (name === 'sheetFormatPr') {
          defaultWidth = number(tag, 'defaultColWidth');
          baseWidth = number(tag, 'baseColWidth');
          const height = number(tag, 'defaultRowHeight');
          rows.rowPx = yes(tag, 'zeroHeight') ? 0 : height !== null ? rowPx(height) : ROW_PX;
        } else if (name === 'pane') {
          const state = attribute(tag, 'state');
          if (state === 'frozen' || state === 'frozenSplit') {
            const whole = (v: number | null) => (v !== null && v > 0 ? Math.min(Math.floor(v), LAID_COLUMNS) : 0);
            rows.frozen = [whole(number(tag, 'ySplit')), whole(number(tag, 'xSplit'))];
          }
        } else if (name === 'col') {
          const from = number(tag, 'min');
          const to = number(tag, 'max') ?? from;
          const width = number(tag, 'width');
          const hidden = yes(tag, 'hidden');
          if (from !== null && to !== null && (hidden || width !== null)) cols.push([from - 1, to - 1, hidden ? 0 : columnPx(width!, book.digitPx)]);
        } else if (name === 'mergeCell') {
          const [a, b] = (attribute(tag, 'ref') ?? '').split(':');
          const first = cellRef(a ?? '');
          const last = cellRef(b ?? a ?? '');
          if (first && last && (last[0] > first[0] || last[1] > first[1])) rows.merges.push(Math.min(first[0], last[0]), Math.min(first[1], last[1]), Math.max(first[0], last[0]), Math.max(first[1], last[1]));
        } else if (!inCell) return;
        else if (inline) inlineRuns.open(name, tag, selfClosing);
        else if (selfClosing) return;
        else if (name === 'v') reading = true;
        else if (name === 'is') {
          inline = hadInline = true;
          inlineRuns.start();
        }
      },
      close(name) {
        if (inline && name !== 'is' && name !== 'c') inlineRuns.close(name);
        else if (name === 'v') reading = false;
        else if (name === 'is') inline = false;
        else if (name === 'sheetData') inData = false;
        else if (name === 'mergeCells' || name === 'worksheet' || name === 'chartsheet') {
          lay();
          ended = true;
        } else if (name === 'c' && inCell) {
          inCell = false;
          if (column < 0 || column >= MAX_COLUMNS) return;
          const cellStyle = book.styles[style];
          const styleBits = Number.isInteger(style) && style >= 0 && style < STYLE_BITS ? style : STYLE_BITS;
          let text: number;
          let align: number;
          let styleWord = styleBits;
          if (type === 's') {
            const i = Number(value);
            if (!Number.isInteger(i) || i < 0 || i > 0x7fffffff) return;
            text = i;
            align = LEFT;
            if (i >= rows.sharedNeeded) rows.sharedNeeded = i + 1;
          } else if (hadInline) {
            const { text: t, runs } = inlineRuns.end();
            if (t === '') return;
            text = ~addText(rows.texts, t);
            if (runs) rows.texts.rich.set(~text, runs);
            align = LEFT;
          } else if ((type === null || type === 'n') && value !== '' && Number.isFinite(Number(value))) {
            const slot = inlineNumber(value);
            text = slot >= 0 ? slot : ~addText(rows.texts, value);
            align = RIGHT;
            styleWord = styleBits | UNFORMATTED;
          } else {
            const cell = shown(type, cellStyle, value, book.date1904);
            if (cell.text === '') return;
            text = ~addText(rows.texts, cell.text);
            align = cell.align;
          }
          if (cellStyle && cellStyle.align !== GENERAL) align = cellStyle.align;
          put(rows.cellColumns, column | (align << 14));
          put(rows.cellTexts, text);
          put(rows.cellStyles, styleWord);
          rows.rows = lastRow;
          if (column + 1 > rows.columns) rows.columns = column + 1;
        }
      },
      text(piece) {
        if (inline) inlineRuns.text(piece);
        else if (reading) value += piece;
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
  for (let k = cellsFrom(rows, keptRow(rows, from)); k < end; k++) if (!(at(rows.cellStyles, k) & UNFORMATTED)) need = Math.max(need, at(rows.cellTexts, k) + 1);
  return need;
}

// Shown rows [from, to) (0-based) as texts, each row as long as its last cell; with `aligns`, each
// row's cells' alignments go there as one letter a cell (l, r or c), and with `looks` the looks of
// the cells drawn otherwise than plain text, by column (null for a row of plain cells).
export function rowTexts(rows: SheetRows, strings: TextStore, from: number, to: number, aligns?: string[], looks?: (Record<number, CellLook> | null)[]): string[][] {
  const out: string[][] = [];
  let kept = keptRow(rows, from);
  for (let shown = from; shown < to && shown < rows.rows; shown++) {
    const row: string[] = [];
    const letters: string[] = [];
    let rowLooks: Record<number, CellLook> | null = null;
    if (kept < rows.rowNumbers.count && at(rows.rowNumbers, kept) === shown + 1) {
      const end = cellsFrom(rows, kept + 1);
      for (let k = cellsFrom(rows, kept); k < end; k++) {
        const packed = at(rows.cellColumns, k);
        const column = cellColumn(packed);
        while (row.length < column) row.push('');
        const t = at(rows.cellTexts, k);
        const word = at(rows.cellStyles, k);
        const style = rows.styles[word & STYLE_BITS];
        let colour: string | undefined;
        let runs: Run[] | undefined;
        if (word & UNFORMATTED) {
          const n = t >= 0 ? inlineValue(t) : Number(textAt(rows.texts, ~t));
          row[column] = formatNumber(style, n, rows.date1904);
          colour = numberColour(style, n);
        } else if (t >= 0) {
          row[column] = textAt(strings, t);
          runs = strings.rich.get(t);
        } else {
          row[column] = textAt(rows.texts, ~t);
          runs = rows.texts.rich.get(~t);
        }
        if (aligns) {
          while (letters.length < column) letters.push('l');
          letters[column] = 'lrc'[cellAlign(packed)];
        }
        if (looks && (style?.look || colour || runs)) {
          const look: CellLook = { ...style?.look };
          if (colour) look.color = colour;
          if (runs) look.runs = runs;
          (rowLooks ??= {})[column] = look;
        }
      }
      kept++;
    }
    out.push(row);
    aligns?.push(letters.join(''));
    looks?.push(rowLooks);
  }
  return out;
}

// Rows that can be shown while the sheet is still being read: those before the row being read.
export function completeRows(rows: SheetRows, done: boolean): number {
  const n = rows.rowNumbers.count;
  if (done || n === 0) return rows.rows;
  return Math.min(rows.rows, at(rows.rowNumbers, n - 1) - 1);
}
