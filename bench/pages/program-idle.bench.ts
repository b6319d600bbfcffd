// The real program idle on `winsim serve` with the floating ball shown and both hook threads running
// (the hotkey's and the desktop double-click's): its native CPU over ORVELANE_BENCH_IDLE_S seconds
// (60 by default), first with "middle_mouse" (no poller), then with "left_alt" (the 8 ms poller),
// and the poller thread's own share. Goal: with the default choice at most 0.5 % of one core.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts program-idle
import { afterAll, beforeAll, test } from 'vitest';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { connectPage } from '../../tests/e2e/lib/page-bridge';
import { startShell, waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const SECONDS = Number(process.env.ORVELANE_BENCH_IDLE_S ?? 60);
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
function threadTicks(pid: number, name: string): number {
  let sum = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === name) sum += ticks(`/proc/${pid}/task/${tid}/stat`);
    } catch {
      // the thread ended meanwhile
    }
  }
  return sum;
}

async function measure(label: string) {
  const pid = app.proc.pid!;
  const total0 = ticks(`/proc/${pid}/stat`);
  const poller0 = threadTicks(pid, 'hotkey-poller');
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const total = ((ticks(`/proc/${pid}/stat`) - total0) / TICKS / SECONDS) * 100;
  const poller = ((threadTicks(pid, 'hotkey-poller') - poller0) / TICKS / SECONDS) * 100;
  console.log(`${label}: program ${total.toFixed(3)} % of one core, poller ${poller.toFixed(3)} %`);
}

beforeAll(async () => {
  session = await startWinsim();
  const data = session.hostPath('C:\\Users\\user\\AppData\\Roaming\\com.orvelane.rireririv');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'floating_ball.json'), JSON.stringify({ enabled: true, position: null }));
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
});

test('idle CPU with the ball and both hook threads', async () => {
  const hooks = async (kind: number) =>
    JSON.parse(await session.control('call', JSON.stringify({ op: 'sim.hook_count', kind }))) as number;
  // The deferred start-up shows the ball and applies the hotkey; both threads hold a mouse hook.
  await waitFor('the ball and the hooks', async () => app.info().windows['floating-ball'] && (await hooks(14)) >= 2, 30_000);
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
