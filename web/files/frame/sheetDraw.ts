// Drawing the shown sheet (sheetState) into its elements: the rows in view (and a margin) as lines of
// cells, text running on into empty cells to its right unless it wraps, merged areas as one cell,
// charts and pictures over the cells they are anchored to, the line above the sheet with the selected
// cell's whole text.
import { type CellLook, type TextLook, type ToReader } from './sheetMessages';
import { drawChart } from './sheetChartView';
import { ownHeight, rowAt, setHeight } from './rowLayout';
import {
  BLOCK,
  heightOf,
  leftOf,
  mergeAt,
  ROW_PX,
  shownColumns,
  top,
  wholeTextOf,
  widthOf,
  type Block,
  type Line,
  type ShownSheet,
} from './sheetState';

const MARGIN_ROWS = 10;

// The elements a sheet is drawn in.
export interface SheetParts {
  stage: HTMLElement;
  // The line above the sheet: the selected cell's address and its text.
  bar: HTMLDivElement;
  barRef: HTMLSpanElement;
  barText: HTMLSpanElement;
  view: HTMLDivElement;
  // The frozen rows, which stay under the cell line as the sheet scrolls.
  head: HTMLDivElement;
  chartLayer: HTMLDivElement;
}

export function sheetParts(stage: HTMLElement): SheetParts {
  const bar = document.createElement('div');
  bar.className = 'sheet-cell-line';
  const barRef = document.createElement('span');
  barRef.className = 'sheet-cell-ref';
  const barText = document.createElement('span');
  barText.className = 'sheet-cell-text';
  bar.append(barRef, barText);
  const view = document.createElement('div');
  view.className = 'sheet-view';
  view.setAttribute('role', 'table');
  view.dataset.read = 'reading';
  const head = document.createElement('div');
  head.className = 'sheet-head';
  const chartLayer = document.createElement('div');
  chartLayer.className = 'sheet-charts';
  return { stage, bar, barRef, barText, view, head, chartLayer };
}

export function columnName(column: number): string {
  let name = '';
  for (let c = column + 1; c > 0; c = Math.floor((c - 1) / 26)) name = String.fromCharCode(65 + ((c - 1) % 26)) + name;
  return name;
}

// How far into the sheet the window is scrolled.
export const scrolledInto = (p: SheetParts) => (document.scrollingElement?.scrollTop ?? 0) - p.view.offsetTop;

function newLine(): Line {
  const el = document.createElement('div');
  el.className = 'sheet-row';
  el.setAttribute('role', 'row');
  return { el, filled: false, layout: -1, drawn: [], texts: undefined };
}

const oneLine = (text: string) => (text.includes('\n') || text.includes('\r') ? text.replace(/\r\n?|\n/g, ' ') : text);

// The share of the font size a digit of the sheet's own font takes, to draw digits as wide as the
// file's widths count them.
let digitShare = 0;
export function fontPx(view: HTMLElement, digitPx: number): number {
  if (!digitShare) {
    const g = document.createElement('canvas').getContext('2d');
    if (g) {
      g.font = `100px ${getComputedStyle(view).fontFamily || 'sans-serif'}`;
      digitShare = g.measureText('0').width / 100;
    }
    if (!(digitShare > 0)) digitShare = 0.55;
  }
  return Math.min(20, Math.max(9, Math.floor((digitPx / digitShare) * 10) / 10));
}

function applyLook(el: HTMLElement, look: TextLook | undefined): void {
  el.style.color = look?.color ?? '';
  el.style.fontWeight = look?.bold ? 'bold' : '';
  el.style.fontStyle = look?.italic ? 'italic' : '';
  el.style.textDecoration = [look?.underline ? 'underline' : '', look?.strike ? 'line-through' : ''].filter(Boolean).join(' ');
}

