// The real program idle on `winsim serve` with the top bar shown and its page polling, the taskbar
// hidden after the page's handshake, the tray and input-method watchers running and
// ORVELANE_BENCH_PROGRAMS programs (20) each with a notification icon. For each hotkey choice in
// ORVELANE_BENCH_HOTKEYS ("middle_mouse,left_alt") it measures over ORVELANE_BENCH_IDLE_S seconds (60):
// the program's CPU and each thread's share (from /proc), the session's CPU apart, and how often the
// top-bar page called each command, seen on the page's own socket, against the slowest cadence allowed.
// Goal: the whole program at most 0.5 % of one core.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/shell/vitest.config.ts top_bar_idle
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { connectPage } from '../../tests/e2e/lib/page-bridge';
import { startShell, waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const SECONDS = Number(process.env.ORVELANE_BENCH_IDLE_S ?? 60);
const PROGRAMS = Number(process.env.ORVELANE_BENCH_PROGRAMS ?? 20);
const HOTKEYS = (process.env.ORVELANE_BENCH_HOTKEYS ?? 'middle_mouse,left_alt').split(',').filter(Boolean);
const TICKS = 100; // clock ticks a second of /proc's times
const GOAL = 0.5;
const HIDDEN_TASKBAR_EX = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT

// The page's polls, each timed from the end of the one before (its reply) to the next call.
// Commands missing here are called only on a user's action or an event, so an idle minute has none.
const CADENCE_MS: Record<string, number> = {
  get_top_bar_system_state: 3000,
  get_system_media_state: 1500,
  sync_top_bar_z_order: 5000,
};
// Timers never fire early, but a frame's send may lead its timer's moment by a little.
const SLACK_MS = 5;
let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let bar: Page;

// What the page sent and heard on its bridge socket, stamped inside the page.
interface Frame {
  out: boolean;
  at: number; // ms since the epoch
  id?: number;
  cmd?: string;
  event?: string;
}

// utime + stime of a /proc stat line, in ticks (fields after the parenthesised name).
function ticks(statPath: string): number {
  const text = readFileSync(statPath, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Every live thread of `pid`: its name and ticks, by thread id.
function threads(pid: number): Map<string, { name: string; ticks: number }> {
  const out = new Map<string, { name: string; ticks: number }>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out.set(tid, { name, ticks: ticks(`/proc/${pid}/task/${tid}/stat`) });
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

const percent = (t: number) => (t / TICKS / SECONDS) * 100;

async function measure(label: string): Promise<number> {
  const pid = app.proc.pid!;
  const simPid = session.proc.pid!;
  const total0 = ticks(`/proc/${pid}/stat`);
  const sim0 = ticks(`/proc/${simPid}/stat`);
  const before = threads(pid);
  const from = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const to = Date.now();
  const total = percent(ticks(`/proc/${pid}/stat`) - total0);
  const sim = percent(ticks(`/proc/${simPid}/stat`) - sim0);

  // Threads of one name (the pools') are summed; what ended meanwhile is in the total only.
  const byName = new Map<string, { ticks: number; count: number }>();
  for (const [tid, t] of threads(pid)) {
    const spent = t.ticks - (before.get(tid)?.ticks ?? 0);
    const row = byName.get(t.name) ?? { ticks: 0, count: 0 };
    byName.set(t.name, { ticks: row.ticks + spent, count: row.count + 1 });
  }
  console.log(`\n[${label}] program ${total.toFixed(3)} % of one core (goal ${GOAL} %), winsim ${sim.toFixed(3)} %`);
  for (const [name, row] of [...byName].sort((a, b) => b[1].ticks - a[1].ticks)) {
    if (row.ticks > 0) console.log(`  ${name.padEnd(16)} x${row.count}  ${percent(row.ticks).toFixed(3)} %`);
  }

  // The page's calls in the window: per minute, and the shortest pause from a reply to the next call.
  const frames = ((await bar.evaluate('window.__benchFrames')) as Frame[]).filter((f) => f.at >= from && f.at < to);
  const replied = new Map<number, number>();
  for (const f of frames) if (!f.out && f.id !== undefined) replied.set(f.id, f.at);
  const minutes = (to - from) / 60_000;
  const sent = frames.filter((f) => f.out && f.cmd);
  const names = new Set([...sent.map((f) => f.cmd!), ...Object.keys(CADENCE_MS)]);
  const faults: string[] = [];
  console.log('  command                       calls/min  allowed  shortest reply-to-call');
  for (const cmd of [...names].sort()) {
    const mine = sent.filter((f) => f.cmd === cmd);
    let pause = Infinity;
    for (let i = 1; i < mine.length; i++) {
      const end = replied.get(mine[i - 1].id!);
      if (end !== undefined) pause = Math.min(pause, mine[i].at - end);
    }
    const cadence = CADENCE_MS[cmd];
    const allowed = cadence ? 60_000 / cadence : 0;
    const perMinute = mine.length / minutes;
    const shown = Number.isFinite(pause) ? `${pause.toFixed(0)} ms` : '-';
    console.log(`  ${cmd.padEnd(30)}${perMinute.toFixed(1).padStart(9)}${allowed.toFixed(1).padStart(9)}  ${shown}`);
    // One extra call may fall on the window's edge.
    if (cadence ? perMinute > allowed + 1 / minutes || pause < cadence - SLACK_MS : mine.length > 0) faults.push(cmd);
  }
  const heard = frames.filter((f) => f.event);
  for (const name of new Set(heard.map((f) => f.event)))
    console.log(`  event ${name}: ${heard.filter((f) => f.event === name).length}`);
  if (faults.length) console.log(`  faster than allowed: ${faults.join(', ')}`);
  expect(faults).toEqual([]);
  return total;
}

beforeAll(async () => {
  session = await startWinsim();
  for (let i = 0; i < PROGRAMS; i++) {
    const tip = `Program ${i + 1}`;
    const started = JSON.parse(await session.control('program-start', `program${i + 1}.exe`, tip)) as { hwnd: number; pid: number };
    const picture = await call({ op: 'new_icon', design: 'application', rgb: 0x204060 + i * 0x0a0b0c, size: 16, pid: started.pid });
    await call({ op: 'Shell_NotifyIconW', msg: 0, hwnd: started.hwnd, uid: 1, flags: 7, callback: 0x8001, icon: picture, tip });
  }
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
});

async function call(request: object): Promise<unknown> {
  return JSON.parse(await session.control('call', JSON.stringify(request)));
}

async function taskbarHidden(): Promise<boolean> {
  const rows = (JSON.parse(await session.control('state')) as { windows: [number, string, string, number, number][] }).windows;
  const taskbar = rows.find((w) => w[1] === 'Shell_TrayWnd');
  return taskbar !== undefined && (taskbar[4] & HIDDEN_TASKBAR_EX) === HIDDEN_TASKBAR_EX;
}

// Wraps the page's WebSocket so each text frame's kind is kept with its moment.
const RECORD_FRAMES = `(() => {
  const frames = [];
  window.__benchFrames = frames;
  const now = () => performance.timeOrigin + performance.now();
  const note = (out, text) => {
    try {
      const f = JSON.parse(text);
      if (out && f.type === 'invoke') frames.push({ out, at: now(), id: f.id, cmd: f.cmd });
      if (!out && f.type === 'reply') frames.push({ out, at: now(), id: f.id });
      if (!out && f.type === 'event') frames.push({ out, at: now(), event: f.event });
    } catch {}
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (m) => typeof m.data === 'string' && note(false, m.data));
    }
    send(data) {
      if (typeof data === 'string') note(true, data);
      super.send(data);
    }
  };
})();`;

test('idle CPU and command cadence with the top bar shown', async () => {
  await waitFor('the top-bar window', () => app.info().windows['top-bar'], 60_000);
  bar = await browser.context.newPage();
  await bar.addInitScript(RECORD_FRAMES);
  await bar.setViewportSize({ width: 1920, height: 30 });
  await bar.goto(app.windowUrl('top-bar'));
  // The simulated taskbar's notification area holds 12 buttons; the others are offscreen.
  await waitFor('the tray icons on the bar', async () => (await bar.locator('.top-bar-tray button').count()) > 0, 120_000);
  await waitFor('the taskbar hidden after the handshake', taskbarHidden, 60_000);
  // The deferred start-up's later steps (ball, dock, hotkey) come 3.8 s after the first ones.
  await new Promise((r) => setTimeout(r, 6000));

  const results: string[] = [];
  for (const hotkey of HOTKEYS) {
    const control = await browser.context.newPage();
    await control.goto(app.windowUrl('main'));
    const switched = await (await connectPage(control)).invoke('update_global_hotkey', { hotkey });
    await control.close();
    if (!switched.ok) throw new Error(String(switched.value));
    results.push(`${hotkey} ${(await measure(hotkey)).toFixed(3)} %`);
  }
  console.log(`\nprogram idle: ${results.join(', ')} (goal ${GOAL} %)`);
});
