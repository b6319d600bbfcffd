// The preview dialog on the commands test shell and a session, as the browser test sets it up, with
// fixtures written here, in a browser that runs every frame in the page's renderer as the desktop view
// does (so the preview frame shares the page's thread): sheets of 20, 1 and 5 MiB (goal for 20 MiB:
// first rows ≤ 3 s, scrolling at 60 fps, the renderers' memory growth ≤ 4× the file), open to "ready"
// for text (goal ≤ 150 ms after the reply), a 5 MB docx (goal ≤ 2 s to content, no long task over
// 200 ms in the page), with the page's long tasks (> 50 ms) and its longest frame gap while the frame
// renders; and a 100 MiB reply of load_docx_preview (goal ≤ 1 s across the bridge), beside the same
// size as an .xls, which native code only reads (no archive check).
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/web/vitest.config.ts preview
import { afterAll, beforeAll, test } from 'vitest';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import type { DesktopEntry } from '../../web/api/types';
import { startPreviewPage, type PreviewPage } from '../../tests/e2e/lib/file-preview';
import type { PreviewHarness } from '../../tests/e2e/lib/file-preview-entry';
import { docx, noisePng, xlsx, type StyledNumber } from '../../tests/e2e/lib/office-fixtures';
import { percentile, report } from './lib';

const DATA = 'C:\\Data';
// The desktop view's renderer flags: one renderer for the page and all its frames.
const VIEW_FLAGS = ['--disable-site-isolation-trials', '--disable-features=IsolateOrigins,site-per-process'];
const SHEET_LIMIT = 20_971_520;
const OFFICE_LIMIT = 104_857_600;

let root: string;
let preview: PreviewPage;
let listing: Record<string, DesktopEntry>;
const host = (name: string) => join(root, 'C', 'Data', name);
// Growing sheets up to the largest that loads without a confirmation.
const SHEETS: [string, number][] = [
  ['orders-1m.xlsx', 1_048_576],
  ['orders-5m.xlsx', 5_242_880],
  ['orders-20m.xlsx', SHEET_LIMIT],
];
const sheetRowCount: Record<string, number> = {};

const WORDS = 'the report of quarter sales region north south east west total growth margin cost plan team review budget forecast market customer product service level target result'.split(' ');
const pick = <T>(list: readonly T[]) => list[Math.floor(Math.random() * list.length)];
const words = (n: number) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
const code = (n: number) => randomBytes(n).toString('base64url').slice(0, n);

// Mixed rows as exported sheets have them: ids, dates, codes, names, prose, quantities and prices,
// the dates and amounts in formats of their own.
const SHEET_STYLES =
  '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/><numFmt numFmtId="165" formatCode="[$¥-804]#,##0.00;\\(#,##0.00\\)"/></numFmts>' +
  '<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="3"/><xf numFmtId="165"/></cellXfs>';
const [DATE, GROUPED, YUAN] = [1, 2, 3];
// Serial day of 2026-01-01.
const YEAR_START = 46023;
function sheetRows(n: number): (string | number | StyledNumber)[][] {
  const rows: (string | number | StyledNumber)[][] = [['Id', 'Date', 'Code', 'Customer', 'Description', 'Quantity', 'Price', 'Total', 'Region', 'Note']];
  for (let i = 1; i <= n; i++) {
    const qty = 1 + Math.floor(Math.random() * 500);
    const price = Math.round(Math.random() * 100_000) / 100;
    rows.push([i, { v: YEAR_START + (i % 365), s: DATE }, code(8), words(2), words(10), { v: qty, s: GROUPED }, { v: price, s: YUAN }, { v: Math.round(qty * price * 100) / 100, s: YUAN }, pick(WORDS), code(16)]);
  }
  return rows;
}

