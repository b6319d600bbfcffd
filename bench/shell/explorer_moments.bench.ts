// The real program on `winsim serve` in a user's harder moments, timed from the moment the session
// changes to the moment the desktop shows the outcome (looked at every few milliseconds):
//   - Explorer starting after the program: its tray icon, the hidden taskbar and the top bar's strip;
//   - an Explorer restart with the bars' pages closed, the dock off and on: the top bar's strip back
//     (goal: within 1 s either way);
//   - a quit from the tray menu while Explorer hangs for ORVELANE_BENCH_HANG_MS (2000): the program's
//     end and the restore lines it wrote;
//   - the end of the session: how long the session waited for the program's answers, and whether
//     everything was back by then.
// Each is run ORVELANE_BENCH_ROUNDS times (3); the machine's load is printed beside the figures.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/shell/vitest.config.ts explorer_moments
import { afterAll, beforeAll, expect, test } from 'vitest';
import { loadavg } from 'node:os';
import { APP_DATA } from '../../tests/e2e/lib/program';
import {
  barsInPlace, DesktopRuns, ended, hiddenLook, logLines, look, openTrayMenu, programIcon, same, startUpOver,
} from '../../tests/e2e/lib/desktop-look';

const ROUNDS = Number(process.env.ORVELANE_BENCH_ROUNDS ?? 3);
const HANG_MS = Number(process.env.ORVELANE_BENCH_HANG_MS ?? 2000);
const STRIP_GOAL_MS = 1000;

const runs = new DesktopRuns();
beforeAll(() => runs.open());
afterAll(() => runs.close());

// Milliseconds until `probe` holds, looked at every 5 ms; none after `limitMs`.
async function until(probe: () => Promise<boolean>, limitMs: number): Promise<number | undefined> {
  const from = performance.now();
  for (;;) {
    if (await probe()) return performance.now() - from;
    if (performance.now() - from > limitMs) return undefined;
    await new Promise((r) => setTimeout(r, 5));
  }
}

const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
const ms = (v: number | undefined) => (v === undefined ? 'never' : `${Math.round(v)} ms`);
const report: string[] = [];
function row(what: string, figures: (number | undefined)[], extra = '') {
  report.push(`${what.padEnd(44)} ${figures.map(ms).join(', ')}${extra}   (load ${load()})`);
}

afterAll(() => {
  console.log(`\n${report.join('\n')}\n`);
});

test('Explorer starting after the program', async () => {
  const figures: (number | undefined)[] = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const s = await runs.session();
    await s.control('explorer-stop');
    const { app } = await runs.startWithBars(s, ['top-bar']);
    await startUpOver(app);
    await s.control('explorer-start');
    figures.push(await until(async () => {
      const l = await look(s);
      return (await programIcon(s, app)) !== undefined && hiddenLook(l) && l.work[1] === 30;
    }, 15_000));
    await app.stop();
    await s.stop();
  }
  row('icon, hidden taskbar and strip', figures);
}, 600_000);

test.each([false, true])('the top bar\'s strip after an Explorer restart (dock on: %s)', async (dock) => {
  const figures: (number | undefined)[] = [];
  const s = await runs.session();
  s.writeFile(`${APP_DATA}\\dock_window.json`, JSON.stringify({ enabled: dock }));
  const { app, pages } = await runs.startWithBars(s, dock ? ['top-bar', 'dock-window'] : ['top-bar']);
  await startUpOver(app);
  const strips = dock ? 2 : 1;
  await until(async () => {
    const l = await look(s);
    return l.work[1] === 30 && l.appBars === strips;
  }, 60_000);
  // Without the pages only the program itself puts the strips back.
  for (const p of pages) await p.close();
  const all: (number | undefined)[] = [];
  for (let i = 0; i < ROUNDS; ++i) {
    await s.control('explorer-restart');
    const from = performance.now();
    figures.push(await until(async () => (await look(s)).work[1] === 30, 10_000));
    const rest = await until(async () => (await look(s)).appBars === strips, 10_000);
    all.push(rest === undefined ? undefined : performance.now() - from);
  }
  row(`top bar's strip after a restart, dock ${dock ? 'on' : 'off'}`, figures, `   goal ≤ ${STRIP_GOAL_MS} ms`);
  if (dock) row('both strips after a restart', all);
  await app.stop();
  expect(figures.every((f) => f !== undefined)).toBe(true);
}, 600_000);

test('a quit while Explorer hangs', async () => {
  const figures: (number | undefined)[] = [];
  const lines: number[] = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const s = await runs.session();
    const { app, pages } = await runs.startWithBars(s, ['top-bar', 'dock-window']);
    await barsInPlace(s);
    await openTrayMenu(s, app);
    await s.control('explorer-hung', 'on');
    const hang = setTimeout(() => void s.control('explorer-hung', 'off'), HANG_MS);
    const from = performance.now();
    await s.control('menu-choose', '退出');
    await ended(app);
    figures.push(performance.now() - from);
    clearTimeout(hang);
    await s.control('explorer-hung', 'off');
    lines.push(logLines(s, 'restore').length);
    for (const p of pages) await p.close();
    await s.stop();
  }
  row(`quit, Explorer hung ${HANG_MS} ms`, figures, `   restore lines ${lines.join(', ')}`);
}, 600_000);

test('the end of the session', async () => {
  const figures: (number | undefined)[] = [];
  const restored: boolean[] = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const s = await runs.session();
    const before = await look(s);
    const { app, pages } = await runs.startWithBars(s, ['top-bar', 'dock-window']);
    await barsInPlace(s);
    const from = performance.now();
    const answer = await s.control('end-session', '--logoff').catch(() => undefined);
    figures.push(answer === undefined ? undefined : performance.now() - from);
    restored.push(same(await look(s), before));
    await ended(app);
    for (const p of pages) await p.close();
    await s.stop();
  }
  row('the session\'s wait for the answers', figures, `   all back then: ${restored.join(', ')}`);
}, 600_000);
