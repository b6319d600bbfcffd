// A workbook shown in the preview frame: its reader runs in a worker, and the sheet holds only the
// rows in view (and a margin), asked for in blocks as the frame scrolls. Cells are only ever text.
// Columns and rows have the sheet's own sizes (hidden ones none), frozen rows and columns stay in
// view, text runs on into empty cells to its right unless it wraps, merged areas are drawn as one
// cell, charts lie over the cells they are anchored to, and a line above the sheet shows the
// selected cell's whole text.
import { LAID_COLUMNS, type CellLook, type FromReader, type SheetChart, type SheetPicture, type SheetProgress, type TextLook, type ToReader } from './sheetMessages';
import { drawChart } from './sheetChartView';
import { addHeights, ownHeight, rowAt, rowHeight, rowLayout, rowTop, setHeight } from './rowLayout';
import SheetWorker from './sheetWorker?worker&inline';

const BLOCK = 128;
const MARGIN_ROWS = 10;
// Blocks kept for scrolling back: about 8,000 rows.
const KEPT_BLOCKS = 64;
// The width of a column until the sheet's own widths come.
const DEFAULT_PX = 64;
// The height of a row of one line (the frame's styles agree); the sheet's taller rows keep theirs.
const ROW_PX = 25;

export interface SheetEvents {
  names(names: string[]): void;
  // How many of the sheet's columns are drawn, once it is read.
  columns(shown: number, total: number): void;
  // The first rows are drawn.
  ready(): void;
  failed(text: string): void;
}

export interface SheetView {
  show(sheet: number): void;
  destroy(): void;
}

interface Block {
  texts: string[][];
  aligns: string[];
  looks: (Record<number, CellLook> | null)[];
}

interface Line {
  el: HTMLDivElement;
  // Whether the row's texts had come when it was drawn, and with which layout.
  filled: boolean;
  layout: number;
  // What each cell shows, to leave cells that did not change alone.
  drawn: string[];
  texts: string[] | undefined;
}

function newLine(): Line {
  const el = document.createElement('div');
  el.className = 'sheet-row';
  el.setAttribute('role', 'row');
  return { el, filled: false, layout: -1, drawn: [], texts: undefined };
}

const oneLine = (text: string) => (text.includes('\n') || text.includes('\r') ? text.replace(/\r\n?|\n/g, ' ') : text);

export function columnName(column: number): string {
  let name = '';
  for (let c = column + 1; c > 0; c = Math.floor((c - 1) / 26)) name = String.fromCharCode(65 + ((c - 1) % 26)) + name;
  return name;
}

