// The shipped configuration from real Chromium pages: `winsim serve`, the real program on it, and pages
// calling a sync command (get_app_status) one call after another over a bridge socket of their own,
// 300 warm-up calls first. Prints p50 and p99 of the round trip as the page sees it beside the goal, the
// floor and the machine's load. The floor is the same page against a WebSocket server that only echoes,
// run in a process of its own: in this one it would share its thread with the browser's DevTools
// traffic. The rows tell apart a page that runs no view (the program's origin, nothing else on its
// thread), the real view, the pages' own invoke (web/platform) in the real view, and five views at once.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts round-trip
import { afterAll, beforeAll, test } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { invokeBundle } from './invoke-bundle';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { startShell, waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const CALLS = Number(process.env.ORVELANE_BENCH_CALLS ?? 3000);
const WARM_UP = 300;
const GOAL_US = 300;
// performance.now() is coarsened in pages that are not cross-origin isolated, so each sample is the
// mean of a short batch of calls; p50 and p99 are taken over those samples.
const BATCH = 10;

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let echo: ChildProcess;
let echoPort = 0;

// A WebSocket server that sends every small text frame straight back, unmasked.
const ECHO_SERVER = `
const { createHash } = require('node:crypto');
const server = require('node:http').createServer();
server.on('upgrade', (req, socket) => {
  const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.setNoDelay(true);
  socket.on('error', () => {});
  socket.write('HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\nSec-WebSocket-Accept: ' + accept + '\\r\\n\\r\\n');
  let pending = Buffer.alloc(0);
  socket.on('data', (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= 6 && pending.length >= 6 + (pending[1] & 0x7f)) {
      const length = pending[1] & 0x7f; // the bench's frames are short
      const payload = Buffer.from(pending.subarray(6, 6 + length));
      for (let i = 0; i < length; i++) payload[i] ^= pending[2 + (i % 4)];
      socket.write(Buffer.concat([Buffer.from([0x81, length]), payload]));
      pending = pending.subarray(6 + length);
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0)).resume();
`;

async function startEcho(): Promise<void> {
  echo = spawn(process.execPath, ['-e', ECHO_SERVER], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  echo.stdout!.on('data', (d) => (out += d));
  echoPort = await waitFor('the echo server', () => Number(out.trim()) || undefined);
}

beforeAll(async () => {
  await startEcho();
  session = await startWinsim();
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
  echo?.stdin?.end();
});

// A page with a bridge socket of its own in `__ws`.
async function openPage(url: string): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.evaluate(async () => {
    const params = new URLSearchParams(location.hash.slice(1));
    const secret = params.get('orvelane-secret') ?? JSON.parse(sessionStorage.getItem('orvelane_bridge_identity')!).secret;
    const ws = new WebSocket(`ws://${location.host}/__bridge?label=main&secret=${secret}`);
    await new Promise((r) => (ws.onopen = r));
    (window as unknown as { __ws: WebSocket }).__ws = ws;
  });
  return page;
}

async function openEchoPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.evaluate(async (port) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((r) => (ws.onopen = r));
    (window as unknown as { __ws: WebSocket }).__ws = ws;
  }, echoPort);
  return page;
}

// Runs `calls` round trips in the page on its `__ws`, or with the pages' own invoke; returns the
// per-call times in microseconds (batch means).
function measure(page: Page, calls: number, through: 'socket' | 'invoke' = 'socket'): Promise<number[]> {
  return page.evaluate(
    async ({ calls, batch, warmUp, through }) => {
      const w = window as unknown as {
        __ws: WebSocket;
        __bridgeBench: { invoke(cmd: string, args: unknown): Promise<unknown> };
      };
      let call: () => Promise<unknown>;
      if (through === 'invoke') {
        call = () => w.__bridgeBench.invoke('get_app_status', {});
      } else {
        const ws = w.__ws;
        let id = 1;
        let resolve: () => void = () => {};
        ws.onmessage = () => resolve();
        call = () =>
          new Promise<void>((r) => {
            resolve = r;
            ws.send(`{"type":"invoke","id":${id++},"cmd":"get_app_status","args":{}}`);
          });
      }
      for (let i = 0; i < warmUp; i++) await call();
      const samples: number[] = [];
      for (let i = 0; i < calls / batch; i++) {
        const t0 = performance.now();
        for (let k = 0; k < batch; k++) await call();
        samples.push(((performance.now() - t0) * 1000) / batch);
      }
      return samples;
    },
    { calls, batch: BATCH, warmUp: WARM_UP, through },
  );
}

interface Figures {
  p50: number;
  p99: number;
}

function figures(samples: number[]): Figures {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p99: at(0.99) };
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

function report(what: string, f: Figures, floor?: Figures) {
  const goal = floor ? `  goal p50 <= ${GOAL_US} us (${f.p50 <= GOAL_US ? 'met' : 'not met'})` : '';
  const above = floor ? `  floor p50 ${floor.p50.toFixed(1)} us (${f.p50 >= floor.p50 ? '+' : ''}${(f.p50 - floor.p50).toFixed(1)})` : '';
  console.log(`${what.padEnd(44)} p50 ${f.p50.toFixed(1).padStart(7)} us  p99 ${f.p99.toFixed(1).padStart(7)} us${goal}${above}  load ${load()}`);
}

test('round trip of a sync command from real pages', async () => {
  const floorPage = await openEchoPage();
  const floor = figures(await measure(floorPage, CALLS));
  report('Chromium page x1, echo server (floor)', floor);
  await floorPage.close();

  const quiet = await openPage(app.quietUrl('main'));
  report('Chromium page x1, no view, own socket', figures(await measure(quiet, CALLS)), floor);
  await quiet.close();

  const pages = [await openPage(app.windowUrl('main'))];
  report('Chromium page x1, the view, own socket', figures(await measure(pages[0], CALLS)), floor);
  await pages[0].evaluate(await invokeBundle());
  report('Chromium page x1, the view, pages\' invoke', figures(await measure(pages[0], CALLS, 'invoke')), floor);

  while (pages.length < 5) pages.push(await openPage(app.windowUrl('main')));
  const all = await Promise.all(pages.map((p) => measure(p, CALLS)));
  report('Chromium page x5, the view, own socket', figures(all.flat()), floor);
});