// A cell's text into `el`, in the looks of its parts when it has them.
function putText(el: HTMLElement, text: string, look: CellLook | undefined, wrap: boolean): void {
  if (!look?.runs) {
    el.textContent = wrap ? text : oneLine(text);
    return;
  }
  el.replaceChildren(
    ...look.runs.map((run) => {
      const span = document.createElement('span');
      span.textContent = wrap ? run.text : oneLine(run.text);
      applyLook(span, run);
      return span;
    }),
  );
}

export function showSelected(s: ShownSheet, p: SheetParts): void {
  const ref = columnName(s.selected.column) + (s.selected.row + 1);
  if (p.barRef.textContent !== ref) p.barRef.textContent = ref;
  const text = wholeTextOf(s, s.selected.row, s.selected.column);
  if (p.barText.textContent !== text) p.barText.textContent = text;
}

// One row's line, its first `n` cells; cells whose drawing did not change are left alone.
function fillLine(s: ShownSheet, line: Line, row: number, block: Block | undefined, n: number): void {
  const el = line.el;
  const texts = block?.texts[row % BLOCK];
  const aligns = block?.aligns[row % BLOCK] ?? '';
  const looks = block?.looks[row % BLOCK] ?? null;
  const relaid = line.layout !== s.layout;
  const height = heightOf(s, row);
  const near = s.near;
  if (relaid) {
    el.style.top = `${top(s, row)}px`;
    el.style.height = `${height}px`;
    // Text that does not wrap sits at the foot of a tall row, as a line of its own height.
    el.style.setProperty('--lift', `${Math.max(0, height - ROW_PX)}px`);
  }
  while (el.childElementCount > n) el.lastElementChild!.remove();
  while (el.childElementCount < n) {
    const cell = document.createElement('div');
    cell.className = 'sheet-cell';
    cell.setAttribute('role', 'cell');
    el.append(cell);
  }
  const empty = (c: number) => !texts?.[c] && (near.length === 0 || mergeAt(s, row, c) < 0);
  for (let c = 0; c < n; c++) {
    const cell = el.children[c] as HTMLElement;
    if (relaid || cell.style.width === '') {
      cell.style.width = `${widthOf(s, c)}px`;
      // A hidden column takes no room at all, padding and gridline included.
      cell.hidden = widthOf(s, c) === 0;
      cell.style.left = c < s.frozen[1] ? `calc(var(--edge, 0px) + ${leftOf(s, c)}px)` : '';
    }
    let text = texts?.[c] ?? '';
    const look = looks?.[c];
    const wrap = !!look?.wrap;
    const align = aligns[c] ?? 'l';
    // A box of its own for a merged area (width × height) or for text that runs on to the right.
    let boxWidth = 0;
    let boxHeight = 0;
    const m = near.length ? mergeAt(s, row, c) : -1;
    if (m >= 0) {
      if (near[m] === row && near[m + 1] === c) {
        for (let k = c; k <= near[m + 3] && k < n; k++) boxWidth += widthOf(s, k);
        boxHeight = top(s, near[m + 2] + 1) - top(s, row);
      } else text = '';
    } else if (text && !wrap && align === 'l' && c + 1 < n && empty(c + 1)) {
      boxWidth = widthOf(s, c);
      for (let k = c + 1; k < n && empty(k); k++) boxWidth += widthOf(s, k);
    }
    const key = `${align}${boxWidth}:${boxHeight}:${height}:${look ? JSON.stringify(look) : ''}:${text}`;
    if (line.drawn[c] !== key) {
      line.drawn[c] = key;
      cell.className =
        `sheet-cell${align === 'r' ? ' is-right' : align === 'c' ? ' is-center' : ''}${boxWidth ? ' has-box' : ''}` +
        `${wrap ? ' is-wrapped' : ''}${look?.vertical ? ` is-v${look.vertical}` : ''}${c < s.frozen[1] ? ' is-frozen' : ''}`;
      cell.removeAttribute('title');
      applyLook(cell, look);
      cell.style.background = look?.bar
        ? `linear-gradient(to right, ${look.bar[1]} ${look.bar[0] * 100}%, ${look.fill ?? 'transparent'} ${look.bar[0] * 100}%)`
        : (look?.fill ?? '');
      if (boxWidth) {
        const box = document.createElement('div');
        box.className = boxHeight ? 'sheet-box is-merged' : 'sheet-box';
        box.style.width = `${boxWidth}px`;
        if (boxHeight) box.style.height = `${boxHeight}px`;
        const span = document.createElement('span');
        putText(span, text, look, wrap);
        box.append(span);
        cell.replaceChildren(box);
      } else if (wrap) {
        // Wrapped lines go in one box, which sits where the cell's text sits.
        const lines = document.createElement('span');
        lines.className = 'sheet-lines';
        putText(lines, text, look, true);
        cell.replaceChildren(lines);
        if (text && height > 0 && !ownHeight(s.rows, row)) s.toFit.push({ row, lines });
      } else putText(cell, text, look, false);
    }
    cell.classList.toggle('is-selected', row === s.selected.row && c === s.selected.column);
  }
  line.filled = !!texts;
  line.layout = s.layout;
  line.texts = texts;
}

