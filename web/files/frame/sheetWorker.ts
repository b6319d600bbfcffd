// The preview frame's sheet reader, in a worker of its own: the frame's thread (which is the page's)
// only draws the rows it is sent. Reading goes in short slices, so asks for rows are answered between,
// and the shared strings are read only as far as the rows read so far need them.
import type { CellLook, FromReader, SheetChart, SheetPicture, SheetProgress, ToReader } from './sheetMessages';
import {
  completeRows,
  openWorkbook,
  readCharts,
  readSharedStrings,
  readSheet,
  rowTexts,
  sharedNeededBy,
  sheetRows,
  textCount,
  textStore,
  type PartRead,
  type SheetRows,
  type Workbook,
} from './sheetReader';

const SLICE_MS = 25;
// How often the frame hears how far the sheet is read while nothing else is sent.
const PROGRESS_MS = 200;

const scope = self as unknown as { postMessage(m: FromReader): void; onmessage: ((e: MessageEvent<ToReader>) => void) | null };

let book: Workbook | null = null;
const strings = textStore();
let stringsRead: PartRead | null = null;
let stringsDone = false;
let sheet: {
  index: number;
  rows: SheetRows;
  read: PartRead;
  done: boolean;
  laid: boolean;
  mergesTold: boolean;
  charts: SheetChart[] | null;
  pictures: SheetPicture[];
  // How many numbers of the rows' heights the frame has been sent.
  heightsTold: number;
  // Whether rows were sent before the sheet's conditional formats were read, and the frame told.
  sent: boolean;
  restyled: boolean;
} | null = null;
let asks: { from: number; to: number }[] = [];
let lastProgress = 0;
let doneTold = false;
let failed = false;

const send = (m: FromReader) => scope.postMessage(m);

function progress(): SheetProgress | null {
  if (!sheet) return null;
  return { sheet: sheet.index, rows: completeRows(sheet.rows, sheet.done), columns: sheet.rows.columns, done: sheet.done && stringsDone };
}

// The heights of the rows the frame may ask for, not sent yet: they go with the next message.
function newHeights(now: SheetProgress): number[] | undefined {
  if (!sheet) return undefined;
  const all = sheet.rows.heights;
  let end = sheet.heightsTold;
  while (end < all.length && all[end] < now.rows) end += 2;
  if (end === sheet.heightsTold) return undefined;
  const heights = all.slice(sheet.heightsTold, end);
  sheet.heightsTold = end;
  return heights;
}

function fail(text: string): void {
  failed = true;
  book = null;
  sheet = null;
  send({ type: 'failed', text });
}

// An ask is answered once its rows are read, and the shared strings they show.
function answerable(ask: { from: number; to: number }, now: SheetProgress): boolean {
  if (ask.to > now.rows && !now.done) return false;
  return stringsDone || sharedNeededBy(sheet!.rows, ask.from, ask.to) <= textCount(strings);
}

function answerAsks(): void {
  const now = progress();
  if (!now || !sheet) return;
  asks = asks.filter((ask) => {
    if (!answerable(ask, now)) return true;
    const aligns: string[] = [];
    const looks: (Record<number, CellLook> | null)[] = [];
    const texts = rowTexts(sheet!.rows, strings, ask.from, Math.min(ask.to, now.rows), aligns, looks);
    send({ type: 'rows', ...now, heights: newHeights(now), from: ask.from, texts, aligns, looks });
    if (!sheet!.done) sheet!.sent = true;
    return false;
  });
}

// One slice at a time; a slice asked for while one runs follows it.
let running = false;
async function work(): Promise<void> {
  scheduled = false;
  if (running) return;
  running = true;
  try {
    await slice();
  } finally {
    running = false;
  }
  if (!failed && sheet && (!sheet.done || !stringsDone)) schedule();
}

// One slice of reading: the sheet, and the shared strings whenever the sheet is ahead of them.
async function slice(): Promise<void> {
  if (failed || !book || !sheet || !stringsRead) return;
  const until = performance.now() + SLICE_MS;
  const reading = sheet;
  const stringsBehind = !stringsDone && (reading.done || reading.rows.sharedNeeded > textCount(strings));
  const step = await (stringsBehind ? stringsRead.step(until) : reading.read.step(until));
  if (failed) return;
  if (typeof step !== 'string') return fail(step.error);
  if (step === 'done') {
    if (stringsBehind) stringsDone = true;
    else reading.done = true;
  }
  if (reading.done && reading.sent && !reading.restyled && reading.rows.rules.length > 0 && reading === sheet) {
    reading.restyled = true;
    send({ type: 'restyled', sheet: reading.index });
  }
  // Another sheet was asked for meanwhile: its own slices are queued already.
  if (reading !== sheet) return;
  tellLayout(reading);
  answerAsks();
  const now = progress();
  if (now && ((now.done && !doneTold) || performance.now() - lastProgress >= PROGRESS_MS)) {
    lastProgress = performance.now();
    doneTold = now.done;
    send({ type: 'progress', ...now, heights: newHeights(now) });
  }
}

// The widths, frozen panes and charts go before any rows; the merged areas once the sheet is read,
// when there are any.
function tellLayout(s: NonNullable<typeof sheet>): void {
  const widths = s.rows.widths;
  if (!widths || !book || !s.charts) return;
  const mergesKnown = s.done && s.rows.merges.length > 0;
  if (s.laid && (!mergesKnown || s.mergesTold)) return;
  s.laid = true;
  s.mergesTold = mergesKnown;
  const { rowPx, frozen } = s.rows;
  // A picture's bytes go once, with the first layout.
  const pictures = s.pictures.splice(0);
  send({ type: 'layout', sheet: s.index, widths, digitPx: book.digitPx, merges: mergesKnown ? s.rows.merges : [], rowPx, frozen, charts: s.charts, pictures });
}

// A message to itself queues the next slice behind the asks already waiting.
const wake = new MessageChannel();
wake.port1.onmessage = () => void work();
let scheduled = false;
function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  wake.port2.postMessage(null);
}

scope.onmessage = async (event) => {
  const m = event.data;
  if (failed) return;
  if (m.type === 'open') {
    const opened = await openWorkbook(m.bytes);
    if ('error' in opened) return fail(opened.error);
    book = opened;
    stringsRead = readSharedStrings(book, strings);
    send({ type: 'sheets', names: book.sheets.map((s) => s.name) });
  } else if (m.type === 'sheet') {
    if (!book) return;
    const rows = sheetRows();
    const opened = (sheet = { index: m.sheet, rows, read: readSheet(book, m.sheet, rows), done: false, laid: false, mergesTold: false, charts: null as SheetChart[] | null, pictures: [] as SheetPicture[], heightsTold: 0, sent: false, restyled: false });
    // A chart that cannot be read is left out; the cells are shown all the same.
    readCharts(book, m.sheet).then(
      (drawn) => {
        opened.charts = drawn.charts;
        opened.pictures = drawn.pictures;
      },
      () => (opened.charts = []),
    ).finally(() => {
      if (sheet === opened) {
        tellLayout(opened);
        answerAsks();
      }
    });
    asks = [];
    lastProgress = 0;
    doneTold = false;
    schedule();
  } else if (sheet && m.sheet === sheet.index) {
    asks.push({ from: m.from, to: m.to });
    answerAsks();
  }
};