// A sheet of about `size` bytes, not over it; answers its rows.
function writeSheet(path: string, size: number): number {
  let rows = Math.ceil(size / 140);
  for (;;) {
    const bytes = xlsx({ Orders: sheetRows(rows), Summary: [['Total', rows]] }, { styles: SHEET_STYLES });
    if (bytes.length <= size && bytes.length > size * 0.97) {
      writeFileSync(path, bytes);
      return rows;
    }
    rows = Math.floor((rows * size * 0.985) / bytes.length);
  }
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-preview-bench-'));
  mkdirSync(join(root, 'C', 'Data'), { recursive: true });
  writeFileSync(host('notes.txt'), `${words(12)}\n`.repeat(300));
  writeFileSync(host('big.txt'), `${words(12)}\n`.repeat(40_000));
  // About 40 pages of prose and four photo-sized pictures.
  const picture = () => ({ png: noisePng(800, 520), width: 600, height: 390 });
  writeFileSync(host('report.docx'), docx(Array.from({ length: 400 }, () => words(80)), { pictures: [picture(), picture(), picture(), picture()] }));
  for (const [name, size] of SHEETS) sheetRowCount[name] = writeSheet(host(name), size);
  // Just under the native limit: 25 pictures of 4 MB.
  writeFileSync(host('huge.docx'), docx(Array.from({ length: 25 }, (_, i) => `Scan ${i + 1}`), { pictures: Array.from({ length: 25 }, () => ({ png: noisePng(1024, 1353), width: 600, height: 793 })) }));
  writeFileSync(host('huge.xls'), randomBytes(OFFICE_LIMIT));

  preview = await startPreviewPage(root, () => {
    // What the page sends and when each reply arrives, before the bridge decodes it.
    const w = window as unknown as { __wire: { sent: { cmd: string; id: number; t: number }[]; got: Map<number, { t: number; bytes: number }> } };
    w.__wire = { sent: [], got: new Map() };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string') {
        const m = /^\{"type":"invoke","id":(\d+),"cmd":"([^"]+)"/.exec(data);
        if (m) w.__wire.sent.push({ cmd: m[2], id: Number(m[1]), t: performance.now() });
      }
      return send.call(this, data);
    };
    const Native = WebSocket;
    window.WebSocket = class extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        // A binary result is its reply frame (naming the byte count) and then the frames of its bytes;
        // it has arrived with the last of them.
        let awaitingBytes: { id: number; size: number; got: number } | null = null;
        this.addEventListener('message', (ev: MessageEvent) => {
          const t = performance.now();
          if (ev.data instanceof ArrayBuffer) {
            if (awaitingBytes === null) return;
            awaitingBytes.got += ev.data.byteLength;
            if (awaitingBytes.got < awaitingBytes.size) return;
            w.__wire.got.set(awaitingBytes.id, { t, bytes: awaitingBytes.got });
            awaitingBytes = null;
            return;
          }
          if (typeof ev.data !== 'string') return;
          const head = ev.data.slice(0, 200);
          const id = /"id":(\d+)/.exec(head);
          if (!id || !head.includes('"reply"')) return;
          const size = /"bytes":(\d+)/.exec(head);
          if (size) awaitingBytes = { id: Number(id[1]), size: Number(size[1]), got: 0 };
          else w.__wire.got.set(Number(id[1]), { t, bytes: ev.data.length });
        });
      }
    };
  }, VIEW_FLAGS);
  listing = await preview.scan(DATA);
}, 600_000);

