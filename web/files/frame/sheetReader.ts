// A workbook read for showing: its sheet names, its shared strings and one sheet's rows, each read in
// steps that end at a deadline so the reader can answer the table between them. The sheet and its
// strings are read as bytes and kept in packed blocks (sheetStores), numbers as the file writes them,
// formatted only for the rows asked for.
import { format, formatColor, getFormatFromId, isDateFormat, isValidFormat } from 'numfmt';
import { LAID_COLUMNS, type CellLook, type SheetChart, type SheetPicture, type TextLook } from './sheetMessages';
import { partBytes, partName, partText, readPartTable, type PartTable, type ZipPart } from './zipParts';
import { attribute, xmlScanner, type Tag, type XmlHandler } from './xmlScan';
import { attributeAt, attributeText, bytesText, byteScanner, copyText, digitsValue, valueEnd, type ByteHandler, type ByteTag } from './xmlBytes';
import { chartFigures, drawingCharts } from './sheetCharts';
import { generalText, readerCode, sections, withNumerals, type ReaderCode } from './formatCodes';
import { newRule, ruledLook, rulesFor, type CellValue, type Rule, type RuleLook } from './conditionalFormats';
import {
  addText,
  appendText,
  cellStore,
  dropText,
  endText,
  Kind,
  putCell,
  putRowNumber,
  readCells,
  readTexts,
  rowNumberAt,
  rowNumbers,
  sharedNeeds,
  startRow,
  startText,
  textBytesSoFar,
  textSoFar,
  textStore,
  type CellStore,
  type RowNumbers,
  type Run,
  type TextStore,
} from './sheetStores';

export { addText, readTexts, textCount, textStore, type TextStore } from './sheetStores';

// Text a store keeps at most (512 MiB); a part with more is read no further.
const MAX_TEXT_BYTES = 512 << 20;

// Where a cell's text sits in its cell: as the file says, or, for "general", numbers and dates to
// the right, truth values and errors in the middle and text to the left.
const LEFT = 0;
const RIGHT = 1;
const CENTER = 2;
const GENERAL = -1;

export interface CellStyle {
  code: string;
  date: boolean;
  // The Chinese numerals the format writes its digits in (see formatCodes).
  written: ReaderCode;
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
  // The looks conditional formats give, by their differential style's index.
  dxfs: RuleLook[];
}

export type Step = 'more' | 'done' | { error: string };

export interface PartRead {
  step(until: number): Promise<Step>;
}

// Feeds a part to a scanner until the deadline passes, the part ends, or the handler has all it needs.
function scanPart<T>(
  book: Pick<Workbook, 'bytes' | 'parts'>,
  name: string,
  pieces: (bytes: Uint8Array, part: ZipPart) => { next(): Promise<T | null | { error: string }> } | { error: string },
  scanner: { push(piece: T): void; end(): boolean },
  enough: () => boolean,
): PartRead {
  const part = book.parts.get(name);
  const source = part ? pieces(book.bytes, part) : { error: `the workbook has no part ${name}` };
  let finished: Step | null = null;
  return {
    async step(until) {
      if (finished) return finished;
      if ('error' in source) return (finished = source);
      do {
        const piece = await source.next();
        if (piece === null) return (finished = scanner.end() ? 'done' : { error: `the part ${name} is cut short` });
        if (typeof piece === 'object' && 'error' in piece) return (finished = piece);
        scanner.push(piece as T);
        if (enough()) return (finished = 'done');
      } while (performance.now() < until);
      return 'more';
    },
  };
}

const readPart = (book: Pick<Workbook, 'bytes' | 'parts'>, name: string, handler: XmlHandler, enough = () => false) =>
  scanPart(book, name, partText, xmlScanner(handler), enough);

// The same for the large parts, scanned as bytes.
const readPartBytes = (book: Pick<Workbook, 'bytes' | 'parts'>, name: string, handler: ByteHandler, enough: () => boolean) =>
  scanPart(book, name, partBytes, byteScanner(handler), enough);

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

