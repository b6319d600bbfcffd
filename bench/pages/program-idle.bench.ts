// The real program idle on `winsim serve` with every monitor on (the top bar and the dock, shown by
// the deferred start-up with their pages loaded, the running-apps watcher, the floating ball and both
// hook threads: the hotkey's and the desktop double-click's): the program's CPU, the key poller thread's share and the
// session's CPU apart, over ORVELANE_BENCH_IDLE_S seconds (60 by default), first with "middle_mouse"
// (no poller), then with "left_alt" (the 8 ms poller, which reads the session's shared key page).
// Goal: at most 0.5 % of one core for the program and 0.5 % for the session, with either choice.
// The peer's equivalent of the poller's round: a thread of this process that does nothing but wait
// 8 ms at a time (Atomics.wait, a futex wait with a timeout, as the poller's timed wait), measured
// alone first: the share of one core that the wake-ups themselves cost on this machine.
// ORVELANE_BENCH_KEY_PAGE=off removes the page before the program attaches, so that every sample is a
// round trip to the session again (the comparison).
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts program-idle
import { afterAll, beforeAll, test } from 'vitest';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { connectPage } from '../../tests/e2e/lib/page-bridge';
import { startShell, waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const SECONDS = Number(process.env.ORVELANE_BENCH_IDLE_S ?? 60);
const KEY_PAGE = process.env.ORVELANE_BENCH_KEY_PAGE !== 'off';
const TICKS = 100;  // clock ticks a second of /proc's times

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;

// utime + stime of a /proc stat line, in ticks (fields after the parenthesised name).
function ticks(statPath: string): number {
  const text = readFileSync(statPath, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
// CPU time of each live thread of `pid` in ticks, by thread id, with its name: from schedstat's
// nanoseconds, since a thread that runs a few microseconds at a time is mostly missed by tick sampling.
// Also its runs (schedstat's third field): each is a wake-up, the part of a round the program cannot shrink.
function threadTicks(pid: number): Map<string, { name: string; ticks: number; runs: number }> {
  const out = new Map<string, { name: string; ticks: number; runs: number }>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ');
      const ns = Number(stat[0]);
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out.set(tid, { name, ticks: (ns / 1e9) * TICKS, runs: Number(stat[2]) });
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

// Where a process's share went: its threads' ticks and runs since `before`, summed by name, largest first.
function byThreadName(pid: number, before: Map<string, { ticks: number; runs: number }>): [string, number, number][] {
  const sums = new Map<string, [number, number]>();
  for (const [tid, t] of threadTicks(pid)) {
    const [ticks, runs] = sums.get(t.name) ?? [0, 0];
    const was = before.get(tid);
    sums.set(t.name, [ticks + t.ticks - (was?.ticks ?? 0), runs + t.runs - (was?.runs ?? 0)]);
  }
  return [...sums].map(([name, [n, runs]]): [string, number, number] => [name, n, runs]).filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]);
}

// A thread waking every 8 ms for ORVELANE_BENCH_IDLE_S seconds (10 at most): its share of one core.
async function bareWaitShare(): Promise<string> {
  const seconds = Math.min(SECONDS, 10);
  const before = new Set(readdirSync('/proc/self/task'));
  const worker = new Worker(
    `const { parentPort } = require('node:worker_threads');
     const word = new Int32Array(new SharedArrayBuffer(4));
     parentPort.postMessage('up');
     while (Atomics.load(word, 0) === 0) Atomics.wait(word, 0, 0, 8);`,
    { eval: true },
  );
  await new Promise((r) => worker.once('message', r));
  await new Promise((r) => setTimeout(r, 500));  // past the worker's start-up
  const fresh = readdirSync('/proc/self/task').filter((tid) => !before.has(tid));
  const read = () => fresh.map((tid) => readFileSync(`/proc/self/task/${tid}/schedstat`, 'utf8').split(' ').map(Number));
  const start = read();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = read();
  await worker.terminate();
  // The waiting thread is the one that ran most often.
  let best = 0;
  for (let i = 1; i < fresh.length; ++i) if (end[i][2] - start[i][2] > end[best][2] - start[best][2]) best = i;
  const ns = end[best][0] - start[best][0];
  const runs = end[best][2] - start[best][2];
  return `${((ns / 1e9 / seconds) * 100).toFixed(3)} % of one core (${(runs / seconds).toFixed(0)} runs/s, ${(ns / 1e3 / Math.max(runs, 1)).toFixed(0)} µs a run)`;
}

const GOAL = 0.5;
const verdict = (v: number) => `${v.toFixed(3)} % of one core (goal ${GOAL} %: ${v <= GOAL ? 'met' : 'missed'})`;

async function measure(label: string) {
  const pid = app.proc.pid!;
  const simPid = session.proc.pid!;
  const total0 = ticks(`/proc/${pid}/stat`);
  const sim0 = ticks(`/proc/${simPid}/stat`);
  const threads0 = threadTicks(pid);
  const simThreads0 = threadTicks(simPid);
  const byOp = () => session.call<Record<string, number>>({ op: 'sim.requests_by_op' });
  const ops0 = await byOp();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const ops1 = await byOp();
  const share = (t: number) => (t / TICKS / SECONDS) * 100;
  const total = share(ticks(`/proc/${pid}/stat`) - total0);
  const sim = share(ticks(`/proc/${simPid}/stat`) - sim0);
  const shares = (rows: [string, number, number][]) =>
    rows.map(([name, n, runs]) => `${name} ${share(n).toFixed(3)} (${(runs / SECONDS).toFixed(0)} runs/s)`).join(', ');
  const threads = byThreadName(pid, threads0);
  const poller = threads.find(([name]) => name === 'hotkey-poller')?.[1] ?? 0;
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`${label}: program ${verdict(total)}, of it the poller ${share(poller).toFixed(3)} %; session ${verdict(sim)}; load ${load}`);
  console.log(`  program threads: ${shares(threads)}`);
  console.log(`  session threads: ${shares(byThreadName(simPid, simThreads0))}`);
  const asked = Object.entries(ops1)
    .map(([op, n]) => [op, (n - (ops0[op] ?? 0)) / SECONDS] as const)
    .filter(([op, perSecond]) => perSecond > 0 && op !== 'sim.requests_by_op')
    .sort((a, b) => b[1] - a[1]);
  const perSecond = asked.reduce((sum, [, perSecond]) => sum + perSecond, 0);
  console.log(`  requests ${perSecond.toFixed(1)}/s: ${asked.map(([op, perSecond]) => `${op} ${perSecond.toFixed(2)}`).join(', ')}`);
}

beforeAll(async () => {
  session = await startWinsim();
  const data = session.hostPath('C:\\Users\\user\\AppData\\Roaming\\com.orvelane.rireririv');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'floating_ball.json'), JSON.stringify({ enabled: true, position: null }));
  if (!KEY_PAGE) rmSync(join(session.root, 'winsim-keys'));
  console.log(`key page ${KEY_PAGE ? 'on' : 'off: every sample asks the session'}`);
  console.log(`a bare thread waiting 8 ms at a time: ${await bareWaitShare()}; load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
});

test('idle CPU with every monitor on, without and with the key poller', async () => {
  const hooks = async (kind: number) =>
    JSON.parse(await session.control('call', JSON.stringify({ op: 'sim.hook_count', kind }))) as number;
  // The deferred start-up shows the top bar, dock and ball and applies the hotkey; both hook threads
  // hold a mouse hook.
  const labels = ['floating-ball', 'top-bar', 'dock-window'];
  await waitFor('the ball, top bar, dock and hooks', async () => labels.every((l) => app.info().windows[l]) && (await hooks(14)) >= 2, 60_000);
  // Their pages run as their web views would, polling what they show.
  for (const label of ['top-bar', 'dock-window']) await (await browser.context.newPage()).goto(app.windowUrl(label));
  await waitFor('the three windows shown', async () => labels.every((l) => app.info().windows[l].visible), 60_000);
  await new Promise((r) => setTimeout(r, 2000));
  await measure('middle_mouse');

  const page = await browser.context.newPage();
  await page.goto(app.windowUrl('main'));
  const bridge = await connectPage(page);
  const switched = await bridge.invoke('update_global_hotkey', { hotkey: 'left_alt' });
  if (!switched.ok) throw new Error(String(switched.value));
  await page.close();
  await measure('left_alt');
});
