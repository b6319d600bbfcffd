// The SAX-style pass of xmlScan over UTF-8 bytes as they come from the inflater, for the parts that
// hold a sheet's bulk: no string is made for a tag, an attribute or a text unless a handler asks for
// one, so reading a large sheet leaves next to nothing for the collector.
import { decodeEntities } from './xmlScan';

// An open tag where it lies in the bytes being scanned, from its '<' to its '>'; valid only during the
// call it is passed to.
export interface ByteTag {
  bytes: Uint8Array;
  from: number;
  to: number;
}

export interface ByteHandler {
  open(name: string, tag: ByteTag, selfClosing: boolean): void;
  close(name: string): void;
  // Text between tags, bytes [from, to) as the file writes them: entities are left for `copyText`,
  // except in CDATA (`raw`), which has none.
  text(bytes: Uint8Array, from: number, to: number, raw: boolean): void;
}

export interface ByteScanner {
  push(chunk: Uint8Array): void;
  // Whether the whole text was taken in (no tag left open at its end).
  end(): boolean;
}

const LT = 60;
const GT = 62;
const SLASH = 47;
const AMP = 38;

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13;

// Element names are few: each is made into a string once.
const names = new Map<number, string>();
const utf8 = new TextDecoder();

function nameAt(bytes: Uint8Array, from: number, to: number): string {
  let hash = to - from;
  for (let i = from; i < to; i++) hash = (Math.imul(hash, 31) + bytes[i]) | 0;
  const known = names.get(hash);
  if (known !== undefined && known.length === to - from) {
    let same = true;
    for (let i = 0; i < known.length && same; i++) same = known.charCodeAt(i) === bytes[from + i];
    if (same) return known;
  }
  const name = utf8.decode(bytes.subarray(from, to));
  if (names.size < 4096) names.set(hash, name);
  return name;
}

// The local name of the element whose name starts at `from`.
function localName(bytes: Uint8Array, from: number, end: number): string {
  let start = from;
  let to = from;
  for (; to < end; to++) {
    const c = bytes[to];
    if (c === 58) start = to + 1;
    else if (isSpace(c) || c === SLASH || c === GT) break;
  }
  return nameAt(bytes, start, to);
}

// A '>' inside a quoted attribute value does not end the tag.
function tagEnd(bytes: Uint8Array, from: number, end: number): number {
  let quote = 0;
  for (let i = from; i < end; i++) {
    const c = bytes[i];
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === GT) return i;
  }
  return -1;
}

