// A workbook shown in the preview frame: its reader runs in a worker, and the table holds only the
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

// Line breaks inside a cell are shown as spaces: every row is one line high.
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
  view.dataset.read = 'reading';
  const table = document.createElement('table');
  table.className = 'sheet-table';
  const columnsGroup = document.createElement('colgroup');
  const body = document.createElement('tbody');
  table.append(columnsGroup, body);
  view.append(table);

  let sheet = first;
  let progress: SheetProgress = { sheet, rows: 0, columns: 0, done: false };
  let blocks = new Map<number, string[][]>();
  let asked = new Set<number>();
  let widths: number[] | null = null;
  let pitch = 25;
  let measured = false;
  let readyTold = false;
  let drawQueued = false;
  let ended = false;

  const shownColumns = () => Math.min(progress.columns, SHOWN_COLUMNS);

  // Column widths come from the first block; columns found later get a width of ten characters.
  function layColumns(): void {
    const n = shownColumns();
    if (!widths) {
      const start = blocks.get(0);
      if (!start && progress.rows > 0) return;
      widths = columnWidths(start ?? [], n);
    }
    if (columnsGroup.childElementCount === n) return;
    while (widths.length < n) widths.push(Math.round(10 * 7.8 + 18));
    while (columnsGroup.childElementCount < n) {
      const col = document.createElement('col');
      col.style.width = `${widths[columnsGroup.childElementCount]}px`;
      columnsGroup.append(col);
    }
    table.style.width = `${widths.slice(0, n).reduce((s, w) => s + w, 0)}px`;
  }

  // The drawn rows in table order, each with the row it shows and whether its texts had come.
  let drawn: { tr: HTMLTableRowElement; row: number; filled: boolean }[] = [];
  let drawnFrom = 0;

  function draw(): void {
    drawQueued = false;
    if (ended) return;
    if (!view.isConnected) stage.replaceChildren(view);
    const top = (document.scrollingElement?.scrollTop ?? 0) - view.offsetTop;
    layColumns();
    const n = widths ? shownColumns() : 0;
    const from = Math.max(0, Math.floor(top / pitch) - MARGIN_ROWS);
    const to = Math.min(progress.rows, from + Math.ceil(window.innerHeight / pitch) + 2 * MARGIN_ROWS);
    for (let b = Math.floor(from / BLOCK); b * BLOCK < to; b++) {
      if (blocks.has(b) || asked.has(b)) continue;
      asked.add(b);
      ask({ type: 'rows', sheet, from: b * BLOCK, to: (b + 1) * BLOCK });
    }
    // Rows that stay in view move with it rather than being written again.
    const shift = from - drawnFrom;
    if (shift > 0 && shift < drawn.length) {
      const moved = drawn.splice(0, shift);
      body.append(...moved.map((d) => d.tr));
      drawn.push(...moved);
    } else if (shift < 0 && -shift < drawn.length) {
      const moved = drawn.splice(drawn.length + shift, -shift);
      body.prepend(...moved.map((d) => d.tr));
      drawn.unshift(...moved);
    }
    drawnFrom = from;
    while (drawn.length > Math.max(0, to - from)) drawn.pop()!.tr.remove();
    while (drawn.length < to - from) drawn.push({ tr: body.insertRow(), row: -1, filled: false });
    for (let i = 0; i < drawn.length; i++) {
      const d = drawn[i];
      const row = from + i;
      const texts = blocks.get(Math.floor(row / BLOCK))?.[row % BLOCK];
      if (d.row === row && (d.filled || !texts) && d.tr.cells.length === n) continue;
      while (d.tr.cells.length > n) d.tr.deleteCell(-1);
      while (d.tr.cells.length < n) d.tr.insertCell();
      for (let c = 0; c < n; c++) {
        const text = oneLine(texts?.[c] ?? '');
        const cell = d.tr.cells[c];
        if (cell.textContent !== text) cell.textContent = text;
      }
      d.row = row;
      d.filled = !!texts;
    }
    table.style.transform = `translateY(${from * pitch}px)`;
    // Rows are one line each, so one measured pitch holds for the sheet.
    if (!measured && n > 0 && drawn.length > 1) {
      measured = true;
      pitch = drawn[1].tr.offsetTop - drawn[0].tr.offsetTop || pitch;
    }
    view.style.height = `${progress.rows * pitch}px`;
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
    const at = Math.floor((document.scrollingElement?.scrollTop ?? 0) / pitch / BLOCK);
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
      columnsGroup.replaceChildren();
      body.replaceChildren();
      drawn = [];
      window.scrollTo(0, 0);
      ask({ type: 'sheet', sheet });
    },
    destroy,
  };
}
