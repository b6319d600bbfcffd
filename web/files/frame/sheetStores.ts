// Where the sheet reader keeps what it has read: texts and cells in blocks of bytes, each block
// packed (deflated) once it is full and unpacked again only for the rows asked for. A sheet of many
// megabytes of text so takes about its packed size, not one string or even one number a cell.
import { deflate, deflateInit2, deflateReset } from 'pako/lib/zlib/deflate.js';
import { inflate, inflateInit2, inflateReset } from 'pako/lib/zlib/inflate.js';
import ZStream from 'pako/lib/zlib/zstream.js';
import { copyText } from './xmlBytes';
import type { TextLook } from './sheetMessages';

// The stores grow by whole chunks and never copy themselves: a grown copy would leave its former
// self behind until a full collection.
const ITEMS = 1 << 16;

interface Column<T extends Uint16Array | Uint32Array | Int32Array> {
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

const at = <T extends Uint16Array | Uint32Array | Int32Array>(c: Column<T>, i: number): number => c.chunks[i >>> 16][i & (ITEMS - 1)];

// Kept rows' numbers. Most sheets write every row from their first on: such a run is counted, not
// written down, until a row breaks it.
export interface RowNumbers {
  count: number;
  first: number;
  written: Column<Uint32Array> | null;
}

export const rowNumbers = (): RowNumbers => ({ count: 0, first: 0, written: null });

export function putRowNumber(r: RowNumbers, row: number): void {
  if (r.count === 0) r.first = row;
  else if (!r.written && row !== r.first + r.count) {
    r.written = column((n) => new Uint32Array(n));
    for (let k = 0; k < r.count; k++) put(r.written, r.first + k);
  }
  if (r.written) put(r.written, row);
  r.count++;
}

export const rowNumberAt = (r: RowNumbers, k: number) => (r.written ? at(r.written, k) : r.first + k);

// Full blocks, each packed as it is sealed (kept as it is when packing does not make it smaller).
// Packing and unpacking go through one stream each and one buffer of their own, so the only new
// buffer is the packed block kept; the blocks last unpacked are kept for the next ask.
// Kept blocks lie end to end in slabs: a buffer of its own each would cost a rounded-up allocation
// and an object a block.
interface Blocks {
  kept: Uint8Array[];
  // A packed block's size unpacked; 0 for a block kept as it is.
  sizes: number[];
  unpacked: Map<number, Uint8Array>;
  level: number;
  slab: Uint8Array;
  slabUsed: number;
}

const UNPACKED_KEPT = 8;
const SLAB_BYTES = 1 << 18;
// Texts pack a tenth smaller at deflate's middle level than at its fastest, which holds a large
// sheet within its memory; its whole read, which goes on behind the first rows shown, takes about a
// third longer for it. Cells pack no smaller there, so they take the fastest.
const TEXT_LEVEL = 6;
const CELL_LEVEL = 1;
const Z_FINISH = 4;
const Z_STREAM_END = 1;

const blocks = (level: number): Blocks => ({ kept: [], sizes: [], unpacked: new Map(), level, slab: new Uint8Array(0), slabUsed: 0 });

function keep(b: Blocks, bytes: Uint8Array): void {
  if (b.slabUsed + bytes.length > b.slab.length) {
    b.slab = new Uint8Array(Math.max(SLAB_BYTES, bytes.length));
    b.slabUsed = 0;
  }
  const at = b.slabUsed;
  b.slab.set(bytes, at);
  b.slabUsed += bytes.length;
  b.kept.push(b.slab.subarray(at, at + bytes.length));
}

const deflaters = new Map<number, ZStream>();
let inflater: ZStream | null = null;
let packing = new Uint8Array(0);

function seal(b: Blocks, raw: Uint8Array): void {
  let deflater = deflaters.get(b.level);
  if (!deflater) {
    deflater = new ZStream();
    deflateInit2(deflater, b.level, 8, -15, 8, 0);
    deflaters.set(b.level, deflater);
  }
  // Room for what deflate makes of bytes it cannot pack: five bytes a stored block of up to 16 KiB.
  const bound = raw.length + 5 * Math.ceil(raw.length / 16_384) + 64;
  if (packing.length < bound) packing = new Uint8Array(bound);
  deflateReset(deflater);
  deflater.input = raw;
  deflater.next_in = 0;
  deflater.avail_in = raw.length;
  deflater.output = packing;
  deflater.next_out = 0;
  deflater.avail_out = packing.length;
  const packed = deflate(deflater, Z_FINISH) === Z_STREAM_END && deflater.next_out < raw.length;
  keep(b, packed ? packing.subarray(0, deflater.next_out) : raw);
  b.sizes.push(packed ? raw.length : 0);
  deflater.input = null;
}

export const packedBlocks = (store: { blocks: Blocks }) => store.blocks.sizes.filter((n) => n > 0).length;

function unpack(b: Blocks, i: number): Uint8Array {
  if (!b.sizes[i]) return b.kept[i];
  let raw = b.unpacked.get(i);
  if (raw) b.unpacked.delete(i);
  else {
    if (!inflater) {
      inflater = new ZStream();
      inflateInit2(inflater, -15);
    }
    inflateReset(inflater);
    raw = new Uint8Array(b.sizes[i]);
    inflater.input = b.kept[i];
    inflater.next_in = 0;
    inflater.avail_in = b.kept[i].length;
    inflater.output = raw;
    inflater.next_out = 0;
    inflater.avail_out = raw.length;
    const status = inflate(inflater, Z_FINISH);
    inflater.input = null;
    // Only a fault of this code could damage a block it packed itself.
    if (status !== Z_STREAM_END || inflater.next_out !== raw.length) throw new Error(`a packed block does not unpack (${status})`);
    if (b.unpacked.size >= UNPACKED_KEPT) b.unpacked.delete(b.unpacked.keys().next().value!);
  }
  b.unpacked.set(i, raw);
  return raw;
}

// A block is packed once its texts pass this many bytes; deflate finds little more in a larger one.
const BLOCK_BYTES = 1 << 16;
const BLOCK_TEXTS = 4096;
// A cell holds at most this many characters in a sheet; longer texts are cut there.
export const MAX_TEXT = 32_767;
// Room for the longest text in UTF-8.
const TEXT_ROOM = MAX_TEXT * 3 + 3;

export type Run = TextLook & { text: string };

// UTF-8 texts end to end. A full block holds each text after its length in bytes (a varint: a table
// of where each ends packed a fifth worse); the open block, being written, keeps its ends apart.
export interface TextStore {
  blocks: Blocks;
  // The index of each full block's first text.
  firsts: number[];
  open: Uint8Array;
  used: number;
  ends: Uint32Array;
  openCount: number;
  count: number;
  // Where the text being written starts, and the UTF-16 units written of it.
  start: number;
  units: number;
  writing: boolean;
  // The parts of texts written in looks of their own, by text index: few texts have them.
  rich: Map<number, Run[]>;
  // Bytes of all texts written.
  bytes: number;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function textStore(): TextStore {
  return {
    blocks: blocks(TEXT_LEVEL),
    firsts: [],
    open: new Uint8Array(BLOCK_BYTES + TEXT_ROOM),
    used: 0,
    ends: new Uint32Array(BLOCK_TEXTS),
    openCount: 0,
    count: 0,
    start: 0,
    units: 0,
    writing: false,
    rich: new Map(),
    bytes: 0,
  };
}

export const textCount = (store: TextStore) => store.count;

// Where a block is laid out before it is packed: the open block's texts with their lengths.
let sealing = new Uint8Array(0);

function sealTexts(store: TextStore): void {
  const n = store.openCount;
  // A text's length takes at most three bytes (TEXT_ROOM is under 2^21).
  if (sealing.length < store.used + n * 3) sealing = new Uint8Array(store.used + n * 3);
  let at = 0;
  let from = 0;
  for (let k = 0; k < n; k++) {
    const to = store.ends[k];
    let length = to - from;
    while (length >= 0x80) {
      sealing[at++] = (length & 0x7f) | 0x80;
      length >>>= 7;
    }
    sealing[at++] = length;
    sealing.set(store.open.subarray(from, to), at);
    at += to - from;
    from = to;
  }
  store.firsts.push(store.count - n);
  seal(store.blocks, sealing.subarray(0, at));
  store.used = 0;
  store.openCount = 0;
}

// A text is written in pieces between startText and endText, which answers its index; a text
// started again before its end is dropped.
export function startText(store: TextStore): void {
  dropText(store);
  if (store.used >= BLOCK_BYTES || store.openCount >= BLOCK_TEXTS) sealTexts(store);
  store.start = store.used;
  store.units = 0;
  store.writing = true;
}

export function dropText(store: TextStore): void {
  if (store.writing) store.used = store.start;
  store.writing = false;
}

// Text bytes of the file, entities decoded unless `raw`; what passes MAX_TEXT characters is cut.
export function appendText(store: TextStore, bytes: Uint8Array, from: number, to: number, raw = false): void {
  if (store.units >= MAX_TEXT) return;
  const begin = store.used;
  const end = copyText(bytes, from, to, raw, store.open.subarray(0, store.start + TEXT_ROOM), begin);
  store.used = end;
  cutAt(store, begin);
}

export function appendString(store: TextStore, text: string): void {
  if (store.units >= MAX_TEXT) return;
  const begin = store.used;
  store.used += encoder.encodeInto(text, store.open.subarray(begin, store.start + TEXT_ROOM)).written;
  cutAt(store, begin);
}

// Counts the UTF-16 units of the bytes just written and cuts the text where it passes MAX_TEXT, as a
// string's slice would: a character of two units cut in half leaves a replacement character.
function cutAt(store: TextStore, begin: number): void {
  const b = store.open;
  let units = store.units;
  for (let i = begin; i < store.used; i++) {
    const c = b[i];
    if ((c & 0xc0) === 0x80) continue;
    const width = c >= 0xf0 ? 2 : 1;
    if (units + width > MAX_TEXT) {
      store.used = i;
      if (units < MAX_TEXT) {
        b.set([0xef, 0xbf, 0xbd], i);
        store.used += 3;
        units++;
      }
      break;
    }
    units += width;
  }
  store.units = units;
}

// The text written since startText, as an index of the store.
export function endText(store: TextStore): number {
  store.writing = false;
  store.ends[store.openCount++] = store.used;
  store.bytes += store.used - store.start;
  return store.count++;
}

// The text being written, from `from` bytes into it to `to`.
export function textSoFar(store: TextStore, from: number, to: number): string {
  return decoder.decode(store.open.subarray(store.start + from, store.start + to));
}
export const textBytesSoFar = (store: TextStore) => store.used - store.start;

export function addText(store: TextStore, text: string): number {
  startText(store);
  appendString(store, text);
  return endText(store);
}

function blockOf(store: TextStore, index: number): number {
  const firsts = store.firsts;
  let lo = 0;
  let hi = firsts.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (firsts[mid] <= index) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// The texts of `indices` (those past the store's end read as empty).
export function readTexts(store: TextStore, indices: Iterable<number>): Map<number, string> {
  const out = new Map<number, string>();
  const byBlock = new Map<number, number[]>();
  for (const i of indices) {
    if (out.has(i)) continue;
    out.set(i, '');
    if (i < 0 || i >= store.count) continue;
    const b = i >= store.count - store.openCount ? -1 : blockOf(store, i);
    let list = byBlock.get(b);
    if (!list) byBlock.set(b, (list = []));
    list.push(i);
  }
  for (const [b, list] of byBlock) {
    if (b < 0) {
      const first = store.count - store.openCount;
      for (const i of list) out.set(i, decoder.decode(store.open.subarray(i > first ? store.ends[i - first - 1] : 0, store.ends[i - first])));
      continue;
    }
    const raw = unpack(store.blocks, b);
    const first = store.firsts[b];
    list.sort((x, y) => x - y);
    let at = 0;
    let k = first;
    for (const i of list) {
      for (;;) {
        let length = 0;
        for (let shift = 0; ; shift += 7) {
          const c = raw[at++];
          length |= (c & 0x7f) << shift;
          if (c < 0x80) break;
        }
        if (k++ === i) {
          out.set(i, decoder.decode(raw.subarray(at, at + length)));
          at += length;
          break;
        }
        at += length;
      }
    }
  }
  return out;
}

// A sheet's cells, row by row, in blocks of ROWS kept rows. A cell is its column (as the step from
// the cell before it), a word of its kind, alignment and style, and its value: a shared string's
// index or a text's as the step from the one before of the same kind, or a number held in the cell
// (see inlineNumber). A row ends with a zero.
export const BLOCK_ROWS = 256;

export const enum Kind {
  Shared = 0,
  Text = 1,
  Number = 2,
  NumberText = 3,
}

export interface Cell {
  column: number;
  align: number;
  kind: Kind;
  style: number;
  value: number;
}

export interface CellStore {
  blocks: Blocks;
  // The most shared strings each full block's cells need.
  needs: number[];
  open: Uint8Array;
  used: number;
  openNeed: number;
  // Kept rows so far, and cells.
  rows: number;
  count: number;
  // Within the open block and its row: the last column, shared string and text.
  column: number;
  shared: number;
  text: number;
}

export function cellStore(): CellStore {
  return { blocks: blocks(CELL_LEVEL), needs: [], open: new Uint8Array(1 << 14), used: 0, openNeed: 0, rows: 0, count: 0, column: -1, shared: -1, text: -1 };
}

function room(store: CellStore, n: number): void {
  if (store.used + n <= store.open.length) return;
  const grown = new Uint8Array(Math.max(store.open.length * 2, store.used + n));
  grown.set(store.open.subarray(0, store.used));
  store.open = grown;
}

function varint(store: CellStore, v: number): void {
  const b = store.open;
  while (v >= 0x80) {
    b[store.used++] = (v & 0x7f) | 0x80;
    v = Math.floor(v / 0x80);
  }
  b[store.used++] = v;
}

const zigzag = (v: number) => (v >= 0 ? v * 2 : -v * 2 - 1);
const unzigzag = (v: number) => (v % 2 ? -(v + 1) / 2 : v / 2);

export function startRow(store: CellStore): void {
  if (store.rows > 0) {
    room(store, 1);
    store.open[store.used++] = 0;
  }
  if (store.rows > 0 && store.rows % BLOCK_ROWS === 0) {
    seal(store.blocks, store.open.subarray(0, store.used));
    store.needs.push(store.openNeed);
    store.used = 0;
    store.openNeed = 0;
    store.shared = -1;
    store.text = -1;
  }
  store.rows++;
  store.column = -1;
}

export function putCell(store: CellStore, column: number, align: number, kind: Kind, style: number, value: number): void {
  room(store, 24);
  varint(store, column - store.column);
  store.column = column;
  varint(store, kind | (align << 2) | (style << 4));
  if (kind === Kind.Shared) {
    varint(store, zigzag(value - store.shared));
    store.shared = value;
    if (value >= store.openNeed) store.openNeed = value + 1;
  } else if (kind === Kind.Number) varint(store, value);
  else {
    varint(store, zigzag(value - store.text));
    store.text = value;
  }
  store.count++;
}

// The cells of kept rows [from, to), row by row.
export function readCells(store: CellStore, from: number, to: number): Cell[][] {
  const out: Cell[][] = [];
  const last = Math.min(to, store.rows);
  for (let b = Math.floor(from / BLOCK_ROWS); b * BLOCK_ROWS < last; b++) {
    const full = b < store.blocks.kept.length;
    const bytes = full ? unpack(store.blocks, b) : store.open.subarray(0, store.used);
    let i = 0;
    let shared = -1;
    let text = -1;
    const read = () => {
      let v = 0;
      let scale = 1;
      for (;;) {
        const c = bytes[i++];
        v += (c & 0x7f) * scale;
        if (c < 0x80) return v;
        scale *= 0x80;
      }
    };
    for (let row = b * BLOCK_ROWS; row < last && i < bytes.length; row++) {
      const cells: Cell[] = [];
      let column = -1;
      for (;;) {
        const step = read();
        if (step === 0) break;
        column += step;
        const word = read();
        const kind = (word & 3) as Kind;
        let value = read();
        if (kind === Kind.Shared) value = shared += unzigzag(value);
        else if (kind !== Kind.Number) value = text += unzigzag(value);
        cells.push({ column, align: (word >>> 2) & 3, kind, style: word >>> 4, value });
        if (i >= bytes.length) break;
      }
      if (row >= from) out.push(cells);
    }
  }
  return out;
}

// How many shared strings kept rows [from, to) need at most: whole blocks are counted.
export function sharedNeeds(store: CellStore, from: number, to: number): number {
  let need = 0;
  for (let b = Math.floor(from / BLOCK_ROWS); b * BLOCK_ROWS < to && b <= store.needs.length; b++) need = Math.max(need, b < store.needs.length ? store.needs[b] : store.openNeed);
  return need;
}
