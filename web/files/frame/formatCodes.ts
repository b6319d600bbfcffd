// Number format codes as the reader's suite shows them: a locale tag chooses a currency sign and a
// date's names, never the grouping and decimal signs, which stay the reader's own; [DBNum1], [DBNum2]
// and [DBNum3] write the formatted digits as Chinese numerals, capital numerals or full-width digits.
import { isDateFormat } from 'numfmt';

// A format's sections, split where no quote, escape or bracket holds the semicolon.
export function sections(code: string): string[] {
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

const LOCALE_TAG = /\[\$([^\]-]*)-([0-9A-Fa-f]+)\]/g;
const NUMERALS = /\[DBNum([123])\]/i;
// A tag's highest byte may name the numerals too, as suites write [DBNum] dates: Simplified Chinese
// lower, capital and full-width from 0x1E, Traditional Chinese from 0x21.
const TAG_NUMERALS: Record<number, [number, boolean]> = { 0x1e: [1, false], 0x1f: [2, false], 0x20: [3, false], 0x21: [1, true], 0x22: [2, true], 0x23: [3, true] };
const TRADITIONAL_LCIDS = new Set([0x404, 0xc04, 0x1404]);

export interface ReaderCode {
  code: string;
  // Which of [DBNum1..3] the format asks for, 0 for none; and whether in traditional characters.
  numerals: number;
  traditional?: boolean;
}

// The code to format with, and the numerals to write its digits in.
export function readerCode(code: string): ReaderCode {
  if (!code.includes('[$') && !NUMERALS.test(code)) return { code, numerals: 0 };
  let numerals = Number(NUMERALS.exec(code)?.[1] ?? 0);
  let traditional = false;
  for (const [, , hex] of code.matchAll(LOCALE_TAG)) {
    const lcid = parseInt(hex, 16);
    const named = TAG_NUMERALS[Math.floor(lcid / 0x1000000)];
    if (named && !numerals) [numerals, traditional] = named;
    else if (TRADITIONAL_LCIDS.has(lcid & 0xffff)) traditional = true;
  }
  const kept = sections(code).map((part) => {
    const plain = part.replace(new RegExp(NUMERALS.source, 'gi'), '');
    // Numerals are written here, so their locale's names are not wanted either.
    if (!numerals && isDateFormat(plain)) return plain;
    return plain.replace(LOCALE_TAG, (_, sign: string) => (sign ? `[$${sign}]` : ''));
  });
  return numerals ? { code: kept.join(';'), numerals, traditional } : { code: kept.join(';'), numerals };
}

// Digits, units within a group of four, and the groups' units.
interface Numerals {
  digits: string;
  units: string[];
  groups: string[];
}
const NAMES: Record<string, Numerals> = {
  lower: { digits: '〇一二三四五六七八九', units: ['', '十', '百', '千'], groups: ['', '万', '亿', '万亿'] },
  capital: { digits: '零壹贰叁肆伍陆柒捌玖', units: ['', '拾', '佰', '仟'], groups: ['', '万', '亿', '万亿'] },
  'lower-traditional': { digits: '〇一二三四五六七八九', units: ['', '十', '百', '千'], groups: ['', '萬', '億', '萬億'] },
  'capital-traditional': { digits: '零壹貳參肆伍陸柒捌玖', units: ['', '拾', '佰', '仟'], groups: ['', '萬', '億', '萬億'] },
};

// A whole number in numerals: one zero for each run of zeros before a digit, none at the end;
// `dateStyle` drops the one before a lone ten (十二, not 一十二), as dates write it.
function spelled(digits: string, { digits: names, units, groups: GROUPS }: Numerals, dateStyle: boolean): string {
  const trimmed = digits.replace(/^0+(?=\d)/, '');
  if (trimmed.length > 16) return Array.from(trimmed, (d) => names[Number(d)]).join('');
  if (trimmed === '0') return names[0];
  let out = '';
  let zero = false;
  const groups = Math.ceil(trimmed.length / 4);
  const padded = trimmed.padStart(groups * 4, '0');
  for (let g = 0; g < groups; g++) {
    const group = padded.slice(g * 4, g * 4 + 4);
    if (group === '0000') {
      zero = out !== '';
      continue;
    }
    for (let i = 0; i < 4; i++) {
      const d = Number(group[i]);
      if (d === 0) {
        if (out !== '') zero = true;
        continue;
      }
      if (zero) out += names[0];
      zero = false;
      out += names[d] + units[3 - i];
    }
    out += GROUPS[groups - 1 - g];
  }
  const ten = names[1] + units[1];
  if (dateStyle && out.startsWith(ten)) out = out.slice(1);
  return out;
}

const digitWise = (digits: string, names: string) => Array.from(digits, (d) => names[Number(d)]).join('');