function startsWith(bytes: Uint8Array, at: number, end: number, text: string): boolean {
  if (at + text.length > end) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function find(bytes: Uint8Array, from: number, end: number, text: string): number {
  const first = text.charCodeAt(0);
  for (let i = bytes.indexOf(first, from); i >= 0 && i + text.length <= end; i = bytes.indexOf(first, i + 1)) {
    if (startsWith(bytes, i, end, text)) return i;
  }
  return -1;
}

export function byteScanner(handler: ByteHandler): ByteScanner {
  // What a chunk left unscanned (a tag or a text cut by its end) stays at the front of `work`.
  let work = new Uint8Array(1 << 16);
  let carry = 0;
  const tag: ByteTag = { bytes: work, from: 0, to: 0 };
  return {
    push(chunk) {
      if (carry + chunk.length > work.length) {
        const grown = new Uint8Array(Math.max(work.length * 2, carry + chunk.length));
        grown.set(work.subarray(0, carry));
        work = grown;
      }
      work.set(chunk, carry);
      const end = carry + chunk.length;
      const s = work.subarray(0, end);
      tag.bytes = s;
      let i = 0;
      for (;;) {
        const lt = s.indexOf(LT, i);
        if (lt < 0) break;
        const second = lt + 1 < end ? s[lt + 1] : -1;
        if (second < 0) break;
        if (second === 33 /* ! */) {
          if (startsWith(s, lt, end, '<![CDATA[')) {
            const to = find(s, lt + 9, end, ']]>');
            if (to < 0) break;
            if (lt > i) handler.text(s, i, lt, false);
            handler.text(s, lt + 9, to, true);
            i = to + 3;
          } else {
            if (end - lt < 4) break;
            const comment = startsWith(s, lt, end, '<!--');
            const to = comment ? find(s, lt + 4, end, '-->') : s.indexOf(GT, lt);
            if (to < 0) break;
            if (lt > i) handler.text(s, i, lt, false);
            i = to + (comment ? 3 : 1);
          }
          continue;
        }
        const gt = tagEnd(s, lt + 1, end);
        if (gt < 0) break;
        if (lt > i) handler.text(s, i, lt, false);
        if (second === SLASH) handler.close(localName(s, lt + 2, gt));
        else if (second !== 63 /* ? */) {
          tag.from = lt;
          tag.to = gt;
          handler.open(localName(s, lt + 1, gt), tag, s[gt - 1] === SLASH);
        }
        i = gt + 1;
      }
      // Text runs to the next tag; a chunk that ends in text keeps it until that tag arrives.
      carry = end - i;
      work.copyWithin(0, i, end);
    },
    end() {
      for (let i = 0; i < carry; i++) if (!isSpace(work[i])) return false;
      carry = 0;
      return true;
    },
  };
}

// Where the value of attribute `name` lies in a tag: its first byte, and in `valueEnd` the byte past
// it; -1 when the tag has no such attribute.
export let valueEnd = 0;
export function attributeAt(tag: ByteTag, name: string): number {
  const s = tag.bytes;
  const first = name.charCodeAt(0);
  const last = tag.to - name.length - 1;
  for (let at = tag.from + 1; at < last; at++) {
    if (s[at] !== first) continue;
    const before = s[at - 1];
    // The name stands alone (after a space or a prefix's colon) and is followed by ="…" or ='…'.
    if (!(isSpace(before) || before === 58) || s[at + name.length] !== 61 || !startsWith(s, at, tag.to, name)) continue;
    const quote = s[at + name.length + 1];
    const from = at + name.length + 2;
    const to = s.indexOf(quote, from);
    if (to < 0 || to > tag.to) return -1;
    valueEnd = to;
    return from;
  }
  return -1;
}

// The value of attribute `name`, entities decoded; null when it is absent.
export function attributeText(tag: ByteTag, name: string): string | null {
  const from = attributeAt(tag, name);
  return from < 0 ? null : bytesText(tag.bytes, from, valueEnd);
}

// A whole number written as plain digits (at most nine of them); -1 for anything else.
export function digitsValue(bytes: Uint8Array, from: number, to: number): number {
  if (to <= from || to - from > 9) return -1;
  let n = 0;
  for (let i = from; i < to; i++) {
    const d = bytes[i] - 48;
    if (d < 0 || d > 9) return -1;
    n = n * 10 + d;
  }
  return n;
}

export function bytesText(bytes: Uint8Array, from: number, to: number): string {
  return decodeEntities(utf8.decode(bytes.subarray(from, to)));
}

// Copies text bytes [from, to) to `out` at `at` with their entities decoded, as far as `out` goes;
// answers where the copy ends in `out`. Text without entities is copied as it is.
export function copyText(bytes: Uint8Array, from: number, to: number, raw: boolean, out: Uint8Array, at: number): number {
  let amp = raw ? to : from;
  while (amp < to && bytes[amp] !== AMP) amp++;
  if (amp === to) {
    const n = Math.min(to - from, out.length - at);
    out.set(bytes.subarray(from, from + n), at);
    return at + n;
  }
  // Rare: decoded as text and written back, which also joins a surrogate pair written as two entities.
  const { written } = encoder.encodeInto(decodeEntities(utf8.decode(bytes.subarray(from, to))), out.subarray(at));
  return at + written;
}
const encoder = new TextEncoder();