// The share of the font size a digit of the sheet's own font takes, to draw digits as wide as the
// file's widths count them.
let digitShare = 0;
function fontPx(view: HTMLElement, digitPx: number): number {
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

export function openSheets(stage: HTMLElement, bytes: ArrayBuffer, first: number, events: SheetEvents): SheetView {
  const worker: Worker = new SheetWorker();
  const ask = (m: ToReader, transfer: Transferable[] = []) => worker.postMessage(m, transfer);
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
  // The frozen rows, which stay under the cell line as the sheet scrolls.
  const head = document.createElement('div');
  head.className = 'sheet-head';
  const chartLayer = document.createElement('div');
  chartLayer.className = 'sheet-charts';

  let sheet = first;
  let progress: SheetProgress = { sheet, rows: 0, columns: 0, done: false };
  let blocks = new Map<number, Block>();
  let asked = new Set<number>();
  let widths: number[] = [];
  let merges: number[] = [];
  let layoutRows = rowLayout(ROW_PX);
  let frozen: [number, number] = [0, 0];
  let charts: SheetChart[] = [];
  // Pictures placed in the sheet, each with the address of its bytes.
  let pictures: (SheetPicture & { url: string })[] = [];
  let chartsDrawn = -1;
  // The merged areas that reach the rows being drawn.
  let near: number[] = [];
  let layout = 0;
  let selected = { row: 0, column: 0 };
  let readyTold = false;
  let columnsTold = false;
  let drawQueued = false;
  let ended = false;
  // Drawn lines by the row they show; a line keeps its place while its row is in view, so scrolling
  // paints only the rows coming into view. Lines out of view wait, hidden, to show another row.
  let lines = new Map<number, Line>();
  let spare: Line[] = [];
  // Rows of no height of their own drawn with wrapped text: they grow to fit it once measured.
  let toFit: { row: number; lines: HTMLElement }[] = [];

  const widthOf = (c: number) => widths[c] ?? DEFAULT_PX;
  const leftOf = (c: number) => {
    let x = 0;
    for (let k = 0; k < c && k < LAID_COLUMNS; k++) x += widthOf(k);
    return x;
  };
  const top = (row: number) => rowTop(layoutRows, row);
  const heightOf = (row: number) => rowHeight(layoutRows, row);

  function shownColumns(): number {
    let n = progress.columns;
    for (let m = 0; m < merges.length; m += 4) n = Math.max(n, merges[m + 3] + 1);
    return Math.min(n, LAID_COLUMNS);
  }

  // The merged area of `areas` that cell (row, column) lies in, as the index of its first number.
  function mergeAt(row: number, column: number, areas = near): number {
    for (let m = 0; m < areas.length; m += 4) {
      if (row >= areas[m] && row <= areas[m + 2] && column >= areas[m + 1] && column <= areas[m + 3]) return m;
    }
    return -1;
  }

  const textOf = (row: number, column: number) => blocks.get(Math.floor(row / BLOCK))?.texts[row % BLOCK]?.[column] ?? '';

  function showSelected(): void {
    const ref = columnName(selected.column) + (selected.row + 1);
    if (barRef.textContent !== ref) barRef.textContent = ref;
    const text = textOf(selected.row, selected.column);
    if (barText.textContent !== text) barText.textContent = text;
  }

  function fill(line: Line, row: number, block: Block | undefined, n: number): void {
    const el = line.el;
    const texts = block?.texts[row % BLOCK];
    const aligns = block?.aligns[row % BLOCK] ?? '';
    const looks = block?.looks[row % BLOCK] ?? null;
    const relaid = line.layout !== layout;
    const height = heightOf(row);
    if (relaid) {
      el.style.top = `${top(row)}px`;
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
    const empty = (c: number) => !texts?.[c] && (near.length === 0 || mergeAt(row, c) < 0);
    for (let c = 0; c < n; c++) {
      const cell = el.children[c] as HTMLElement;
      if (relaid || cell.style.width === '') {
        cell.style.width = `${widthOf(c)}px`;
        // A hidden column takes no room at all, padding and gridline included.
        cell.hidden = widthOf(c) === 0;
        cell.style.left = c < frozen[1] ? `${leftOf(c)}px` : '';
      }
      let text = texts?.[c] ?? '';
      const look = looks?.[c];
      const wrap = !!look?.wrap;
      const align = aligns[c] ?? 'l';
      // A box of its own for a merged area (width × height) or for text that runs on to the right.
      let boxWidth = 0;
      let boxHeight = 0;
      const m = near.length ? mergeAt(row, c) : -1;
      if (m >= 0) {
        if (near[m] === row && near[m + 1] === c) {
          for (let k = c; k <= near[m + 3] && k < n; k++) boxWidth += widthOf(k);
          boxHeight = top(near[m + 2] + 1) - top(row);
        } else text = '';
      } else if (text && !wrap && align === 'l' && c + 1 < n && empty(c + 1)) {
        boxWidth = widthOf(c);
        for (let k = c + 1; k < n && empty(k); k++) boxWidth += widthOf(k);
      }
      const key = `${align}${boxWidth}:${boxHeight}:${height}:${look ? JSON.stringify(look) : ''}:${text}`;
      if (line.drawn[c] !== key) {
        line.drawn[c] = key;
        cell.className =
          `sheet-cell${align === 'r' ? ' is-right' : align === 'c' ? ' is-center' : ''}${boxWidth ? ' has-box' : ''}` +
          `${wrap ? ' is-wrapped' : ''}${look?.vertical ? ` is-v${look.vertical}` : ''}${c < frozen[1] ? ' is-frozen' : ''}`;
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
          if (text && height > 0 && !ownHeight(layoutRows, row)) toFit.push({ row, lines });
        } else putText(cell, text, look, false);
      }
      cell.classList.toggle('is-selected', row === selected.row && c === selected.column);
    }
    line.filled = !!texts;
    line.layout = layout;
    line.texts = texts;
  }

  // Charts and pictures lie over the sheet where their anchors say; the sheet is as large as they need.
  function placeCharts(): { right: number; bottom: number } {
    let right = 0;
    let bottom = 0;
    const boxes = [...charts, ...pictures].map((chart, i) => {
      const x = leftOf(chart.from[0]) + chart.from[1];
      const y = top(chart.from[2]) + chart.from[3];
      const [w, h] = chart.to ? [leftOf(chart.to[0]) + chart.to[1] - x, top(chart.to[2]) + chart.to[3] - y] : (chart.size ?? [480, 300]);
      right = Math.max(right, x + w);
      bottom = Math.max(bottom, y + h);
      // A chart is given room enough to be read; a picture is as large as it was placed.
      return i < charts.length ? { x, y, w: Math.max(120, w), h: Math.max(90, h) } : { x, y, w, h };
    });
    if (chartsDrawn !== layout) {
      chartsDrawn = layout;
      const place = (el: HTMLElement | SVGElement, i: number) => {
        el.style.left = `${boxes[i].x}px`;
        el.style.top = `${boxes[i].y}px`;
        return el;
      };
      chartLayer.replaceChildren(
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

  function draw(): void {
    drawQueued = false;
    if (ended) return;
    if (!view.isConnected) stage.replaceChildren(bar, view);
    if (head.parentElement !== view) view.prepend(head);
    if (chartLayer.parentElement !== view) view.append(chartLayer);
    view.style.setProperty('--bar', `${bar.offsetHeight}px`);
    const scrolled = (document.scrollingElement?.scrollTop ?? 0) - view.offsetTop;
    const n = shownColumns();
    const extent = placeCharts();
    view.style.width = `${Math.max(Array.from({ length: n }, (_, c) => widthOf(c)).reduce((s, w) => s + w, 0), extent.right) + 1}px`;
    const frozenRows = Math.min(frozen[0], progress.rows);
    head.style.height = `${top(frozenRows)}px`;
    const rows = progress.rows;
    const from = Math.max(frozenRows, rowAt(layoutRows, Math.max(0, scrolled), rows) - MARGIN_ROWS);
    const last = rowAt(layoutRows, Math.max(0, scrolled) + window.innerHeight, rows);
    const to = Math.min(rows, last + 1 + MARGIN_ROWS);
    // The rows in view, the frozen rows, and the first row of a merged area in view that starts above them.
    const wanted = new Set<number>();
    for (let row = 0; row < frozenRows; row++) wanted.add(row);
    for (let row = from; row < to; row++) wanted.add(row);
    near = [];
    for (let m = 0; m < merges.length; m += 4) {
      if (merges[m] >= to || (merges[m + 2] < from && merges[m] >= frozenRows)) continue;
      near.push(merges[m], merges[m + 1], merges[m + 2], merges[m + 3]);
      if (merges[m] < from && merges[m] < rows) wanted.add(merges[m]);
    }
    // A hidden row is not drawn at all.
    for (const row of wanted) if (heightOf(row) === 0) wanted.delete(row);
    for (const row of wanted) {
      const b = Math.floor(row / BLOCK);
      if (blocks.has(b) || asked.has(b)) continue;
      asked.add(b);
      ask({ type: 'rows', sheet, from: b * BLOCK, to: (b + 1) * BLOCK });
    }
    for (const [row, line] of lines) {
      if (wanted.has(row)) continue;
      lines.delete(row);
      line.el.hidden = true;
      spare.push(line);
    }
    for (const row of wanted) {
      const block = blocks.get(Math.floor(row / BLOCK));
      const texts = block?.texts[row % BLOCK];
      let line = lines.get(row);
      if (line && (line.filled || !texts) && line.layout === layout && line.el.childElementCount === n) continue;
      if (!line) {
        line = spare.pop() ?? newLine();
        (row < frozenRows ? head : view).append(line.el);
        line.el.dataset.row = String(row);
        line.el.hidden = false;
        line.drawn = [];
        line.layout = -1;
        lines.set(row, line);
      }
      fill(line, row, block, n);
    }
    fitWrapped();
    view.style.height = `${Math.max(top(rows), extent.bottom) + 1}px`;
    showSelected();
    if (!readyTold && (blocks.has(0) || (progress.done && progress.rows === 0))) {
      readyTold = true;
      events.ready();
    }
  }

  // A wrapped cell's lines, their padding and the row's gridline.
  function fitWrapped(): void {
    const fits = toFit.splice(0);
    let grown = false;
    for (const { row, lines } of fits) {
      if (!lines.isConnected) continue;
      const need = Math.ceil(lines.offsetHeight) + 3;
      if (need > heightOf(row)) {
        setHeight(layoutRows, row, need);
        grown = true;
      }
    }
    if (grown) {
      layout++;
      queueDraw();
    }
  }

  function queueDraw(): void {
    if (drawQueued || ended) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  function forget(): void {
    // The blocks furthest from the view go first; the frozen rows' block stays.
    const at = Math.floor(rowAt(layoutRows, Math.max(0, (document.scrollingElement?.scrollTop ?? 0) - view.offsetTop), progress.rows) / BLOCK);
    const order = [...blocks.keys()].filter((b) => b * BLOCK >= frozen[0]).sort((a, b) => Math.abs(b - at) - Math.abs(a - at));
    for (const b of order.slice(0, Math.max(0, blocks.size - KEPT_BLOCKS))) {
      blocks.delete(b);
      asked.delete(b);
    }
  }

  // The cell under the pointer as its row and column; a cell inside a merged area is the area's first.
  function cellAt(target: EventTarget | null): { row: number; column: number; cell: HTMLElement } | null {
    const cell = (target as Element | null)?.closest?.('.sheet-cell') as HTMLElement | null;
    const row = Number((cell?.parentElement as HTMLElement | null)?.dataset.row);
    if (!cell || !Number.isInteger(row)) return null;
    const column = Array.prototype.indexOf.call(cell.parentElement!.children, cell) as number;
    const m = merges.length ? mergeAt(row, column, merges) : -1;
    if (m < 0 || (merges[m] === row && merges[m + 1] === column)) return { row, column, cell };
    const first = lines.get(merges[m])?.el.children[merges[m + 1]] as HTMLElement | undefined;
    return first ? { row: merges[m], column: merges[m + 1], cell: first } : null;
  }

  view.addEventListener('click', (event) => {
    const at = cellAt(event.target);
    if (!at) return;
    selected = { row: at.row, column: at.column };
    for (const cell of Array.from(view.querySelectorAll('.sheet-cell.is-selected'))) cell.classList.remove('is-selected');
    at.cell.classList.add('is-selected');
    showSelected();
  });
  // A text cut at its cell's edge shows whole as the cell's tooltip; measured only when pointed at.
  view.addEventListener('mouseover', (event) => {
    const at = cellAt(event.target);
    if (!at) return;
    const box = (at.cell.querySelector('.sheet-box') as HTMLElement | null) ?? at.cell;
    const text = textOf(at.row, at.column);
    if (text && (box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight + 1)) at.cell.title = text;
    else at.cell.removeAttribute('title');
  });

  function takeHeights(heights: number[] | undefined): void {
    if (!heights?.length) return;
    addHeights(layoutRows, heights);
    layout++;
  }

  worker.onmessage = (event: MessageEvent<FromReader>) => {
    const m = event.data;
    if (ended) return;
    if (m.type === 'sheets') {
      events.names(m.names);
      ask({ type: 'sheet', sheet });
    } else if (m.type === 'failed') {
      destroy();
      events.failed(m.text);
    } else if (m.sheet !== sheet) return;
    else if (m.type === 'layout') {
      widths = m.widths;
      merges = m.merges;
      frozen = m.frozen;
      charts = m.charts;
      if (m.pictures.length) {
        dropPictures();
        pictures = m.pictures.map((p) => ({ ...p, url: URL.createObjectURL(new Blob([p.bytes], { type: p.type })) }));
      }
      if (layoutRows.rowPx !== m.rowPx) {
        const kept = layoutRows;
        layoutRows = rowLayout(m.rowPx);
        addHeights(layoutRows, kept.rows.flatMap((r, i) => [r, kept.heights[i]]));
      }
      view.style.fontSize = `${fontPx(view.isConnected ? view : stage, m.digitPx)}px`;
      layout++;
      queueDraw();
    } else if (m.type === 'restyled') {
      blocks = new Map();
      asked = new Set();
      layout++;
      queueDraw();
    } else {
      progress = { sheet: m.sheet, rows: m.rows, columns: m.columns, done: m.done };
      takeHeights(m.heights);
      view.dataset.read = m.done ? 'done' : 'reading';
      if (m.done && !columnsTold) {
        columnsTold = true;
        events.columns(Math.min(m.columns, LAID_COLUMNS), m.columns);
      }
      if (m.type === 'rows') {
        blocks.set(Math.floor(m.from / BLOCK), { texts: m.texts, aligns: m.aligns, looks: m.looks });
        forget();
      }
      queueDraw();
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    destroy();
    events.failed(event.message || 'the sheet reader stopped');
  };
  ask({ type: 'open', bytes }, [bytes]);
  window.addEventListener('scroll', queueDraw, { passive: true });
  window.addEventListener('resize', queueDraw);

  function dropPictures(): void {
    for (const p of pictures) URL.revokeObjectURL(p.url);
    pictures = [];
  }

  function destroy(): void {
    if (ended) return;
    ended = true;
    dropPictures();
    worker.terminate();
    window.removeEventListener('scroll', queueDraw);
    window.removeEventListener('resize', queueDraw);
  }

  return {
    show(index) {
      if (ended || index === sheet) return;
      sheet = index;
      progress = { sheet, rows: 0, columns: 0, done: false };
      blocks = new Map();
      asked = new Set();
      widths = [];
      merges = [];
      near = [];
      layoutRows = rowLayout(ROW_PX);
      frozen = [0, 0];
      charts = [];
      dropPictures();
      layout++;
      selected = { row: 0, column: 0 };
      columnsTold = false;
      view.dataset.read = 'reading';
      head.replaceChildren();
      chartLayer.replaceChildren();
      view.replaceChildren(head, chartLayer);
      lines = new Map();
      spare = [];
      toFit = [];
      window.scrollTo(0, 0);
      ask({ type: 'sheet', sheet });
    },
    destroy,
  };
}