// A formatted text with its digits in the numerals asked for. In a date, the year's digits are
// written one by one and its other figures (months, days, hours) as numbers; elsewhere whole parts
// (their grouping dropped) are numbers and what follows a point is digit by digit.
export function withNumerals(text: string, { numerals, traditional }: ReaderCode, date: boolean): string {
  if (numerals === 3) return text.replace(/[0-9]/g, (d) => String.fromCharCode(0xff10 + Number(d)));
  if (numerals !== 1 && numerals !== 2) return text;
  const names = NAMES[(numerals === 2 ? 'capital' : 'lower') + (traditional ? '-traditional' : '')];
  if (date) return text.replace(/\d+/g, (run) => (run.length >= 3 ? digitWise(run, names.digits) : spelled(run, names, true)));
  return text.replace(/(\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?/g, (_, whole: string, fraction: string | undefined) =>
    spelled(whole.replace(/,/g, ''), names, false) + (fraction ? `.${digitWise(fraction, names.digits)}` : ''),
  );
}

// The General format as the suite draws it: as many digits as the cell has room for, and never more
// than 15 significant ones, rounded half up as written in decimal. A number whose whole part does not
// fit, one of more than 15 whole digits or one below 1E-09 goes in scientific form; where not even
// that fits, "###". `room` is the cell's width for text in digits of its font. A point or a minus
// takes about half a digit, so the room they leave is counted once more; a plus can take a third
// more than a digit, and a text too wide for it is taken a character shorter.
const GENERAL_DIGITS = 15;
const SHARES: Record<string, number> = { '.': 0.5, '-': 0.6, '+': 1.35 };
const textWidth = (text: string) => Array.from(text).reduce((sum, c) => sum + (SHARES[c] ?? 1), 0);

// A number's significant digits (no zeros at their end; none for zero) and the power of ten of the first.
interface Decimal {
  digits: string;
  exp: number;
}
function decimalOf(n: number): Decimal {
  const [mantissa, exponent] = Math.abs(n).toExponential(GENERAL_DIGITS - 1).split('e');
  return { digits: mantissa.replace('.', '').replace(/0+$/, ''), exp: Number(exponent) };
}

// The number with its first `keep` significant digits, rounded half up.
function rounded({ digits, exp }: Decimal, keep: number): Decimal {
  if (keep >= digits.length) return { digits, exp };
  if (keep < 0 || (keep === 0 && digits[0] < '5')) return { digits: '', exp };
  const up = digits[keep] >= '5';
  let kept = digits.slice(0, keep);
  if (up) {
    let i = kept.length - 1;
    while (i >= 0 && kept[i] === '9') i--;
    if (i < 0) return { digits: '1', exp: exp + 1 };
    kept = kept.slice(0, i) + String(Number(kept[i]) + 1);
  }
  return { digits: kept.replace(/0+$/, ''), exp };
}

function fixedText(minus: string, { digits, exp }: Decimal): string {
  if (!digits) return '0';
  const whole = exp >= 0 ? digits.slice(0, exp + 1).padEnd(exp + 1, '0') : '0';
  const fraction = exp >= 0 ? digits.slice(exp + 1) : '0'.repeat(-exp - 1) + digits;
  return `${minus}${whole}${fraction ? `.${fraction}` : ''}`;
}

const scientificText = (minus: string, { digits, exp }: Decimal) =>
  `${minus}${digits[0]}${digits.length > 1 ? `.${digits.slice(1)}` : ''}E${exp < 0 ? '-' : '+'}${String(Math.abs(exp)).padStart(2, '0')}`;

// The text of n in at most `chars` characters, or null.
function generalIn(n: number, chars: number): string | null {
  const minus = n < 0 ? '-' : '';
  const value = decimalOf(n);
  const abs = Math.abs(n);
  let fixed: string | null = null;
  let fixedDigits = 0;
  if (abs >= 1e-9 && abs < 1e15) {
    const whole = Math.max(1, value.exp + 1);
    for (let decimals = Math.min(GENERAL_DIGITS - 1 - value.exp, chars - minus.length - whole - 1); ; decimals--) {
      const r = rounded(value, value.exp + 1 + Math.max(0, decimals));
      const text = fixedText(minus, r);
      // A negative number rounded to nothing does not fit.
      if (text.length <= chars && (r.digits || !minus)) [fixed, fixedDigits] = [text, r.digits.length];
      if (text.length <= chars || decimals <= 0) break;
    }
  }
  let scientific: string | null = null;
  let scientificDigits = 0;
  for (let decimals = Math.min(GENERAL_DIGITS - 1, chars - minus.length - 5); decimals >= 0 && scientific === null; decimals--) {
    const r = rounded(value, decimals + 1);
    const text = scientificText(minus, r);
    if (text.length <= chars) [scientific, scientificDigits] = [text, r.digits.length];
  }
  // Fixed unless scientific keeps more of the value, or fixed keeps none of it.
  if (fixed !== null && (scientific === null || (fixedDigits > 0 && fixedDigits >= scientificDigits))) return fixed;
  return scientific ?? fixed;
}

export function generalText(n: number, room = Infinity): string {
  if (n === 0) return '0';
  let chars = Math.floor(room);
  if (Number.isInteger(n) && Math.abs(n) < 1e15 && String(n).length <= chars) return String(n);
  let text = generalIn(n, chars);
  // What narrow characters leave, of the text that fits or of the one a character longer.
  const tried = text ?? generalIn(n, chars + 1);
  const left = tried === null ? 0 : Array.from(tried).reduce((sum, c) => sum + Math.max(0, 1 - (SHARES[c] ?? 1)), 0);
  if (left > 0 && Math.floor(room + left) > chars) {
    const wider = generalIn(n, Math.floor(room + left));
    if (wider !== null && textWidth(wider) <= room) text = wider;
  }
  while (text !== null && textWidth(text) > room && chars > 1) text = generalIn(n, --chars);
  return text !== null && textWidth(text) <= room ? text : '###';
}