// A picture's bytes, whole, up to MAX_PICTURE; null past that or when they cannot be read.
async function pictureBytes(book: Pick<Workbook, 'bytes' | 'parts'>, name: string): Promise<ArrayBuffer | null> {
  const part = book.parts.get(name);
  const pieces = part ? partBytes(book.bytes, part) : null;
  if (!pieces || 'error' in pieces) return null;
  const kept: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const piece = await pieces.next();
    if (piece === null) break;
    if ('error' in piece) return null;
    size += piece.length;
    if (size > MAX_PICTURE) return null;
    kept.push(piece.slice());
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const piece of kept) {
    out.set(piece, at);
    at += piece.length;
  }
  return out.buffer;
}
const MAX_PICTURE = 16 << 20;
// Pictures of these kinds are drawn; others (vector and metafile pictures among them) are not.
const PICTURE_TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', bmp: 'image/bmp', webp: 'image/webp' };

// The charts sheet `index` draws, each with its anchor and its cached figures, and its pictures.
export async function readCharts(book: Workbook, index: number): Promise<{ charts: SheetChart[]; pictures: SheetPicture[] }> {
  const part = book.sheets[index]?.part;
  const charts: SheetChart[] = [];
  const pictures: SheetPicture[] = [];
  if (!part) return { charts, pictures };
  let pictureBytesRead = 0;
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
    for (const anchor of drawingCharts(drawing, true)) {
      const target = targets.get(anchor.id)?.target;
      const type = PICTURE_TYPES[target?.split('.').pop()?.toLowerCase() ?? ''];
      const bytes = target && type && pictureBytesRead < MAX_PICTURE * 4 ? await pictureBytes(book, target) : null;
      if (!bytes) continue;
      pictureBytesRead += bytes.byteLength;
      pictures.push({ from: anchor.from, to: anchor.to, size: anchor.size, bytes, type, title: anchor.title ?? '' });
    }
  }
  return { charts, pictures };
}

// Built-in formats have ids up to 81; the library answers other ids with codes of its own.
const LAST_BUILT_IN = 81;
const PLAIN: ReaderCode = { code: 'General', numerals: 0 };