afterAll(async () => {
  await preview?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

interface Run {
  status: string;
  ready: number;
  painted: number;
  sent: number;
  reply: number;
  replyBytes: number;
  longTasks: { start: number; duration: number; name: string }[];
  longestFrameGap: number;
  // The frame's answers by type, in ms after the open.
  frameAnswers: Record<string, number>;
}

// Opens the entry in a fresh dialog and times, from the mount: the command sent, its reply arriving,
// the stage's final status, and the first frame painted after it; long tasks and frame gaps meanwhile.
async function openOnce(entry: DesktopEntry, cmd: string, capMs: number): Promise<Run> {
  return preview.page.evaluate(
    async ({ entry, cmd, capMs }) => {
      const w = window as unknown as {
        __preview: PreviewHarness;
        __wire: { sent: { cmd: string; id: number; t: number }[]; got: Map<number, { t: number; bytes: number }> };
      };
      w.__preview.unmount();
      await new Promise((r) => setTimeout(r, 300));
      const longTasks: { start: number; duration: number; name: string }[] = [];
      const observer = new PerformanceObserver((list) =>
        list.getEntries().forEach((e) => longTasks.push({ start: e.startTime, duration: e.duration, name: e.name })),
      );
      observer.observe({ type: 'longtask' });
      let longestFrameGap = 0;
      let stopFrames = false;
      const t0 = performance.now();
      const frameAnswers: Record<string, number> = {};
      const onAnswer = (e: MessageEvent) => {
        if (e.source !== window && typeof e.data?.type === 'string') frameAnswers[e.data.type] = performance.now() - t0;
      };
      window.addEventListener('message', onAnswer);
      let last = t0;
      const tick = (now: number) => {
        longestFrameGap = Math.max(longestFrameGap, now - last);
        last = now;
        if (!stopFrames) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const settled = new Promise<{ status: string; ready: number }>((resolve) => {
        const check = () => {
          const status = document.querySelector('.file-preview-stage')?.getAttribute('data-status');
          if (status && status !== 'loading') {
            mutations.disconnect();
            resolve({ status, ready: performance.now() });
          }
        };
        const mutations = new MutationObserver(check);
        mutations.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
        setTimeout(() => {
          mutations.disconnect();
          resolve({ status: `not settled after ${capMs} ms`, ready: performance.now() });
        }, capMs);
      });
      w.__preview.mount([entry], 0);
      const { status, ready } = await settled;
      // A task queued from the next frame's callback runs once that frame is drawn.
      const painted = await new Promise<number>((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
      stopFrames = true;
      await new Promise((r) => setTimeout(r, 200));
      observer.disconnect();
      window.removeEventListener('message', onAnswer);
      const sent = w.__wire.sent.find((s) => s.cmd === cmd && s.t >= t0);
      const got = sent ? w.__wire.got.get(sent.id) : undefined;
      return {
        status,
        ready: ready - t0,
        painted: painted - t0,
        sent: sent ? sent.t - t0 : NaN,
        reply: got ? got.t - t0 : NaN,
        replyBytes: got?.bytes ?? 0,
        longTasks: longTasks.filter((t) => t.start >= t0 && t.start <= ready).map((t) => ({ ...t, start: t.start - t0 })),
        longestFrameGap,
        frameAnswers,
      };
    },
    { entry, cmd, capMs },
  );
}

const ms = (v: number) => v.toFixed(1);

async function measureOpen(label: string, name: string, cmd: string, runs: number, capMs = 60_000): Promise<Run[]> {
  const entry = listing[name];
  const all: Run[] = [];
  for (let i = 0; i < runs; i++) all.push(await openOnce(entry, cmd, capMs));
  const p50 = (f: (r: Run) => number) => ms(percentile(all.map(f), 50));
  const long = all.flatMap((r) => r.longTasks);
  report(label, {
    fileBytes: statSync(host(name)).size,
    runs,
    statuses: [...new Set(all.map((r) => r.status))].join(','),
    openToReadyP50: p50((r) => r.ready),
    openToReadyMax: ms(Math.max(...all.map((r) => r.ready))),
    openToSentP50: p50((r) => r.sent),
    sentToReplyP50: p50((r) => r.reply - r.sent),
    replyToReadyP50: p50((r) => r.ready - r.reply),
    replyToPaintedP50: p50((r) => r.painted - r.reply),
    replyBytes: all[0].replyBytes,
    longTasksPerOpen: (long.length / runs).toFixed(1),
    longTaskMsPerOpenP50: p50((r) => r.longTasks.reduce((s, t) => s + t.duration, 0)),
    longestTask: ms(Math.max(0, ...long.map((t) => t.duration))),
    longTaskNames: [...new Set(long.map((t) => t.name))].join(',') || 'none',
    longestFrameGapP50: p50((r) => r.longestFrameGap),
    frameAnswersOfLastOpen: Object.entries(all[runs - 1].frameAnswers).map(([k, v]) => `${k}@${ms(v)}`).join(' ') || 'none',
  });
  if (long.length) report(`${label}, long tasks of the last open (start ms after open: duration)`, Object.fromEntries(all[runs - 1].longTasks.map((t, i) => [`${i}@${ms(t.start)}`, `${ms(t.duration)} ${t.name}`])));
  return all;
}

// The renderer processes of this bench's browser (its descendants), for their memory.
function rendererPids(): number[] {
  const parent = new Map<number, number>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid: number) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return [...parent.keys()].filter((pid) => {
    try {
      return ours(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}
const statusBytes = (pid: number, key: string) => {
  try {
    return Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
};

// How far the renderers' peak memory rises above their memory before `work`.
async function rendererGrowth(work: () => Promise<unknown>): Promise<number> {
  const pids = rendererPids();
  const before = pids.reduce((sum, pid) => sum + statusBytes(pid, 'VmRSS'), 0);
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
  await work();
  // Renderers started meanwhile count whole.
  return rendererPids().reduce((sum, pid) => sum + statusBytes(pid, 'VmHWM'), 0) - before;
}

// The machine's load average over one, five and fifteen minutes, beside its cores: figures of a loaded
// machine are read beside it.
const load = () => `${loadavg().map((n) => n.toFixed(1)).join(' ')} on ${availableParallelism()} cores`;

const previewFrame = () => preview.page.frames().find((f) => f.url().endsWith('/preview-frame.html'))!;

// Scrolls the sheet down by `step` px a frame for `frames` frames; answers the frame intervals and how
// many frames showed a blank row in the middle of the view.
async function scrollSheet(step: number, frames: number): Promise<{ gaps: number[]; blank: number }> {
  return previewFrame().evaluate(
    ({ step, frames }) =>
      new Promise<{ gaps: number[]; blank: number }>((resolve) => {
        const el = document.scrollingElement!;
        el.scrollTop = 0;
        const gaps: number[] = [];
        let blank = 0;
        let last = 0;
        const tick = (now: number) => {
          if (last) gaps.push(now - last);
          last = now;
          const row = document.elementFromPoint(60, innerHeight / 2)?.closest('.sheet-row');
          if (!row || row.textContent === '') blank++;
          el.scrollTop += step;
          if (gaps.length < frames) requestAnimationFrame(tick);
          else resolve({ gaps, blank });
        };
        requestAnimationFrame(tick);
      }),
    { step, frames },
  );
}

// First: the renderers' memory is measured from a page that has previewed nothing yet.
test('sheets of 20, 1 and 5 MiB: first rows, memory and scrolling', async () => {
  const errors: string[] = [];
  preview.page.on('console', (m) => m.type() === 'error' && errors.push(m.text().slice(0, 200)));
  let goal: { ready: number; status: string; fps: number; p95: number; growth: number; fileBytes: number } | undefined;
  for (const [name] of [SHEETS[2], SHEETS[0], SHEETS[1]]) {
    const fileBytes = statSync(host(name)).size;
    const t0 = Date.now();
    let run: Run | undefined;
    const growth = await rendererGrowth(async () => {
      run = await openOnce(listing[name], 'load_xlsx_preview', 180_000);
      await previewFrame().waitForSelector('.sheet-view[data-read="done"]', { timeout: 300_000 });
    });
    if (!run) throw new Error('no run');
    const readAll = Date.now() - t0;
    const scroll = await scrollSheet(180, 300);
    const mean = scroll.gaps.reduce((a, b) => a + b, 0) / scroll.gaps.length;
    const p95 = percentile(scroll.gaps, 95);
    const label = `xlsx, ${sheetRowCount[name]} rows of 10 cells`;
    report(label, {
      fileBytes,
      status: run.status,
      firstRowsShownMs: ms(run.ready),
      sentToReplyMs: ms(run.reply - run.sent),
      replyToFirstRowsMs: ms(run.ready - run.reply),
      wholeSheetReadMs: readAll,
      rendererGrowthMB: (growth / 1048576).toFixed(1),
      growthPerFileByte: (growth / fileBytes).toFixed(2),
      longestTaskWhileOpening: ms(Math.max(0, ...run.longTasks.map((t) => t.duration))),
      scrollFps: (1000 / mean).toFixed(1),
      scrollP95FrameMs: ms(p95),
      scrollFramesOver25Ms: scroll.gaps.filter((g) => g > 25).length,
      scrollFrames: scroll.gaps.length,
      scrollBlankFrames: scroll.blank,
      load: load(),
    });
    if (name === SHEETS[2][0]) goal = { ready: run.ready, status: run.status, fps: 1000 / mean, p95, growth, fileBytes };
  }
  // The bridge's share: the same reply alone, kept by the page. Measured after the previews, so a lower
  // bound (the renderer reuses memory they freed).
  const bridge = await rendererGrowth(() =>
    preview.page.evaluate(async (path) => {
      const w = window as unknown as { __preview: PreviewHarness; __kept?: ArrayBuffer };
      w.__kept = await w.__preview.api.loadXlsxPreview(path);
      delete w.__kept;
    }, listing[SHEETS[2][0]].path),
  );
  if (goal) {
    report('goal: xlsx preview, 20 MiB sheet', {
      firstRowsMs: ms(goal.ready),
      firstRowsGoalMs: 3000,
      scrollFps: goal.fps.toFixed(1),
      scrollP95FrameMs: ms(goal.p95),
      scrollGoalFps: 60,
      memoryX: (goal.growth / goal.fileBytes).toFixed(2),
      bridgeReplyAloneX: (bridge / goal.fileBytes).toFixed(2),
      memoryGoalX: 4,
      load: load(),
      met: goal.status === 'ready' && goal.ready <= 3000 && goal.p95 <= 1000 / 50 && goal.growth <= 4 * goal.fileBytes,
    });
  }
  report('sheet console errors', { errors: errors.join(' | ') || 'none' });
}, 1_200_000);

test('text: a short file and one cut at 512 KB', async () => {
  await measureOpen('text, short', 'notes.txt', 'read_text_preview', 10);
  await measureOpen('text, cut at 512 KB', 'big.txt', 'read_text_preview', 10);
});

test('a 5 MB docx', async () => {
  const runs = await measureOpen('docx', 'report.docx', 'load_docx_preview', 5);
  const longest = Math.max(0, ...runs.flatMap((r) => r.longTasks.map((t) => t.duration)));
  const slowest = Math.max(...runs.map((r) => r.ready));
  report('goal: docx preview, 5 MB', {
    toContentMaxMs: ms(slowest),
    toContentGoalMs: 2000,
    longestTaskInPageMs: ms(longest),
    longestTaskGoalMs: 200,
    met: runs.every((r) => r.status === 'ready') && slowest <= 2000 && longest <= 200,
  });
});

test('a 100 MiB reply through the bridge', async () => {
  for (const [name, cmd] of [
    ['huge.xls', 'load_xlsx_preview'],
    ['huge.docx', 'load_docx_preview'],
  ] as const) {
    const runs = [];
    for (let i = 0; i < 3; i++) {
      runs.push(
        await preview.page.evaluate(
          async ({ path, cmd }) => {
            const w = window as unknown as {
              __preview: PreviewHarness;
              __wire: { sent: { cmd: string; id: number; t: number }[]; got: Map<number, { t: number; bytes: number }> };
            };
            const load = cmd === 'load_xlsx_preview' ? w.__preview.api.loadXlsxPreview : w.__preview.api.loadDocxPreview;
            const t0 = performance.now();
            const bytes = await load(path);
            const done = performance.now();
            const sent = w.__wire.sent.find((s) => s.cmd === cmd && s.t >= t0)!;
            const got = w.__wire.got.get(sent.id)!;
            return { total: done - t0, toArrival: got.t - sent.t, decode: done - got.t, bytes: bytes.byteLength };
          },
          { path: listing[name].path, cmd },
        ),
      );
    }
    report(`${cmd} of ${name}`, {
      fileBytes: statSync(host(name)).size,
      replyBytes: runs[0].bytes,
      totalP50: ms(percentile(runs.map((r) => r.total), 50)),
      sentToArrivalP50: ms(percentile(runs.map((r) => r.toArrival), 50)),
      arrivalToBytesP50: ms(percentile(runs.map((r) => r.decode), 50)),
      totals: runs.map((r) => ms(r.total)).join(' '),
    });
  }
});
