// A sheet's conditional formats as the suites draw them: cell-value and formula rules give a cell the
// fill and font of their differential style, colour scales a colour between their points, data bars
// a bar as long as the value's place between the lowest and the highest. Icon sets are not drawn. A
// formula reads the cells of the rows at hand only: a rule whose formula reaches further is left out.

export interface RuleLook {
  color?: string;
  bold?: true;
  italic?: true;
  underline?: true;
  strike?: true;
  fill?: string;
}

// A scale's or a bar's point: its kind (min, max, num, percent, percentile) and value.
interface Point {
  type: string;
  value: number;
}

export interface Rule {
  // First row, first column, last row, last column (0-based), four numbers an area.
  areas: number[];
  type: string;
  operator: string;
  formulas: string[];
  dxf: number;
  priority: number;
  points: Point[];
  colors: string[];
  // Lowest and highest values of the areas and those the points stand for, once worked out.
  limits?: number[] | null;
  parsed?: (Node | null)[];
}

export const newRule = (areas: number[], type: string, operator: string, dxf: number, priority: number): Rule => ({
  areas,
  type,
  operator,
  formulas: [],
  dxf,
  priority,
  points: [],
  colors: [],
});

export const inRule = (rule: Rule, row: number, column: number) => {
  const a = rule.areas;
  for (let i = 0; i < a.length; i += 4) if (row >= a[i] && row <= a[i + 2] && column >= a[i + 1] && column <= a[i + 3]) return true;
  return false;
};

// Rules whose areas reach rows [from, to).
export const rulesFor = (rules: Rule[], from: number, to: number) =>
  rules.filter((r) => {
    for (let i = 0; i < r.areas.length; i += 4) if (r.areas[i] < to && r.areas[i + 2] >= from) return true;
    return false;
  });

// --- formulas ---

type Value = number | string | boolean | null;
type Node =
  | { k: 'v'; v: Value }
  | { k: 'ref'; row: number; column: number; rowFixed: boolean; columnFixed: boolean }
  | { k: 'op'; op: string; a: Node; b: Node }
  | { k: 'neg'; a: Node }
  | { k: 'fn'; name: string; args: Node[] };

const TOKEN = /\s*(?:(\d+(?:\.\d+)?(?:E[+-]?\d+)?)|("(?:[^"]|"")*")|(\$?[A-Z]{1,3}\$?\d{1,7})(?![A-Z0-9(])|([A-Z][A-Z0-9.]*)\s*\(|(TRUE|FALSE)\b|(<>|<=|>=|[-+*/^&=<>(),%]))/iy;

function tokens(text: string): string[][] | null {
  const out: string[][] = [];
  TOKEN.lastIndex = 0;
  let at = 0;
  while (at < text.length) {
    if (/^\s*$/.test(text.slice(at))) break;
    TOKEN.lastIndex = at;
    const m = TOKEN.exec(text);
    if (!m) return null;
    at = TOKEN.lastIndex;
    if (m[1]) out.push(['n', m[1]]);
    else if (m[2]) out.push(['s', m[2].slice(1, -1).replace(/""/g, '"')]);
    else if (m[3]) out.push(['r', m[3].toUpperCase()]);
    else if (m[4]) out.push(['f', m[4].toUpperCase()]);
    else if (m[5]) out.push(['b', m[5].toUpperCase()]);
    else out.push(['o', m[6]]);
  }
  return out;
}

function letters(column: string): number {
  let n = 0;
  for (const c of column) n = n * 26 + (c.charCodeAt(0) - 64);
  return n - 1;
}

// Parses a formula whose references count from (row, column); null for one it cannot read.
export function parseFormula(text: string): Node | null {
  const list = tokens(text.replace(/^=/, ''));
  if (!list) return null;
  let i = 0;
  const peek = (v: string) => list[i]?.[0] === 'o' && list[i][1] === v;
  const LEVELS = [['=', '<>', '<', '>', '<=', '>='], ['&'], ['+', '-'], ['*', '/'], ['^']];
  const level = (n: number): Node | null => {
    if (n === LEVELS.length) return unary();
    let a = level(n + 1);
    while (a && list[i]?.[0] === 'o' && LEVELS[n].includes(list[i][1])) {
      const op = list[i++][1];
      const b = level(n + 1);
      if (!b) return null;
      a = { k: 'op', op, a, b };
    }
    return a;
  };
  const unary = (): Node | null => {
    if (peek('-')) {
      i++;
      const a = unary();
      return a && { k: 'neg', a };
    }
    if (peek('+')) i++;
    const a = atom();
    if (a && peek('%')) {
      i++;
      return { k: 'op', op: '/', a, b: { k: 'v', v: 100 } };
    }
    return a;
  };
  const atom = (): Node | null => {
    const t = list[i++];
    if (!t) return null;
    if (t[0] === 'n') return { k: 'v', v: Number(t[1]) };
    if (t[0] === 's') return { k: 'v', v: t[1] };
    if (t[0] === 'b') return { k: 'v', v: t[1] === 'TRUE' };
    if (t[0] === 'r') {
      const m = /^(\$?)([A-Z]+)(\$?)(\d+)$/.exec(t[1])!;
      return { k: 'ref', column: letters(m[2]), row: Number(m[4]) - 1, columnFixed: !!m[1], rowFixed: !!m[3] };
    }
    if (t[0] === 'f') {
      const args: Node[] = [];
      if (!peek(')')) {
        for (;;) {
          const a = level(0);
          if (!a) return null;
          args.push(a);
          if (peek(',')) i++;
          else break;
        }
      }
      if (!peek(')')) return null;
      i++;
      return { k: 'fn', name: t[1], args };
    }
    if (t[0] === 'o' && t[1] === '(') {
      const a = level(0);
      if (!a || !peek(')')) return null;
      i++;
      return a;
    }
    return null;
  };
  const node = level(0);
  return node && i === list.length ? node : null;
}

