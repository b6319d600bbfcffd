// A workbook shown in the preview frame: its reader runs in a worker, and the sheet holds only the
// rows in view (and a margin), asked for in blocks as the frame scrolls. Cells are only ever text.
import type { FromReader, SheetProgress, ToReader } from './sheetMessages';
import SheetWorker from './sheetWorker?worker&inline';

const BLOCK = 128;
const MARGIN_ROWS = 10;
// Blocks kept for scrolling back: about 8,000 rows.
const KEPT_BLOCKS = 64;
// Columns past this are not drawn: a row of thousands of cells would be drawn for every row in view.
const SHOWN_COLUMNS = 256;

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

interface Line {
  el: HTMLDivElement;
  // Whether the row's texts had come when it was drawn.
  filled: boolean;
}

function newLine(view: HTMLElement): Line {
  const el = document.createElement('div');
  el.className = 'sheet-row';
  el.setAttribute('role', 'row');
  view.append(el);
  return { el, filled: false };
}

const oneLine = (text: string) => (text.includes('\n') || text.includes('\r') ? text.replace(/\r\n?|\n/g, ' ') : text);

// Widths in pixels from the first rows' longest texts, within bounds.
function columnWidths(rows: string[][], columns: number): number[] {
  const widths: number[] = [];
  for (let c = 0; c < columns; c++) {
    let chars = 0;
    for (const row of rows) chars = Math.max(chars, row[c]?.length ?? 0);
    widths.push(Math.round(Math.min(Math.max(chars, 4), 40) * 7.8 + 18));
  }
  return widths;
}

export function openSheets(stage: HTMLElement, bytes: ArrayBuffer, first: number, events: SheetEvents): SheetView {
  const worker: Worker = new SheetWorker();
  const ask = (m: ToReader, transfer: Transferable[] = []) => worker.postMessage(m, transfer);
  const view = document.createElement('div');
  view.className = 'sheet-view';
  view.setAttribute('role', 'table');
  view.dataset.read = 'reading';

  let sheet = first;
  let progress: SheetProgress = { sheet, rows: 0, columns: 0, done: false };
  let blocks = new Map<number, string[][]>();
  let asked = new Set<number>();
  let widths: number[] | null = null;
  let readyTold = false;
  let drawQueued = false;
  let ended = false;
  // Drawn lines by the row they show; a line keeps its place while its row is in view, so scrolling
  // paints only the rows coming into view. Lines out of view wait, hidden, to show another row.
  let lines = new Map<number, Line>();
  let spare: Line[] = [];

  const shownColumns = () => Math.min(progress.columns, SHOWN_COLUMNS);

  // Column widths come from the first block; columns found later get a width of ten characters.
  function layColumns(): number {
    const n = shownColumns();
    if (!widths) {
      const start = blocks.get(0);
      if (!start && progress.rows > 0) return 0;
      widths = columnWidths(start ?? [], n);
    }
    while (widths.length < n) widths.push(Math.round(10 * 7.8 + 18));
    view.style.width = `${widths.slice(0, n).reduce((s, w) => s + w, 0) + 1}px`;
    return n;
  }

  function fill(line: Line, texts: string[] | undefined, n: number): void {
    const el = line.el;
    while (el.childElementCount > n) el.lastElementChild!.remove();
    while (el.childElementCount < n) {
      const cell = document.createElement('div');
      cell.className = 'sheet-cell';
      cell.setAttribute('role', 'cell');
      cell.style.width = `${widths![el.childElementCount]}px`;
      el.append(cell);
    }
    for (let c = 0; c < n; c++) {
      const text = oneLine(texts?.[c] ?? '');
      const cell = el.children[c];
      if (cell.textContent !== text) cell.textContent = text;
    }
    line.filled = !!texts;
  }

  function draw(): void {
    drawQueued = false;
    if (ended) return;
    if (!view.isConnected) stage.replaceChildren(view);
    const top = (document.scrollingElement?.scrollTop ?? 0) - view.offsetTop;
    const n = layColumns();
    const from = Math.max(0, Math.floor(top / ROW_PX) - MARGIN_ROWS);
    const to = Math.min(progress.rows, from + Math.ceil(window.innerHeight / ROW_PX) + 2 * MARGIN_ROWS);
    for (let b = Math.floor(from / BLOCK); b * BLOCK < to; b++) {
      if (blocks.has(b) || asked.has(b)) continue;
      asked.add(b);
      ask({ type: 'rows', sheet, from: b * BLOCK, to: (b + 1) * BLOCK });
    }
    for (const [row, line] of lines) {
      if (row >= from && row < to) continue;
      lines.delete(row);
      line.el.hidden = true;
      spare.push(line);
    }
    for (let row = from; row < to; row++) {
      const texts = blocks.get(Math.floor(row / BLOCK))?.[row % BLOCK];
      let line = lines.get(row);
      if (line && (line.filled || !texts) && line.el.childElementCount === n) continue;
      if (!line) {
        line = spare.pop() ?? newLine(view);
        line.el.style.top = `${row * ROW_PX}px`;
        line.el.dataset.row = String(row);
        line.el.hidden = false;
        lines.set(row, line);
      }
      fill(line, texts, n);
    }
    view.style.height = `${progress.rows * ROW_PX + 1}px`;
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

  worker.onmessage = (event: MessageEvent<FromReader>) => {
    const m = event.data;
    if (ended) return;
    if (m.type === 'sheets') {
      events.names(m.names);
      ask({ type: 'sheet', sheet });
    } else if (m.type === 'failed') {
      destroy();
      events.failed(m.text);
    } else if (m.sheet === sheet) {
      progress = { sheet: m.sheet, rows: m.rows, columns: m.columns, done: m.done };
      view.dataset.read = m.done ? 'done' : 'reading';
      if (m.type === 'rows') {
        blocks.set(Math.floor(m.from / BLOCK), m.texts);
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
      widths = null;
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
