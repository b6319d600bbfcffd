// The parts of an office file (a ZIP archive held in memory) by name, and each part read as text in
// pieces, so a large part is never inflated whole.
import { inflate, inflateEnd, inflateInit2 } from 'pako/lib/zlib/inflate.js';
import ZStream from 'pako/lib/zlib/zstream.js';

export interface ZipPart {
  method: number;
  packedSize: number;
  size: number;
  headerOffset: number;
}

export type PartTable = Map<string, ZipPart>;

const END_SIGNATURE = 0x06054b50;
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
const ZIP64_END_SIGNATURE = 0x06064b50;
const ZIP64_EXTRA = 0x0001;
const ENTRY_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const utf8 = new TextDecoder();

// The central directory, found from its end record at the archive's end.
export function readPartTable(bytes: Uint8Array): PartTable | { error: string } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65_535); i--) {
    if (view.getUint32(i, true) === END_SIGNATURE) {
      end = i;
      break;
    }
  }
  if (end < 0) return { error: 'the file is not a readable archive (no central directory)' };
  let count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  // A field of the end record that is all ones stands for the value in the ZIP64 end record, which
  // the locator just before it points at (without a locator it is the value itself).
  const locator = end - 20;
  if ((count === 0xffff || at === 0xffffffff) && locator >= 0 && view.getUint32(locator, true) === ZIP64_LOCATOR_SIGNATURE) {
    const end64 = Number(view.getBigUint64(locator + 8, true));
    if (end64 + 56 > locator || view.getUint32(end64, true) !== ZIP64_END_SIGNATURE) return { error: 'the archive directory is damaged' };
    count = Number(view.getBigUint64(end64 + 32, true));
    at = Number(view.getBigUint64(end64 + 48, true));
  }
  const parts: PartTable = new Map();
  for (let n = 0; n < count; n++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== ENTRY_SIGNATURE) return { error: 'the archive directory is damaged' };
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const name = utf8.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    const part = {
      method: view.getUint16(at + 10, true),
      packedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      headerOffset: view.getUint32(at + 42, true),
    };
    if (part.size === 0xffffffff || part.packedSize === 0xffffffff || part.headerOffset === 0xffffffff) {
      if (!zip64Sizes(view, at + 46 + nameLength, Math.min(bytes.length, at + 46 + nameLength + extraLength), part)) return { error: 'the archive directory is damaged' };
    }
    parts.set(name, part);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return parts;
}

// The ZIP64 extra field holds, in this order, the fields of the entry that are all ones.
function zip64Sizes(view: DataView, from: number, to: number, part: ZipPart): boolean {
  for (let at = from; at + 4 <= to; ) {
    const id = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    if (at + 4 + length > to) return false;
    if (id === ZIP64_EXTRA) {
      let field = at + 4;
      const next = () => {
        if (field + 8 > at + 4 + length) return null;
        const value = Number(view.getBigUint64(field, true));
        field += 8;
        return value;
      };
      for (const key of ['size', 'packedSize', 'headerOffset'] as const) {
        if (part[key] !== 0xffffffff) continue;
        const value = next();
        if (value === null) return false;
        part[key] = value;
      }
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// Names inside the archive have no leading slash; targets of relationships may.
export function partName(base: string, target: string): string {
  if (target.startsWith('/')) return target.slice(1);
  const out = base.split('/').slice(0, -1);
  for (const step of target.split('/')) {
    if (step === '..') out.pop();
    else if (step !== '.' && step !== '') out.push(step);
  }
  return out.join('/');
}

export interface PartBytes {
  // The next piece of the part's bytes (valid until the next call), null at its end, or why the
  // part cannot be read.
  next(): Promise<Uint8Array | null | { error: string }>;
}

export interface PartText {
  // The next piece of text, null at the part's end, or why the part cannot be read.
  next(): Promise<string | null | { error: string }>;
}

// Packed bytes handed to the inflater at a time, and the most bytes it hands out at a time.
const PIECE = 64 * 1024;
const OUT = 64 * 1024;
// zlib's flush modes and results.
const Z_NO_FLUSH = 0;
const Z_OK = 0;
const Z_STREAM_END = 1;
const Z_BUF_ERROR = -5;

// A part's bytes as they are inflated, in pieces. The inflater writes every piece into one buffer of
// its own, so a piece is valid only until the next is asked for: inflating a large part then leaves
// nothing behind, where an inflater that hands out a new buffer a piece leaves the part's whole size
// for the collector to find.
export function partBytes(bytes: Uint8Array, part: ZipPart): PartBytes | { error: string } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const h = part.headerOffset;
  if (h + 30 > bytes.length || view.getUint32(h, true) !== LOCAL_SIGNATURE) return { error: 'a part of the archive is damaged' };
  const start = h + 30 + view.getUint16(h + 26, true) + view.getUint16(h + 28, true);
  const stop = start + part.packedSize;
  if (stop > bytes.length) return { error: 'the archive is cut short' };
  if (part.method !== 0 && part.method !== 8) return { error: `a part of the archive uses an unknown packing (${part.method})` };
  let at = start;
  if (part.method === 0) {
    return {
      next: async () => (at >= stop ? null : bytes.subarray(at, Math.min(stop, (at += PIECE)))),
    };
  }
  const out = new Uint8Array(OUT);
  const stream = new ZStream();
  inflateInit2(stream, -15);
  let ended = false;
  const damaged = (why: string) => {
    ended = true;
    inflateEnd(stream);
    return { error: `a part of the archive is damaged (${why})` };
  };
  return {
    async next() {
      if (ended) return null;
      stream.output = out;
      stream.next_out = 0;
      stream.avail_out = OUT;
      for (;;) {
        if (stream.avail_in === 0 && at < stop) {
          stream.input = bytes.subarray(at, Math.min(stop, (at += PIECE)));
          stream.next_in = 0;
          stream.avail_in = stream.input.length;
        }
        const status = inflate(stream, Z_NO_FLUSH);
        if (status === Z_STREAM_END) {
          ended = true;
          inflateEnd(stream);
          return stream.next_out > 0 ? out.subarray(0, stream.next_out) : null;
        }
        if (status !== Z_OK && status !== Z_BUF_ERROR) return damaged(stream.msg || `zlib ${status}`);
        if (stream.avail_out === 0) return out;
        if (stream.avail_in === 0 && at >= stop) return damaged('its data ends early');
      }
    },
  };
}

// A part as UTF-8 text, in pieces.
export function partText(bytes: Uint8Array, part: ZipPart): PartText | { error: string } {
  const pieces = partBytes(bytes, part);
  if ('error' in pieces) return pieces;
  const decoder = new TextDecoder('utf-8');
  let ended = false;
  return {
    async next() {
      while (!ended) {
        const piece = await pieces.next();
        if (piece === null) {
          ended = true;
          return decoder.decode() || null;
        }
        if (!(piece instanceof Uint8Array)) {
          ended = true;
          return piece;
        }
        const text = decoder.decode(piece, { stream: true });
        if (text) return text;
      }
      return null;
    },
  };
}
