// The running-apps watcher in the real program on a simulated session, no page attached:
// - idle: 20 programs open on a quiet desktop for 60 s (goal: the program's CPU, watcher included,
//   ≤ 0.5 % of one core; the session's reported apart);
// - storm: 1,000 title changes a second over 20 programs for 5 s (goals: events only on change, at
//   most one every 90 ms plus the build, at most one taskbar walk a second; the program's CPU reported);
// - preview: showing six responsive windows (goal ≤ 20 ms; measured as the command's round trip over
//   the bridge, an upper bound), and with one of them hung (bounded by its time-outs).
import { afterAll, beforeAll, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
import { buildDir } from '../../tests/e2e/lib/browser';
import { startShell, waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { openBridge, type BridgeSocket } from '../../tests/e2e/lib/sockets';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';
import { percentile, report } from './lib';

interface Started { hwnd: number; pid: number }

let session: WinsimRun;
let app: ShellRun;
let bridge: BridgeSocket;
let control: SessionConnection;
const started: Started[] = [];

// CPU seconds a process has used (user + system), from /proc.
function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks (USER_HZ 100)
}

// One connection to the session for many requests (the `winsim` command line starts a process per call).
interface SessionConnection {
  call(request: object): Promise<{ r: unknown }>;
  close(): void;
}
function openSession(path: string): Promise<SessionConnection> {
  return new Promise((resolve, reject) => {
    const socket: Socket = connect(path);
    let buffer = Buffer.alloc(0);
    const waiting: ((v: { r: unknown }) => void)[] = [];
    socket.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
        const n = buffer.readUInt32LE(0);
        const body = JSON.parse(buffer.subarray(4, 4 + n).toString('utf8'));
        buffer = buffer.subarray(4 + n);
        waiting.shift()?.(body);
      }
    });
    const send = (request: object) => {
      const body = Buffer.from(JSON.stringify(request));
      const head = Buffer.alloc(4);
      head.writeUInt32LE(body.length);
      socket.write(Buffer.concat([head, body]));
      return new Promise<{ r: unknown }>((done) => waiting.push(done));
    };
    socket.once('error', reject);
    socket.once('connect', async () => {
      await send({ op: 'hello', pid: process.pid, tid: process.pid });
      resolve({ call: send, close: () => socket.destroy() });
    });
  });
}

beforeAll(async () => {
  session = await startWinsim();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
  control = await openSession(session.socket);
  for (let i = 0; i < 20; i++) {
    const s = (await control.call({ op: 'sim.start_program', name: `prog${i}.exe`, title: `Program ${i}`, rect: [100 + i * 10, 100, 900, 700] })).r as Started;
    started.push(s);
  }
  bridge = await openBridge(app.origin, app.secret, 'main');
  // The start-up's deferred steps and the dock window are done after about 5 s.
  await waitFor('the dock window', () => app.info().windows['dock-window'], 30_000);
  await new Promise((r) => setTimeout(r, 3000));
}, 120_000);

afterAll(async () => {
  bridge?.close();
  control?.close();
  await app?.stop();
  await session?.stop();
});

test('an idle minute with 20 programs open', async () => {
  const list = (await bridge.invoke('get_running_apps')).value as unknown[];
  const p0 = cpuSeconds(app.proc.pid!);
  const s0 = cpuSeconds(session.proc.pid!);
  await new Promise((r) => setTimeout(r, 60_000));
  const seconds = 60;
  report('idle minute', {
    runningApps: list.length,
    programCpuPercentOfCore: Number(((100 * (cpuSeconds(app.proc.pid!) - p0)) / seconds).toFixed(3)),
    winsimCpuPercentOfCore: Number(((100 * (cpuSeconds(session.proc.pid!) - s0)) / seconds).toFixed(3)),
  });
});

test('a title storm: 1,000 changes a second over 20 programs for 5 s', async () => {
  const events: number[] = [];
  const listener = await openBridge(app.origin, app.secret, 'main');
  await listener.invoke('plugin:event|listen', { event: 'running-apps-changed' });
  listener.onEvent = (event: string) => {
    if (event === 'running-apps-changed') events.push(performance.now());
  };
  const walks0 = (await control.call({ op: 'sim.uia_find_all_walks' })).r as number;
  const p0 = cpuSeconds(app.proc.pid!);
  const began = performance.now();
  let changes = 0;
  while (performance.now() - began < 5000) {
    // 1,000 a second: each millisecond's share, sent without waiting for the previous answers.
    const due = Math.floor(performance.now() - began) - changes;
    const batch: Promise<unknown>[] = [];
    for (let i = 0; i < due; i++, changes++) {
      const w = started[changes % started.length];
      batch.push(control.call({ op: 'sim.set_title', hwnd: w.hwnd, title: `Program ${changes % 20} – ${changes}` }));
    }
    await Promise.all(batch);
    await new Promise((r) => setTimeout(r, 1));
  }
  const seconds = (performance.now() - began) / 1000;
  await new Promise((r) => setTimeout(r, 1500));
  const gaps = events.slice(1).map((t, i) => t - events[i]);
  report('title storm', {
    changesPerSecond: Math.round(changes / seconds),
    events: events.length,
    eventsPerSecond: Number((events.length / seconds).toFixed(1)),
    minGapMs: Math.round(Math.min(...gaps)),
    p50GapMs: Math.round(percentile(gaps, 50)),
    taskbarWalksPerSecond: Number(((((await control.call({ op: 'sim.uia_find_all_walks' })).r as number) - walks0) / seconds).toFixed(2)),
    programCpuPercentOfCore: Math.round((100 * (cpuSeconds(app.proc.pid!) - p0)) / seconds),
  });
  listener.close();
});

test('showing the preview of six windows, then with one of them hung', async () => {
  const owner = started[0];
  const ids = [owner.hwnd.toString(16)];
  for (let i = 1; i < 6; i++) {
    const w = (await control.call({ op: 'sim.open_window', pid: owner.pid, title: `Window ${i}`, rect: [200, 200, 800, 600] })).r as Started;
    ids.push(w.hwnd.toString(16));
  }
  const show = { windowIds: ids, anchorX: 900, anchorY: 1000, anchorWidth: 48, anchorHeight: 48, dockPosition: 'bottom' };
  const time = async (n: number) => {
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      const r = await bridge.invoke('show_running_app_preview', show);
      out.push(performance.now() - t);
      if (!r.ok) throw new Error(String(r.value));
      await bridge.invoke('hide_running_app_preview', { immediate: true });
    }
    return out;
  };
  const responsive = await time(30);
  await control.call({ op: 'sim.set_program_hung', pid: owner.pid, hung: true });
  const hung = await time(5);
  await control.call({ op: 'sim.set_program_hung', pid: owner.pid, hung: false });
  report('preview show', {
    sixWindowsP50Ms: Number(percentile(responsive, 50).toFixed(1)),
    sixWindowsP95Ms: Number(percentile(responsive, 95).toFixed(1)),
    hungP50Ms: Math.round(percentile(hung, 50)),
    hungMaxMs: Math.round(Math.max(...hung)),
  });
});