// A cell's value by row and column; undefined for a cell not at hand.
export type CellValue = (row: number, column: number) => Value | undefined;

const num = (v: Value): number => (typeof v === 'number' ? v : typeof v === 'boolean' ? Number(v) : v === null || v === '' ? 0 : Number.isFinite(Number(v)) ? Number(v) : NaN);
const truth = (v: Value): boolean => (typeof v === 'string' ? v !== '' : !!num(v));
const kind = (v: Value) => (typeof v === 'string' ? 1 : typeof v === 'boolean' ? 2 : 0);

// As the suites order values: numbers before texts before truth values; an empty cell is as the other.
function compare(a: Value, b: Value): number {
  if (a === null) a = kind(b) === 1 ? '' : kind(b) === 2 ? false : 0;
  if (b === null) b = kind(a) === 1 ? '' : kind(a) === 2 ? false : 0;
  if (kind(a) !== kind(b)) return kind(a) - kind(b);
  if (kind(a) === 1) return (a as string).toLowerCase().localeCompare((b as string).toLowerCase());
  return num(a) - num(b);
}

// Functions of the values of their arguments; undefined for what has no value (a division by zero).
const FUNCTIONS: Record<string, (args: Value[]) => Value | undefined> = {
  MOD: ([a, b]) => (num(b) ? num(a) - num(b) * Math.floor(num(a) / num(b)) : undefined),
  ABS: ([a]) => Math.abs(num(a)),
  INT: ([a]) => Math.floor(num(a)),
  ROUND: ([a, b]) => Math.round(num(a) * 10 ** num(b ?? 0)) / 10 ** num(b ?? 0),
  AND: (args) => args.every(truth),
  OR: (args) => args.some(truth),
  NOT: ([a]) => !truth(a),
  ISEVEN: ([a]) => Math.trunc(num(a)) % 2 === 0,
  ISODD: ([a]) => Math.abs(Math.trunc(num(a)) % 2) === 1,
  ISBLANK: ([a]) => a === null,
  ISNUMBER: ([a]) => typeof a === 'number',
  LEN: ([a]) => String(a ?? '').length,
  IF: ([a, b, c]) => (truth(a) ? (b ?? true) : (c ?? false)),
};

function operate(op: string, a: Value, b: Value): Value | undefined {
  switch (op) {
    case '+': return num(a) + num(b);
    case '-': return num(a) - num(b);
    case '*': return num(a) * num(b);
    case '/': return num(b) ? num(a) / num(b) : undefined;
    case '^': return num(a) ** num(b);
    case '&': return `${a ?? ''}${b ?? ''}`;
    case '=': return compare(a, b) === 0;
    case '<>': return compare(a, b) !== 0;
    case '<': return compare(a, b) < 0;
    case '>': return compare(a, b) > 0;
    case '<=': return compare(a, b) <= 0;
    default: return compare(a, b) >= 0;
  }
}

// A formula's value at cell `at` of a rule whose areas start at `from`; undefined when it reads a
// cell not at hand or a function not known here.
function evaluate(node: Node, at: [number, number], from: [number, number], value: CellValue): Value | undefined {
  switch (node.k) {
    case 'v':
      return node.v;
    case 'ref':
      return value(node.rowFixed ? node.row : node.row + at[0] - from[0], node.columnFixed ? node.column : node.column + at[1] - from[1]);
    case 'neg': {
      const a = evaluate(node.a, at, from, value);
      return a === undefined ? undefined : -num(a);
    }
    case 'fn': {
      if (node.name === 'ROW' && node.args.length === 0) return at[0] + 1;
      if (node.name === 'COLUMN' && node.args.length === 0) return at[1] + 1;
      const f = FUNCTIONS[node.name];
      const args: Value[] = [];
      for (const a of node.args) {
        const v = evaluate(a, at, from, value);
        if (v === undefined) return undefined;
        args.push(v);
      }
      return f ? f(args) : undefined;
    }
    case 'op': {
      const a = evaluate(node.a, at, from, value);
      const b = a === undefined ? undefined : evaluate(node.b, at, from, value);
      return b === undefined ? undefined : operate(node.op, a!, b);
    }
  }
}

// --- applying ---

function parsed(rule: Rule): (Node | null)[] {
  return (rule.parsed ??= rule.formulas.map(parseFormula));
}