function formatCode(id: number, custom: Map<number, string>): ReaderCode {
  const code = custom.get(id) ?? (id >= 0 && id <= LAST_BUILT_IN ? getFormatFromId(id) : 'General');
  const shown = code ? readerCode(code) : null;
  return shown && isValidFormat(shown.code) ? shown : { code: 'General', numerals: 0 };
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
// An element's attributes, by name.
type Attributes = (name: string) => string | null;

function colourOf(get: Attributes): string | undefined {
  const rgb = get('rgb');
  if (rgb && /^[0-9a-f]{6,8}$/i.test(rgb)) return `#${rgb.slice(-6).toUpperCase()}`;
  const indexed = Number(get('indexed') ?? NaN);
  if (Number.isInteger(indexed) && indexed >= 0 && indexed < 16) return `#${PALETTE[indexed % 8]}`;
  return undefined;
}

const isOn = (get: Attributes) => !['0', 'false'].includes(get('val') ?? 'true');

// A font's look, from its children, into `look`.
function fontPart(element: string, get: Attributes, look: TextLook): void {
  if (element === 'b' && isOn(get)) look.bold = true;
  else if (element === 'i' && isOn(get)) look.italic = true;
  else if (element === 'strike' && isOn(get)) look.strike = true;
  else if (element === 'u' && get('val') !== 'none') look.underline = true;
  else if (element === 'color') {
    const colour = colourOf(get);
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

async function readStyles(book: Pick<Workbook, 'bytes' | 'parts'>, name: string | undefined): Promise<{ styles: CellStyle[]; digitPx: number; dxfs: RuleLook[] }> {
  const styles: CellStyle[] = [];
  // Without a style sheet: 11-point Calibri, as a new workbook has.
  let digitPx = digitWidth('Calibri', 11);
  const dxfs: RuleLook[] = [];
  if (!name) return { styles, digitPx, dxfs };
  const custom = new Map<number, string>();
  const formats: number[] = [];
  const fontIds: number[] = [];
  const fonts: TextLook[] = [];
  let inCellFormats = false;
  let inXf = false;
  let inFont = false;
  let inDxfs = false;
  let dxf: RuleLook | null = null;
  let font = { name: 'Calibri', size: 11 };
  await readWhole(book, name, tags(
    (element, tag, selfClosing) => {
      if (element === 'numFmt') custom.set(Number(attribute(tag, 'numFmtId')), attribute(tag, 'formatCode') ?? '');
      else if (element === 'dxfs') inDxfs = !selfClosing;
      else if (inDxfs) {
        if (element === 'dxf') dxfs.push((dxf = {}));
        else if (!dxf) return;
        else if (element === 'bgColor' || element === 'fgColor') {
          // A differential fill's colour is its background's, or its pattern's when it has no other.
          const colour = colourOf((n) => attribute(tag, n));
          if (colour && (element === 'bgColor' || !dxf.fill)) dxf.fill = colour;
        } else if (element !== 'font') {
          const look: TextLook = {};
          fontPart(element, (n) => attribute(tag, n), look);
          if (element === 'color') {
            const colour = colourOf((n) => attribute(tag, n));
            if (colour) look.color = colour;
          }
          Object.assign(dxf, look);
        }
      } else if (element === 'cellXfs') inCellFormats = true;
      else if (element === 'xf' && inCellFormats) {
        formats.push(Number(attribute(tag, 'numFmtId') ?? 0));
        fontIds.push(Number(attribute(tag, 'fontId') ?? 0));
        styles.push({ code: 'General', date: false, written: PLAIN, align: GENERAL, look: null, coloured: false });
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
        fontPart(element, (n) => attribute(tag, n), fonts[fonts.length - 1]);
        if (fonts.length === 1 && element === 'sz') font.size = Number(attribute(tag, 'val'));
        else if (fonts.length === 1 && element === 'name') font.name = attribute(tag, 'val') ?? font.name;
      }
    },
    (element) => {
      if (element === 'cellXfs') inCellFormats = false;
      else if (element === 'dxfs') inDxfs = false;
      else if (element === 'xf') inXf = false;
      else if (element === 'font') inFont = false;
    },
  ));
  const codes = new Map<number, { code: string; date: boolean; numerals: ReaderCode }>();
  formats.forEach((id, i) => {
    let known = codes.get(id);
    if (!known) {
      const numerals = formatCode(id, custom);
      codes.set(id, (known = { code: numerals.code, date: isDateFormat(numerals.code), numerals }));
    }
    const style = styles[i];
    style.code = known.code;
    style.date = known.date;
    style.written = known.numerals;
    style.coloured = COLOURED.test(known.code);
    // The workbook's first font is its text's own; others are told apart from it.
    const look = fontIds[i] > 0 ? fonts[fontIds[i]] : undefined;
    if (look && hasLook(look)) style.look = { ...look, ...style.look };
  });
  digitPx = digitWidth(font.name, font.size);
  return { styles, digitPx, dxfs };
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
  const { styles, digitPx, dxfs } = await readStyles(book, byType('/styles'));
  return { bytes, parts, sheets: shown.map(({ name, part }) => ({ name, part })), stringsPart: byType('/sharedStrings') ?? null, styles, date1904, digitPx, dxfs };
}

// Reads a string's runs (inside <si> or <is>) into `store`: `open`, `close` and `text` take the
// string's parts; `end` ends its text, keeping its runs when any of them has a look of its own, and
// answers its index, or -1 for an empty text with `dropEmpty`.
function runReader(store: TextStore) {
  let inText = false;
  let phonetic = false;
  // Each run's look and where its text starts and ends in the string's bytes.
  let runs: { look: TextLook; from: number; to: number }[] = [];
  let run: (typeof runs)[number] | null = null;
  let inProps = false;
  let rich = false;
  return {
    start() {
      startText(store);
      runs = [];
      run = null;
      rich = false;
    },
    open(name: string, tag: ByteTag, selfClosing: boolean) {
      if (name === 'rPh') phonetic = !selfClosing;
      else if (phonetic) return;
      else if (name === 'r') {
        const from = textBytesSoFar(store);
        runs.push((run = { look: {}, from, to: -1 }));
      } else if (name === 'rPr') inProps = !selfClosing;
      else if (inProps && run) fontPart(name, (n) => attributeText(tag, n), run.look);
      else if (name === 't' && !selfClosing) inText = true;
    },
    close(name: string) {
      if (name === 't') inText = false;
      else if (name === 'rPh') phonetic = false;
      else if (name === 'rPr') {
        inProps = false;
        if (run && Object.keys(run.look).length > 0) rich = true;
      } else if (name === 'r' && run) {
        run.to = textBytesSoFar(store);
        run = null;
      }
    },
    text(bytes: Uint8Array, from: number, to: number, raw: boolean) {
      if (inText && !phonetic) appendText(store, bytes, from, to, raw);
    },
    end(dropEmpty = false): number {
      if (dropEmpty && textBytesSoFar(store) === 0) {
        dropText(store);
        return -1;
      }
      let parts: Run[] | null = null;
      if (rich) {
        const end = textBytesSoFar(store);
        parts = runs.map((r) => ({ ...r.look, text: textSoFar(store, r.from, r.to < 0 ? end : r.to) })).filter((r) => r.text);
      }
      const index = endText(store);
      if (parts) store.rich.set(index, parts);
      return index;
    },
  };
}

// The shared strings, in order; a string's text is its runs' text, without phonetic guides.
export function readSharedStrings(book: Workbook, strings: TextStore): PartRead {
  if (!book.stringsPart) return { step: async () => 'done' };
  const runs = runReader(strings);
  const handler: ByteHandler = {
    open(name, tag, selfClosing) {
      if (name === 'si') {
        if (selfClosing) addText(strings, '');
        else runs.start();
      } else runs.open(name, tag, selfClosing);
    },
    close(name) {
      if (name !== 'si') return runs.close(name);
      runs.end();
    },
    text: (bytes, from, to, raw) => runs.text(bytes, from, to, raw),
  };
  return readPartBytes(book, book.stringsPart, handler, () => strings.bytes >= MAX_TEXT_BYTES);
}

// A sheet's rows in sheet order, gaps left out: each kept row's number, and the rows' cells (see
// CellStore), whose texts other than shared strings are in `texts`. A number is kept as the file
// writes it and formatted only when its row is asked for, so reading a sheet formats nothing.
export interface SheetRows {
  rowNumbers: RowNumbers;
  cells: CellStore;
  texts: TextStore;
  styles: CellStyle[];
  date1904: boolean;
  // Shared strings the cells read so far refer to.
  sharedNeeded: number;
  // The shown size: the last row with a cell, and the widest row's last column.
  rows: number;
  columns: number;
  // The first LAID_COLUMNS columns' widths in pixels (0 for a hidden one), known once the cells start,
  // and the width of a digit of the normal font they count in.
  widths: number[] | null;
  digitPx: number;
  // Merged areas as first row, first column, last row, last column (0-based), known once read.
  merges: number[];
  // The height of a row without one of its own, and the rows of other heights as row (0-based) and
  // pixels, in sheet order; both known as the rows are read.
  rowPx: number;
  heights: number[];
  // Rows and columns that stay in view, from the sheet's frozen pane.
  frozen: [number, number];
  // The conditional formats, by priority, and the looks their differential styles give; known once
  // the cells are read.
  rules: Rule[];
  dxfs: RuleLook[];
}

export function sheetRows(): SheetRows {
  return {
    rowNumbers: rowNumbers(),
    cells: cellStore(),
    texts: textStore(),
    styles: [],
    date1904: false,
    sharedNeeded: 0,
    rows: 0,
    columns: 0,
    widths: null,
    digitPx: digitWidth('Calibri', 11),
    merges: [],
    rowPx: ROW_PX,
    heights: [],
    frozen: [0, 0],
    rules: [],
    dxfs: [],
  };
}

// What a sheet can hold; cells past these are not shown.
export const MAX_ROWS = 1_048_576;
export const MAX_COLUMNS = 16_384;
// A sheet of more cells shows its first rows only.
export const MAX_CELLS = 12_000_000;

// A cell's style index; STYLE_BITS itself stands for a style the file does not have.
const STYLE_BITS = 0x7fff;

// Most numbers of a sheet are whole or in hundredths (ids, counts, dates, amounts): such a number is
// kept in the cell itself, as a count of units or of hundredths (sign folded into the low bits), not
// as text. Answers the slot, or -1 when the number must be kept as its text: what is not written
// as -?\d{1,9}(\.\d{1,2})? or comes to 2^28 units or more.
const INLINE_LIMIT = 1 << 28;
export function inlineNumberAt(b: Uint8Array, from: number, to: number): number {
  let i = from;
  const negative = b[i] === 45;
  if (negative) i++;
  let units = 0;
  let digits = 0;
  for (; i < to && b[i] >= 48 && b[i] <= 57; i++, digits++) units = units * 10 + (b[i] - 48);
  if (digits < 1 || digits > 9) return -1;
  let hundredths = false;
  if (i < to && b[i] === 46) {
    const a = b[i + 1] - 48;
    const c = i + 2 < to ? b[i + 2] - 48 : 0;
    const places = to - i - 1;
    if (places < 1 || places > 2 || !(a >= 0 && a <= 9) || !(c >= 0 && c <= 9)) return -1;
    hundredths = true;
    units = units * 100 + a * 10 + c;
    i = to;
  }
  if (i !== to || units >= INLINE_LIMIT || (negative && units === 0)) return -1;
  return (units * 2 + (negative ? 1 : 0)) * 2 + (hundredths ? 1 : 0);
}
export const inlineNumber = (value: string) => {
  const b = new TextEncoder().encode(value);
  return inlineNumberAt(b, 0, b.length);
};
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

// A number as its format shows it; in General, as its cell has room for (`room` digits, see generalText).
const SEEN = 4096;
export function formatNumber(style: CellStyle | undefined, n: number, date1904: boolean, room = Infinity): string {
  if (!style || (style.code === 'General' && !style.written.numerals)) return generalText(n, room);
  const seen = (style.seen ??= new Map());
  let text = seen.get(n);
  if (text === undefined) {
    text = conditionalText(style.code, n) ?? format(style.code, style.date && date1904 ? n + DATE_1904 : n, FORMAT_OPTIONS);
    if (n === 0 && /E[+-]/i.test(style.code)) text = zeroInExponents(style.code, text);
    if (style.written.numerals) text = withNumerals(text, style.written, style.date);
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

// The column of a cell reference's letters, at [from, to) of `b`; -1 without letters.
function columnAt(b: Uint8Array | string, from: number, to: number): number {
  let column = 0;
  for (let i = from; i < to; i++) {
    const c = (typeof b === 'string' ? b.charCodeAt(i) : b[i]) | 32;
    if (c < 97 || c > 122) break;
    column = column * 26 + (c - 96);
  }
  return column - 1;
}

// A cell reference such as "B12" as its 0-based row and column; null when it is not one.
function cellRef(ref: string): [number, number] | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(ref.trim());
  if (!m) return null;
  return [Number(m[2]) - 1, columnAt(m[1], 0, m[1].length)];
}

// The cell types a sheet writes, as the reader names them.
const CELL_TYPES = ['s', 'n', 'b', 'e', 'd', 'str', 'inlineStr'];

function cellType(tag: ByteTag): string | null {
  const from = attributeAt(tag, 't');
  if (from < 0) return null;
  const b = tag.bytes;
  for (const t of CELL_TYPES) {
    if (t.length !== valueEnd - from) continue;
    let same = true;
    for (let i = 0; i < t.length && same; i++) same = b[from + i] === t.charCodeAt(i);
    if (same) return t;
  }
  return attributeText(tag, 't');
}

// An attribute that is a whole number, as the file's text reads as a number (NaN when it does not);
// `absent` when the tag has none.
function wholeAttribute(tag: ByteTag, name: string, absent: number): number {
  const from = attributeAt(tag, name);
  if (from < 0) return absent;
  const n = digitsValue(tag.bytes, from, valueEnd);
  return n >= 0 ? n : Number(attributeText(tag, name));
}

// Shared strings are kept as their index: a sheet can be read ahead of its strings. The columns'
// widths come before the cells, the merged areas after them.
export function readSheet(book: Workbook, index: number, rows: SheetRows): PartRead {
  const part = book.sheets[index]?.part;
  if (!part) return { step: async () => ({ error: 'the workbook has no such sheet' }) };
  rows.styles = book.styles;
  rows.digitPx = book.digitPx;
  rows.date1904 = book.date1904;
  rows.dxfs = book.dxfs;
  // The conditional format being read: its areas, its rule, and whether in a formula of it.
  let ruleAreas: number[] = [];
  let rule: Rule | null = null;
  let inFormula = false;
  let formula = '';
  let lastRow = 0;
  let column = -1;
  let type: string | null = null;
  let style = 0;
  // A cell's value as the file writes it, entities decoded.
  let value = new Uint8Array(256);
  let valueLength = 0;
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
  const inlineRuns = runReader(rows.texts);
  const cols: [number, number, number][] = [];
  const lay = () => {
    if (rows.widths) return;
    const fallback = defaultPx(defaultWidth, baseWidth, book.digitPx);
    const widths = new Array<number>(LAID_COLUMNS).fill(fallback);
    for (const [from, to, px] of cols) for (let c = Math.max(0, from); c <= to && c < LAID_COLUMNS; c++) widths[c] = px;
    rows.widths = widths;
  };
  const full = () => lastRow >= MAX_ROWS || rows.cells.count >= MAX_CELLS || rows.texts.bytes >= MAX_TEXT_BYTES;
  const number = (tag: ByteTag, name: string) => {
    const v = attributeText(tag, name);
    const n = v === null ? NaN : Number(v);
    return Number.isFinite(n) ? n : null;
  };
  const yes = (tag: ByteTag, name: string) => {
    const from = attributeAt(tag, name);
    if (from < 0) return false;
    const b = tag.bytes;
    const n = valueEnd - from;
    return (n === 1 && b[from] === 49) || (n === 4 && b[from] === 116 && b[from + 1] === 114 && b[from + 2] === 117 && b[from + 3] === 101);
  };
  const valueText = () => bytesText(value, 0, valueLength);
  // Keeps a text of the cell's own and answers its index in `rows.texts`.
  const ownText = (text: string) => addText(rows.texts, text);
  return readPartBytes(
    book,
    part,
    {
      open(name, tag, selfClosing) {
        if (name === 'row' && inData) {
          const r = wholeAttribute(tag, 'r', NaN);
          lastRow = Number.isInteger(r) && r > lastRow ? r : lastRow + 1;
          putRowNumber(rows.rowNumbers, lastRow);
          startRow(rows.cells);
          column = -1;
          const height = attributeAt(tag, 'ht') < 0 ? null : number(tag, 'ht');
          const px = yes(tag, 'hidden') ? 0 : height !== null ? rowPx(height) : rows.rowPx;
          if (px !== rows.rowPx && lastRow <= MAX_ROWS) rows.heights.push(lastRow - 1, px);
        } else if (name === 'c' && inData) {
          const ref = attributeAt(tag, 'r');
          column = ref >= 0 && valueEnd > ref ? columnAt(tag.bytes, ref, valueEnd) : column + 1;
          type = cellType(tag);
          style = wholeAttribute(tag, 's', 0);
          valueLength = 0;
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
          const state = attributeText(tag, 'state');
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
          const [a, b] = (attributeText(tag, 'ref') ?? '').split(':');
          const first = cellRef(a ?? '');
          const last = cellRef(b ?? a ?? '');
          if (first && last && (last[0] > first[0] || last[1] > first[1])) rows.merges.push(Math.min(first[0], last[0]), Math.min(first[1], last[1]), Math.max(first[0], last[0]), Math.max(first[1], last[1]));
        } else if (name === 'conditionalFormatting') {
          ruleAreas = [];
          for (const ref of (attributeText(tag, 'sqref') ?? '').split(/\s+/)) {
            const [a, b] = ref.split(':');
            const first = cellRef(a ?? '');
            const last = cellRef(b ?? a ?? '');
            if (first && last) ruleAreas.push(Math.min(first[0], last[0]), Math.min(first[1], last[1]), Math.max(first[0], last[0]), Math.max(first[1], last[1]));
          }
        } else if (name === 'cfRule') {
          const priority = number(tag, 'priority') ?? rows.rules.length;
          rule = ruleAreas.length ? newRule(ruleAreas, attributeText(tag, 'type') ?? '', attributeText(tag, 'operator') ?? '', number(tag, 'dxfId') ?? -1, priority) : null;
          if (rule) rows.rules.push(rule);
        } else if (rule && name === 'formula' && !selfClosing) {
          inFormula = true;
          formula = '';
        } else if (rule && name === 'cfvo') {
          const v = attributeText(tag, 'val');
          rule.points.push({ type: attributeText(tag, 'type') ?? '', value: v === null ? NaN : Number(v) });
        } else if (rule && name === 'color') {
          const colour = colourOf((n) => attributeText(tag, n));
          if (colour) rule.colors.push(colour);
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
        else if (name === 'formula' && inFormula) {
          inFormula = false;
          rule?.formulas.push(formula);
        } else if (name === 'cfRule') rule = null;
        else if (name === 'conditionalFormatting') ruleAreas = [];
        else if (name === 'worksheet' || name === 'chartsheet') {
          lay();
          rows.rules.sort((a, b) => a.priority - b.priority);
          ended = true;
        } else if (name === 'mergeCells') lay(); else if (name === 'c' && inCell) {
          inCell = false;
          let own = -1;
          if (hadInline) {
            if (type === 's' || column < 0 || column >= MAX_COLUMNS) dropText(rows.texts);
            else own = inlineRuns.end(true);
          }
          if (column < 0 || column >= MAX_COLUMNS) return;
          const cellStyle = book.styles[style];
          const styleBits = Number.isInteger(style) && style >= 0 && style < STYLE_BITS ? style : STYLE_BITS;
          let kind: Kind;
          let text: number;
          let align: number;
          if (type === 's') {
            let i = digitsValue(value, 0, valueLength);
            if (i < 0) i = Number(valueText());
            if (!Number.isInteger(i) || i < 0 || i > 0x7fffffff) return;
            kind = Kind.Shared;
            text = i;
            align = LEFT;
            if (i >= rows.sharedNeeded) rows.sharedNeeded = i + 1;
          } else if (hadInline) {
            if (own < 0) return;
            kind = Kind.Text;
            text = own;
            align = LEFT;
          } else if ((type === null || type === 'n') && valueLength > 0 && (inlineNumberAt(value, 0, valueLength) >= 0 || Number.isFinite(Number(valueText())))) {
            const slot = inlineNumberAt(value, 0, valueLength);
            kind = slot >= 0 ? Kind.Number : Kind.NumberText;
            text = slot >= 0 ? slot : ownText(valueText());
            align = RIGHT;
          } else {
            const cell = shown(type, cellStyle, valueText(), book.date1904);
            if (cell.text === '') return;
            kind = Kind.Text;
            text = ownText(cell.text);
            align = cell.align;
          }
          if (cellStyle && cellStyle.align !== GENERAL) align = cellStyle.align;
          putCell(rows.cells, column, align, kind, styleBits, text);
          rows.rows = lastRow;
          if (column + 1 > rows.columns) rows.columns = column + 1;
        }
      },
      text(bytes, from, to, raw) {
        if (inFormula) {
          const piece = new Uint8Array((to - from) * 3);
          formula += bytesText(piece, 0, copyText(bytes, from, to, raw, piece, 0));
        } else if (inline) inlineRuns.text(bytes, from, to, raw);
        else if (reading) {
          if (valueLength + (to - from) * 3 > value.length) {
            const grown = new Uint8Array(Math.max(value.length * 2, valueLength + (to - from) * 3));
            grown.set(value.subarray(0, valueLength));
            value = grown;
          }
          valueLength = copyText(bytes, from, to, raw, value, valueLength);
        }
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
    if (rowNumberAt(rows.rowNumbers, mid) < shown + 1) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// How many shared strings shown rows [from, to) need, at most.
export const sharedNeededBy = (rows: SheetRows, from: number, to: number) => sharedNeeds(rows.cells, keptRow(rows, from), keptRow(rows, to));

// The digits a column's cells have room for: its width less the padding its widths count (5 pixels).
// Past the laid columns, no limit.
function roomOf(rows: SheetRows, column: number): number {
  const px = rows.widths?.[column];
  return px === undefined ? Infinity : (px - 5) / rows.digitPx;
}

// Shown rows [from, to) (0-based) as texts, each row as long as its last cell; with `aligns`, each
// row's cells' alignments go there as one letter a cell (l, r or c), and with `looks` the looks of
// the cells drawn otherwise than plain text, by column (null for a row of plain cells).
export function rowTexts(rows: SheetRows, strings: TextStore, from: number, to: number, aligns?: string[], looks?: (Record<number, CellLook> | null)[]): string[][] {
  const end = Math.min(to, rows.rows);
  const first = keptRow(rows, from);
  const cells = readCells(rows.cells, first, keptRow(rows, end));
  const shared: number[] = [];
  const own: number[] = [];
  for (const row of cells) for (const cell of row) if (cell.kind === Kind.Shared) shared.push(cell.value);
  else if (cell.kind !== Kind.Number) own.push(cell.value);
  const sharedTexts = readTexts(strings, shared);
  const ownTexts = readTexts(rows.texts, own);
  const out: string[][] = [];
  const rules = looks && rows.rules.length ? rulesFor(rows.rules, from, end) : [];
  // The rows' values, for the rules' formulas: a cell of these rows not kept is empty.
  const value: CellValue = (row, column) => {
    if (row < from || row >= end) return undefined;
    const k = keptRow(rows, row);
    if (k >= rows.rowNumbers.count || rowNumberAt(rows.rowNumbers, k) !== row + 1) return null;
    const cell = cells[k - first]?.find((c) => c.column === column);
    if (!cell) return null;
    if (cell.kind === Kind.Number) return inlineValue(cell.value);
    if (cell.kind === Kind.NumberText) return Number(ownTexts.get(cell.value));
    return (cell.kind === Kind.Shared ? sharedTexts.get(cell.value) : ownTexts.get(cell.value)) ?? '';
  };
  const numbers = (rule: Rule) => areaNumbers(rows, rule);
  let kept = first;
  for (let shown = from; shown < end; shown++) {
    const row: string[] = [];
    const letters: string[] = [];
    let rowLooks: Record<number, CellLook> | null = null;
    if (kept < rows.rowNumbers.count && rowNumberAt(rows.rowNumbers, kept) === shown + 1) {
      for (const cell of cells[kept - first] ?? []) {
        const column = cell.column;
        while (row.length < column) row.push('');
        const style = rows.styles[cell.style];
        let colour: string | undefined;
        let runs: Run[] | undefined;
        let whole: string | undefined;
        if (cell.kind === Kind.Number || cell.kind === Kind.NumberText) {
          const n = cell.kind === Kind.Number ? inlineValue(cell.value) : Number(ownTexts.get(cell.value));
          const room = roomOf(rows, column);
          row[column] = formatNumber(style, n, rows.date1904, room);
          if (room !== Infinity) {
            const all = formatNumber(style, n, rows.date1904);
            if (all !== row[column]) whole = all;
          }
          colour = numberColour(style, n);
        } else if (cell.kind === Kind.Shared) {
          row[column] = sharedTexts.get(cell.value) ?? '';
          runs = strings.rich.get(cell.value);
        } else {
          row[column] = ownTexts.get(cell.value) ?? '';
          runs = rows.texts.rich.get(cell.value);
        }
        if (aligns) {
          while (letters.length < column) letters.push('l');
          letters[column] = 'lrc'[cell.align];
        }
        const ruled = rules.length ? ruledLook(rules, rows.dxfs, shown, column, value, numbers) : null;
        if (looks && (style?.look || colour || runs || ruled || whole)) {
          const look: CellLook = { ...style?.look };
          if (colour) look.color = colour;
          if (runs) look.runs = runs;
          if (whole) look.whole = whole;
          if (ruled) Object.assign(look, ruled);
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

// The numbers in a rule's areas, sorted, as its scale or bar measures them.
function areaNumbers(rows: SheetRows, rule: Rule): number[] {
  const out: number[] = [];
  const a = rule.areas;
  for (let i = 0; i < a.length; i += 4) {
    const first = keptRow(rows, a[i]);
    const cells = readCells(rows.cells, first, keptRow(rows, a[i + 2] + 1));
    const texts: number[] = [];
    const inArea = (c: { column: number }) => c.column >= a[i + 1] && c.column <= a[i + 3];
    for (const row of cells) for (const c of row) if (inArea(c) && c.kind === Kind.NumberText) texts.push(c.value);
    const own = readTexts(rows.texts, texts);
    for (const row of cells) {
      for (const c of row) {
        if (!inArea(c)) continue;
        if (c.kind === Kind.Number) out.push(inlineValue(c.value));
        else if (c.kind === Kind.NumberText) out.push(Number(own.get(c.value)));
      }
    }
  }
  return out.filter(Number.isFinite).sort((x, y) => x - y);
}

// Rows that can be shown while the sheet is still being read: those before the row being read.
export function completeRows(rows: SheetRows, done: boolean): number {
  const n = rows.rowNumbers.count;
  if (done || n === 0) return rows.rows;
  return Math.min(rows.rows, rowNumberAt(rows.rowNumbers, n - 1) - 1);
}