// Charts and pictures lie over the sheet where their anchors say; the sheet is as large as they need.
function placeCharts(s: ShownSheet, p: SheetParts): { right: number; bottom: number } {
  let right = 0;
  let bottom = 0;
  const { charts, pictures } = s;
  const boxes = [...charts, ...pictures].map((chart, i) => {
    const x = leftOf(s, chart.from[0]) + chart.from[1];
    const y = top(s, chart.from[2]) + chart.from[3];
    const [w, h] = chart.to ? [leftOf(s, chart.to[0]) + chart.to[1] - x, top(s, chart.to[2]) + chart.to[3] - y] : (chart.size ?? [480, 300]);
    right = Math.max(right, x + w);
    bottom = Math.max(bottom, y + h);
    // A chart is given room enough to be read; a picture is as large as it was placed.
    return i < charts.length ? { x, y, w: Math.max(120, w), h: Math.max(90, h) } : { x, y, w, h };
  });
  if (s.chartsDrawn !== s.layout) {
    s.chartsDrawn = s.layout;
    const place = (el: HTMLElement | SVGElement, i: number) => {
      el.style.left = `${boxes[i].x}px`;
      el.style.top = `${boxes[i].y}px`;
      return el;
    };
    p.chartLayer.replaceChildren(
      ...charts.map((chart, i) => place(drawChart(chart, boxes[i].w, boxes[i].h), i)),
      ...pictures.map((picture, k) => {
        const i = charts.length + k;
        const img = document.createElement('img');
        img.className = 'sheet-picture';
        img.src = picture.url;
        img.alt = picture.title;
        if (picture.title) img.title = picture.title;
        img.style.width = `${boxes[i].w}px`;
        img.style.height = `${boxes[i].h}px`;
        return place(img, i);
      }),
    );
  }
  return { right, bottom };
}

// A wrapped cell's lines, their padding and the row's gridline. Answers whether a row grew.
function fitWrapped(s: ShownSheet): boolean {
  const fits = s.toFit.splice(0);
  let grown = false;
  for (const { row, lines } of fits) {
    if (!lines.isConnected) continue;
    const need = Math.ceil(lines.offsetHeight) + 3;
    if (need > heightOf(s, row)) {
      setHeight(s.rows, row, need);
      grown = true;
    }
  }
  if (grown) s.layout++;
  return grown;
}