function ruleMeets(rule: Rule, row: number, column: number, value: CellValue): boolean {
  const from: [number, number] = [rule.areas[0], rule.areas[1]];
  const at: [number, number] = [row, column];
  const forms = parsed(rule);
  if (forms.some((f) => !f)) return false;
  const args: Value[] = [];
  for (const f of forms) {
    const v = evaluate(f!, at, from, value);
    if (v === undefined) return false;
    args.push(v);
  }
  if (rule.type === 'expression') return truth(args[0]);
  const v = value(row, column) ?? null;
  if (v === null || v === '') return false;
  // A text is not held against a number, nor a number against a text.
  if (args.some((a) => kind(a) !== kind(v))) return rule.operator === 'notEqual';
  const c = (i: number) => compare(v, args[i] ?? null);
  switch (rule.operator) {
    case 'greaterThan': return c(0) > 0;
    case 'lessThan': return c(0) < 0;
    case 'greaterThanOrEqual': return c(0) >= 0;
    case 'lessThanOrEqual': return c(0) <= 0;
    case 'equal': return c(0) === 0;
    case 'notEqual': return c(0) !== 0;
    case 'between': return (c(0) >= 0 && c(1) <= 0) || (c(0) <= 0 && c(1) >= 0);
    case 'notBetween': return !((c(0) >= 0 && c(1) <= 0) || (c(0) <= 0 && c(1) >= 0));
    default: return false;
  }
}

// The numbers of a rule's areas, sorted.
export type AreaNumbers = (rule: Rule) => number[];

function percentile(sorted: number[], p: number): number {
  if (!sorted.length) return 0;
  const x = (sorted.length - 1) * Math.min(1, Math.max(0, p));
  const lo = Math.floor(x);
  return sorted[lo] + (sorted[Math.min(lo + 1, sorted.length - 1)] - sorted[lo]) * (x - lo);
}

// The values a rule's points stand for; null when one cannot be worked out.
function limits(rule: Rule, numbers: AreaNumbers): number[] | null {
  if (rule.limits !== undefined) return rule.limits;
  const sorted = numbers(rule);
  const [min, max] = [sorted[0], sorted[sorted.length - 1]];
  const out: number[] = [];
  for (const p of rule.points) {
    if (p.type === 'min') out.push(min);
    else if (p.type === 'max') out.push(max);
    else if (p.type === 'num' && Number.isFinite(p.value)) out.push(p.value);
    else if (p.type === 'percent' && Number.isFinite(p.value)) out.push(min + ((max - min) * p.value) / 100);
    else if (p.type === 'percentile' && Number.isFinite(p.value)) out.push(percentile(sorted, p.value / 100));
    else return (rule.limits = null);
  }
  return (rule.limits = sorted.length ? out : null);
}

const rgb = (c: string) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
const hex = (v: number[]) => `#${v.map((x) => Math.round(x).toString(16).padStart(2, '0')).join('').toUpperCase()}`;

function scaleColour(rule: Rule, n: number, at: number[]): string | undefined {
  const colors = rule.colors;
  if (colors.length !== at.length || colors.length < 2) return undefined;
  if (n <= at[0]) return colors[0];
  for (let i = 1; i < at.length; i++) {
    if (n <= at[i]) {
      const span = at[i] - at[i - 1];
      const t = span > 0 ? (n - at[i - 1]) / span : 1;
      const [a, b] = [rgb(colors[i - 1]), rgb(colors[i])];
      return hex(a.map((x, k) => x + (b[k] - x) * t));
    }
  }
  return colors[colors.length - 1];
}

export interface Applied extends RuleLook {
  // A data bar: its length as a share of the cell's width, and its colour.
  bar?: [number, string];
}

// What the rules (sorted by priority) give cell (row, column): of two rules that both set a thing,
// the first; nothing when none applies.
export function ruledLook(rules: Rule[], dxfs: RuleLook[], row: number, column: number, value: CellValue, numbers: AreaNumbers): Applied | null {
  let out: Applied = {};
  for (const rule of rules) {
    if (!inRule(rule, row, column)) continue;
    if (rule.type === 'cellIs' || rule.type === 'expression') {
      const dxf = dxfs[rule.dxf];
      if (!dxf || !ruleMeets(rule, row, column, value)) continue;
      out = { ...dxf, ...out };
      continue;
    }
    const v = value(row, column);
    if (typeof v !== 'number') continue;
    const at = limits(rule, numbers);
    if (!at) continue;
    if (rule.type === 'colorScale') {
      const fill = scaleColour(rule, v, at);
      if (fill && !out.fill) out = { ...out, fill };
    } else if (rule.type === 'dataBar' && at.length === 2 && rule.colors[0] && !out.bar) {
      const span = at[1] - at[0];
      const share = span > 0 ? Math.min(1, Math.max(0, (v - at[0]) / span)) : 1;
      // The suites draw a bar of a tenth of the cell for the lowest, nine tenths for the highest.
      out = { ...out, bar: [Math.round((0.1 + 0.8 * share) * 1000) / 1000, rule.colors[0]] };
    }
  }
  return Object.keys(out).length ? out : null;
}
