// A workbook shown in the preview frame: its reader runs in a worker, and the sheet holds only the
// rows in view (and a margin), asked for in blocks as the frame scrolls. Cells are only ever text.
// Columns and rows have the sheet's own sizes (hidden ones none), frozen rows and columns stay in
// view. What the reader has sent and where things lie is the shown sheet's record (sheetState), drawn
// by sheetDraw; here the reader's messages and the pointer's events reach them.
import { LAID_COLUMNS, type FromReader, type ToReader } from './sheetMessages';
import { drawSheet, fontPx, scrolledInto, sheetParts, showSelected, type SheetParts } from './sheetDraw';
import { dropPictures, mergeAt, restyle, shownSheet, startSheet, takeLayout, takeProgress, textOf, wholeTextOf, type ShownSheet } from './sheetState';
import SheetWorker from './sheetWorker?worker&inline';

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

// The cell under the pointer as its row and column; a cell inside a merged area is the area's first.
function cellAt(s: ShownSheet, target: EventTarget | null): { row: number; column: number; cell: HTMLElement } | null {
  const cell = (target as Element | null)?.closest?.('.sheet-cell') as HTMLElement | null;
  const row = Number((cell?.parentElement as HTMLElement | null)?.dataset.row);
  if (!cell || !Number.isInteger(row)) return null;
  const column = Array.prototype.indexOf.call(cell.parentElement!.children, cell) as number;
  const merges = s.merges;
  const m = merges.length ? mergeAt(s, row, column, merges) : -1;
  if (m < 0 || (merges[m] === row && merges[m + 1] === column)) return { row, column, cell };
  const first = s.lines.get(merges[m])?.el.children[merges[m + 1]] as HTMLElement | undefined;
  return first ? { row: merges[m], column: merges[m + 1], cell: first } : null;
}

// A click selects a cell, and the line above the sheet shows it; a text cut at its cell's edge, or a
// value its column has no room for, shows whole as the cell's tooltip, measured only when pointed at.
function listenToCells(s: ShownSheet, p: SheetParts): void {
  p.view.addEventListener('click', (event) => {
    const at = cellAt(s, event.target);
    if (!at) return;
    s.selected = { row: at.row, column: at.column };
    for (const cell of Array.from(p.view.querySelectorAll('.sheet-cell.is-selected'))) cell.classList.remove('is-selected');
    at.cell.classList.add('is-selected');
    showSelected(s, p);
  });
  p.view.addEventListener('mouseover', (event) => {
    const at = cellAt(s, event.target);
    if (!at) return;
    const box = (at.cell.querySelector('.sheet-box') as HTMLElement | null) ?? at.cell;
    const text = textOf(s, at.row, at.column);
    const whole = wholeTextOf(s, at.row, at.column);
    if (whole !== text || (text && (box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight + 1))) at.cell.title = whole;
    else at.cell.removeAttribute('title');
  });
}

export function openSheets(stage: HTMLElement, bytes: ArrayBuffer, first: number, events: SheetEvents): SheetView {
  const worker: Worker = new SheetWorker();
  const ask = (m: ToReader, transfer: Transferable[] = []) => worker.postMessage(m, transfer);
  const parts = sheetParts(stage);
  const { view, head, chartLayer } = parts;
  const s = shownSheet(first);
  let readyTold = false;
  let drawQueued = false;
  let ended = false;

  function draw(): void {
    drawQueued = false;
    if (ended) return;
    if (drawSheet(s, parts, ask)) queueDraw();
    if (!readyTold && (s.blocks.has(0) || (s.progress.done && s.progress.rows === 0))) {
      readyTold = true;
      events.ready();
    }
  }

  function queueDraw(): void {
    if (drawQueued || ended) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  function onReader(m: FromReader): void {
    if (m.type === 'sheets') {
      events.names(m.names);
      ask({ type: 'sheet', sheet: s.sheet });
    } else if (m.type === 'failed') {
      destroy();
      events.failed(m.text);
    } else if (m.sheet !== s.sheet) return;
    else if (m.type === 'layout') {
      takeLayout(s, m);
      view.style.fontSize = `${fontPx(view.isConnected ? view : stage, m.digitPx)}px`;
      queueDraw();
    } else if (m.type === 'restyled') {
      restyle(s);
      queueDraw();
    } else {
      const read = takeProgress(s, m, scrolledInto(parts));
      view.dataset.read = m.done ? 'done' : 'reading';
      if (read) events.columns(Math.min(m.columns, LAID_COLUMNS), m.columns);
      queueDraw();
    }
  }

  listenToCells(s, parts);
  worker.onmessage = (event: MessageEvent<FromReader>) => {
    if (!ended) onReader(event.data);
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
    dropPictures(s);
    worker.terminate();
    window.removeEventListener('scroll', queueDraw);
    window.removeEventListener('resize', queueDraw);
  }

  return {
    show(index) {
      if (ended || index === s.sheet) return;
      startSheet(s, index);
      view.dataset.read = 'reading';
      head.replaceChildren();
      chartLayer.replaceChildren();
      view.replaceChildren(head, chartLayer);
      window.scrollTo(0, 0);
      ask({ type: 'sheet', sheet: s.sheet });
    },
    destroy,
  };
}