// Where the frozen rows and columns stay, as the sheet is first laid out: the frozen rows at the top
// of the sheet (under the line above it), the frozen columns at its left edge. The line above the
// sheet is as wide as the frame.
function placeFrozen(s: ShownSheet, p: SheetParts): void {
  const { bar, view } = p;
  const set = (name: string, value: string) => {
    if (view.style.getPropertyValue(name) !== value) view.style.setProperty(name, value);
  };
  set('--bar', `${bar.offsetHeight}px`);
  set('--head-top', `${view.offsetTop + view.clientTop}px`);
  set('--edge', `${view.offsetLeft + view.clientLeft}px`);
  const width = `${document.documentElement.clientWidth}px`;
  if (bar.style.width !== width) bar.style.width = width;
  view.classList.toggle('is-frozen-top', s.frozen[0] > 0);
  view.classList.toggle('is-frozen-left', s.frozen[1] > 0);
}

// Draws the rows in view, asking the reader for the blocks of them not sent yet. Answers whether
// rows grew to fit their wrapped text, and so want drawing again.
export function drawSheet(s: ShownSheet, p: SheetParts, ask: (m: ToReader) => void): boolean {
  const { stage, bar, view, head, chartLayer } = p;
  if (!view.isConnected) stage.replaceChildren(bar, view);
  if (head.parentElement !== view) view.prepend(head);
  if (chartLayer.parentElement !== view) view.append(chartLayer);
  placeFrozen(s, p);
  const scrolled = scrolledInto(p);
  const n = shownColumns(s);
  const extent = placeCharts(s, p);
  view.style.width = `${Math.max(Array.from({ length: n }, (_, c) => widthOf(s, c)).reduce((sum, w) => sum + w, 0), extent.right) + 1}px`;
  const rows = s.progress.rows;
  const frozenRows = Math.min(s.frozen[0], rows);
  head.style.height = `${top(s, frozenRows)}px`;
  const from = Math.max(frozenRows, rowAt(s.rows, Math.max(0, scrolled), rows) - MARGIN_ROWS);
  const last = rowAt(s.rows, Math.max(0, scrolled) + window.innerHeight, rows);
  const to = Math.min(rows, last + 1 + MARGIN_ROWS);
  // The rows in view, the frozen rows, and the first row of a merged area in view that starts above them.
  const wanted = new Set<number>();
  for (let row = 0; row < frozenRows; row++) wanted.add(row);
  for (let row = from; row < to; row++) wanted.add(row);
  const merges = s.merges;
  s.near = [];
  for (let m = 0; m < merges.length; m += 4) {
    if (merges[m] >= to || (merges[m + 2] < from && merges[m] >= frozenRows)) continue;
    s.near.push(merges[m], merges[m + 1], merges[m + 2], merges[m + 3]);
    if (merges[m] < from && merges[m] < rows) wanted.add(merges[m]);
  }
  // A hidden row is not drawn at all.
  for (const row of wanted) if (heightOf(s, row) === 0) wanted.delete(row);
  for (const row of wanted) {
    const b = Math.floor(row / BLOCK);
    if (s.blocks.has(b) || s.asked.has(b)) continue;
    s.asked.add(b);
    ask({ type: 'rows', sheet: s.sheet, from: b * BLOCK, to: (b + 1) * BLOCK });
  }
  for (const [row, line] of s.lines) {
    if (wanted.has(row)) continue;
    s.lines.delete(row);
    line.el.hidden = true;
    s.spare.push(line);
  }
  for (const row of wanted) {
    const block = s.blocks.get(Math.floor(row / BLOCK));
    const texts = block?.texts[row % BLOCK];
    let line = s.lines.get(row);
    if (line && (line.filled || !texts) && line.layout === s.layout && line.el.childElementCount === n) continue;
    if (!line) {
      line = s.spare.pop() ?? newLine();
      (row < frozenRows ? head : view).append(line.el);
      line.el.dataset.row = String(row);
      line.el.hidden = false;
      line.drawn = [];
      line.layout = -1;
      s.lines.set(row, line);
    }
    fillLine(s, line, row, block, n);
  }
  const grown = fitWrapped(s);
  view.style.height = `${Math.max(top(s, rows), extent.bottom) + 1}px`;
  showSelected(s, p);
  return grown;
}
