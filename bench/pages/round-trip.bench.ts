// The shipped configuration from real Chromium pages: `winsim serve`, the real program on it, and one
// page or five pages at once calling a sync command (get_app_status) over their own bridge socket,
// one call after another. Prints p50 and p99 of the round trip as the page sees it, beside the floor:
// the same page against a WebSocket server that only echoes (what Chromium's own path costs).
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts
import { afterAll, beforeAll, test } from 'vitest';
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { startShell, type ShellRun } from '../../tests/e2e/lib/shell';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const CALLS = Number(process.env.ORVELANE_BENCH_CALLS ?? 5000);
// performance.now() is coarsened in pages that are not cross-origin isolated, so each sample is the
// mean of a short batch of calls; p50 and p99 are taken over those samples.
const BATCH = 10;

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;

beforeAll(async () => {
  session = await startWinsim();
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket } });
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
});

async function openPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(app.windowUrl('main'));
  await page.evaluate(async () => {
    const params = new URLSearchParams(location.hash.slice(1));
    const secret = params.get('orvelane-secret') ?? JSON.parse(sessionStorage.getItem('orvelane_bridge_identity')!).secret;
    const ws = new WebSocket(`ws://${location.host}/__bridge?label=main&secret=${secret}`);
    await new Promise((r) => (ws.onopen = r));
    (window as unknown as { __ws: WebSocket }).__ws = ws;
  });
  return page;
}

// A WebSocket server that sends every small text frame straight back, unmasked.
function echoServer(): Promise<Server> {
  const server = createServer();
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.setNoDelay(true);
    socket.on('error', () => {});
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let pending = Buffer.alloc(0);
    socket.on('data', (data: Buffer) => {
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
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openEchoPage(port: number): Promise<Page> {
  const page = await browser.context.newPage();
  await page.evaluate(async (port) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((r) => (ws.onopen = r));
    (window as unknown as { __ws: WebSocket }).__ws = ws;
  }, port);
  return page;
}

// Runs `calls` round trips in the page; returns the per-call times in microseconds (batch means).
function measure(page: Page, calls: number): Promise<number[]> {
  return page.evaluate(
    async ({ calls, batch }) => {
      const ws = (window as unknown as { __ws: WebSocket }).__ws;
      let id = 1;
      let resolve: () => void = () => {};
      ws.onmessage = () => resolve();
      const call = () =>
        new Promise<void>((r) => {
          resolve = r;
          ws.send(`{"type":"invoke","id":${id++},"cmd":"get_app_status","args":{}}`);
        });
      for (let i = 0; i < 300; i++) await call(); // warm up
      const samples: number[] = [];
      for (let i = 0; i < calls / batch; i++) {
        const t0 = performance.now();
        for (let k = 0; k < batch; k++) await call();
        samples.push(((performance.now() - t0) * 1000) / batch);
      }
      return samples;
    },
    { calls, batch: BATCH },
  );
}

function report(what: string, samples: number[], goal = '  (goal p50 <= 300 us)') {
  samples.sort((a, b) => a - b);
  const at = (q: number) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  console.log(
    `${what}: p50 ${at(0.5).toFixed(1)} us  p99 ${at(0.99).toFixed(1)} us  mean ${mean.toFixed(1)} us${goal}`,
  );
}

test('round trip of a sync command from real pages', async () => {
  const echo = await echoServer();
  const floor = await openEchoPage((echo.address() as AddressInfo).port);
  report('Chromium page x1 echo server (floor)', await measure(floor, CALLS), '');
  await floor.close();
  echo.close();
  const pages = [await openPage()];
  report('Chromium page x1 sync round trip', await measure(pages[0], CALLS));
  while (pages.length < 5) pages.push(await openPage());
  const all = await Promise.all(pages.map((p) => measure(p, CALLS)));
  report('Chromium page x5 sync round trip', all.flat());
});
