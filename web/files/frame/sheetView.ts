// A workbook shown in the preview frame: its reader runs in a worker, and the sheet holds only the
// rows in view (and a margin), asked for in blocks as the frame scrolls. Cells are only ever text.
// Columns have the sheet's own widths; text runs on into empty cells to its right, merged areas are
// drawn as one cell, and a line above the sheet shows the selected cell's whole text.
import { LAID_COLUMNS, type FromReader, type SheetProgress, type ToReader } from './sheetMessages';
import SheetWorker from './sheetWorker?worker&inline';

const BLOCK = 128;
const MARGIN_ROWS = 10;
// Blocks kept for scrolling back: about 8,000 rows.
const KEPT_BLOCKS = 64;
// The width of a column until the sheet's own widths come.
const DEFAULT_PX = 64;

export interface SheetEvents {
  names(names: string[]): void;
  // The first rows are drawn.
  ready(): void;
  failed(text: string): void;
}

export interface SheetView {
  show(sheet: number): void;
  destroy(): void;
}

// Every row is one line of this height (the frame's styles agree); line breaks in a cell show as spaces.
const ROW_PX = 25;

interface Block {
  texts: string[][];
  aligns: string[];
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

function newLine(view: HTMLElement): Line {
  const el = document.createElement('div');
  el.className = 'sheet-row';
  el.setAttribute('role', 'row');
  view.append(el);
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

  let sheet = first;
  let progress: SheetProgress = { sheet, rows: 0, columns: 0, done: false };
  let blocks = new Map<number, Block>();
  let asked = new Set<number>();
  let widths: number[] = [];
  let merges: number[] = [];
  // The merged areas that reach the rows being drawn.
  let near: number[] = [];
  let layout = 0;
  let selected = { row: 0, column: 0 };
  let readyTold = false;
  let drawQueued = false;
  let ended = false;
  // Drawn lines by the row they show; a line keeps its place while its row is in view, so scrolling
  // paints only the rows coming into view. Lines out of view wait, hidden, to show another row.
  let lines = new Map<number, Line>();
  let spare: Line[] = [];

  const widthOf = (c: number) => widths[c] ?? DEFAULT_PX;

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
    const relaid = line.layout !== layout;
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
      }
      let text = oneLine(texts?.[c] ?? '');
      const align = aligns[c] ?? 'l';
      // A box of its own for a merged area (width × height) or for text that runs on to the right.
      let boxWidth = 0;
      let boxHeight = 0;
      const m = near.length ? mergeAt(row, c) : -1;
      if (m >= 0) {
        if (near[m] === row && near[m + 1] === c) {
          for (let k = c; k <= near[m + 3] && k < n; k++) boxWidth += widthOf(k);
          boxHeight = (near[m + 2] - row + 1) * ROW_PX;
        } else text = '';
      } else if (text && align === 'l' && c + 1 < n && empty(c + 1)) {
        boxWidth = widthOf(c);
        for (let k = c + 1; k < n && empty(k); k++) boxWidth += widthOf(k);
      }
      const key = `${align}${boxWidth}:${boxHeight}:${text}`;
      if (line.drawn[c] !== key) {
        line.drawn[c] = key;
        cell.className = `sheet-cell${align === 'r' ? ' is-right' : align === 'c' ? ' is-center' : ''}${boxWidth ? ' has-box' : ''}`;
        cell.removeAttribute('title');
        if (boxWidth) {
          const box = document.createElement('div');
          box.className = boxHeight ? 'sheet-box is-merged' : 'sheet-box';
          box.style.width = `${boxWidth}px`;
          if (boxHeight) box.style.height = `${boxHeight}px`;
          const span = document.createElement('span');
          span.textContent = text;
          box.append(span);
          cell.replaceChildren(box);
        } else cell.textContent = text;
      }
      cell.classList.toggle('is-selected', row === selected.row && c === selected.column);
    }
    line.filled = !!texts;
    line.layout = layout;
    line.texts = texts;
  }

  function draw(): void {
    drawQueued = false;
    if (ended) return;
    if (!view.isConnected) stage.replaceChildren(bar, view);
    const top = (document.scrollingElement?.scrollTop ?? 0) - view.offsetTop;
    const n = shownColumns();
    view.style.width = `${Array.from({ length: n }, (_, c) => widthOf(c)).reduce((s, w) => s + w, 0) + 1}px`;
    const from = Math.max(0, Math.floor(top / ROW_PX) - MARGIN_ROWS);
    const to = Math.min(progress.rows, from + Math.ceil(window.innerHeight / ROW_PX) + 2 * MARGIN_ROWS);
    // The rows in view, and the first row of a merged area in view that starts above them.
    const wanted = new Set<number>();
    for (let row = from; row < to; row++) wanted.add(row);
    near = [];
    for (let m = 0; m < merges.length; m += 4) {
      if (merges[m] >= to || merges[m + 2] < from) continue;
      near.push(merges[m], merges[m + 1], merges[m + 2], merges[m + 3]);
      if (merges[m] < from && merges[m] < progress.rows) wanted.add(merges[m]);
    }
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
        line = spare.pop() ?? newLine(view);
        line.el.style.top = `${row * ROW_PX}px`;
        line.el.dataset.row = String(row);
        line.el.hidden = false;
        line.drawn = [];
        lines.set(row, line);
      }
      fill(line, row, block, n);
    }
    view.style.height = `${progress.rows * ROW_PX + 1}px`;
    showSelected();
    if (!readyTold && (blocks.has(0) || (progress.done && progress.rows === 0))) {
      readyTold = true;
      events.ready();
    }
  }

  function queueDraw(): void {
    if (drawQueued || ended) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  function forget(): void {
    // The blocks furthest from the view go first.
    const at = Math.floor((document.scrollingElement?.scrollTop ?? 0) / ROW_PX / BLOCK);
    const order = [...blocks.keys()].sort((a, b) => Math.abs(b - at) - Math.abs(a - at));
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
    if (text && box.scrollWidth > box.clientWidth) at.cell.title = text;
    else at.cell.removeAttribute('title');
  });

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
      view.style.fontSize = `${fontPx(view.isConnected ? view : stage, m.digitPx)}px`;
      layout++;
      queueDraw();
    } else {
      progress = { sheet: m.sheet, rows: m.rows, columns: m.columns, done: m.done };
      view.dataset.read = m.done ? 'done' : 'reading';
      if (m.type === 'rows') {
        blocks.set(Math.floor(m.from / BLOCK), { texts: m.texts, aligns: m.aligns });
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

  function destroy(): void {
    if (ended) return;
    ended = true;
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
      layout++;
      selected = { row: 0, column: 0 };
      view.dataset.read = 'reading';
      view.replaceChildren();
      lines = new Map();
      spare = [];
      window.scrollTo(0, 0);
      ask({ type: 'sheet', sheet });
    },
    destroy,
  };
}
