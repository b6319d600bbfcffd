// Symbol fonts keep their glyphs at code points of their own: the office suites write them either as
// the font's byte or moved into the private-use area (U+F000 plus the byte). A browser has no such
// font, so the glyphs a document means are put in their place.

// The dash at 0x2D is the en dash the suites write there for a list label.
const SYMBOL: Record<number, string> = {
  0x2d: '–', 0xa7: '♣', 0xa8: '♦', 0xa9: '♥', 0xaa: '♠', 0xab: '↔', 0xac: '←', 0xad: '↑', 0xae: '→',
  0xaf: '↓', 0xb7: '•', 0xd7: '⋅', 0xdb: '⇔', 0xde: '⇒', 0xe0: '◊',
};

const WINGDINGS: Record<number, string> = {
  0x6c: '●', 0x6d: '❍', 0x6e: '■', 0x6f: '□', 0x70: '◻', 0x71: '❑', 0x72: '❒', 0x73: '⬧', 0x74: '⧫',
  0x75: '◆', 0x76: '❖', 0x77: '⬥', 0x9f: '•', 0xa1: '○', 0xa7: '▪', 0xa8: '◻', 0xd8: '➢', 0xe8: '➔',
  0xf0: '⇨', 0xfb: '✗', 0xfc: '✔', 0xfd: '☒', 0xfe: '☑',
};

// The second Wingdings: the ballot marks and check boxes of forms, and the circles and squares of
// list levels.
const WINGDINGS_2: Record<number, string> = {
  0x4f: '✗', 0x50: '✓', 0x52: '☑', 0x54: '☒', 0x97: '●', 0x98: '•', 0x99: '○', 0xa2: '■', 0xa3: '□',
};

export type SymbolFont = 'symbol' | 'wingdings' | 'wingdings2';

const TABLES: Record<SymbolFont, Record<number, string>> = { symbol: SYMBOL, wingdings: WINGDINGS, wingdings2: WINGDINGS_2 };

export function symbolFont(typeface: string | null | undefined): SymbolFont | null {
  const name = (typeface ?? '').trim().toLowerCase().replace(/\s+/g, ' ');
  if (name === 'symbol') return 'symbol';
  if (name === 'wingdings') return 'wingdings';
  if (name === 'wingdings 2') return 'wingdings2';
  return null;
}

// Whether a character is kept in the private-use area where symbol fonts put their glyphs.
export const isSymbolArea = (code: number) => code >= 0xf020 && code <= 0xf0ff;

// The glyph meant by one character of a symbol font; `null` for a font not known here. A character
// the table lacks keeps its byte when that is printable (digits and punctuation mostly agree),
// otherwise it is drawn as a plain bullet rather than as nothing.
export function symbolGlyph(char: string, font: SymbolFont | null): string | null {
  const code = char.codePointAt(0) ?? 0;
  const byte = isSymbolArea(code) ? code - 0xf000 : code;
  if (font === null) return isSymbolArea(code) ? (WINGDINGS[byte] ?? SYMBOL[byte] ?? '•') : null;
  const table = TABLES[font];
  if (table[byte]) return table[byte];
  if (font === 'symbol' && byte >= 0x20 && byte < 0x7f && !/[A-Za-z]/.test(String.fromCharCode(byte))) return String.fromCharCode(byte);
  return '•';
}

// Every character of a text in a symbol font, mapped.
export const symbolText = (text: string, font: SymbolFont | null) =>
  Array.from(text, (c) => symbolGlyph(c, font) ?? c).join('');
