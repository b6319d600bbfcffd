// Binary replies through the bridge from a real Chromium page, with the pages' own `invoke`
// (web/platform): the shell's test program answers `bytes` with 1, 10 and 100 MiB. For each size, the
// median of ORVELANE_BENCH_RUNS (5) runs: from the call to the reply frame's arrival on the socket (the
// command making its bytes, and the hops), from there to the bytes' arrival (the wire), from there to
// the ArrayBuffer in the caller's hands (the page's own work), and the whole; beside it the floor:
// a page taking the same 100 MiB as one binary frame from a server that only sends it.
// Goal: 100 MiB in at most 1 s.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts bridge-reply
import { afterAll, beforeAll, expect, test } from 'vitest';
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { invokeBundle } from './invoke-bundle';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { startShell, type ShellRun } from '../../tests/e2e/lib/shell';

const RUNS = Number(process.env.ORVELANE_BENCH_RUNS ?? 5);
const MiB = 1 << 20;
const SIZES = [1 * MiB, 10 * MiB, 100 * MiB];
const GOAL_MS = 1000;

let app: ShellRun;
let browser: Browser;
let page: Page;

// The moment each frame reaches the page's socket, before the bridge's own handler runs.
function stampArrivals() {
  const w = window as unknown as { __arrived: number[] };
  w.__arrived = [];
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', () => w.__arrived.push(performance.now()));
    }
  };
}

beforeAll(async () => {
  browser = await launchBrowser();
  app = await startShell({ program: join(buildDir(), 'bin', 'orvelane-appshell-test-shell') });
  page = await browser.context.newPage();
  await page.addInitScript(stampArrivals);
  await page.goto(app.windowUrl('main'));
  await page.evaluate(await invokeBundle());
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

// Serves a page and, to each WebSocket message, answers `size` bytes as one unfragmented binary frame.
async function floorServer(size: number): Promise<Server> {
  const body = Buffer.alloc(size, 7);
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>floor</title>');
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.on('error', () => {});
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', () => {
      const head = Buffer.alloc(10);
      head[0] = 0x82;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(size), 2);
      socket.write(head);
      socket.write(body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function floorMs(size: number): Promise<number> {
  const server = await floorServer(size);
  const floorPage = await browser.context.newPage();
  try {
    const port = (server.address() as AddressInfo).port;
    await floorPage.goto(`http://127.0.0.1:${port}/`);
    const runs: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      runs.push(
        await floorPage.evaluate(async (port) => {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
          ws.binaryType = 'arraybuffer';
          await new Promise((r) => (ws.onopen = r));
          const t0 = performance.now();
          await new Promise((r) => {
            ws.onmessage = r;
            ws.send('go');
          });
          const ms = performance.now() - t0;
          ws.close();
          return ms;
        }, port),
      );
    }
    return median(runs);
  } finally {
    await floorPage.close();
    server.close();
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test('binary replies of 1, 10 and 100 MiB', async () => {
  let largest = Infinity;
  for (const size of SIZES) {
    const runs: { reply: number; wire: number; page: number; total: number }[] = [];
    for (let i = 0; i < RUNS; i++) {
      const run = await page.evaluate(async (size) => {
        const w = window as unknown as {
          __arrived: number[];
          __bridgeBench: { invoke(cmd: string, args: unknown): Promise<ArrayBuffer> };
        };
        w.__arrived.length = 0;
        const t0 = performance.now();
        const bytes = await w.__bridgeBench.invoke('bytes', { size });
        const done = performance.now();
        const first = w.__arrived[0];
        const last = w.__arrived[w.__arrived.length - 1];
        const view = new Uint8Array(bytes);
        const right = bytes instanceof ArrayBuffer && view.length === size && view[size - 1] === (size - 1) % 256;
        return { reply: first - t0, wire: last - first, page: done - last, total: done - t0, right };
      }, size);
      expect(run.right).toBe(true);
      runs.push(run);
    }
    const total = median(runs.map((r) => r.total));
    const line = `${(size / MiB).toString().padStart(3)} MiB: total ${total.toFixed(0)} ms, reply ${median(runs.map((r) => r.reply)).toFixed(0)} ms, wire ${median(runs.map((r) => r.wire)).toFixed(0)} ms, page ${median(runs.map((r) => r.page)).toFixed(0)} ms (runs ${runs.map((r) => r.total.toFixed(0)).join(' ')})`;
    if (size === SIZES[SIZES.length - 1]) largest = total;
    console.log(line);
  }
  const floor = await floorMs(SIZES[SIZES.length - 1]);
  const verdict = largest <= GOAL_MS ? 'met' : 'missed';
  console.log(`100 MiB reply: ${largest.toFixed(0)} ms, goal ≤ ${GOAL_MS} ms: ${verdict}; Chromium's floor (one 100 MiB frame) ${floor.toFixed(0)} ms`);
});
