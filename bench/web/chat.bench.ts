// Browser benchmark of the AI chat page (run on demand, not under ctest):
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/web/vitest.config.ts chat
// Goals: a 100 KB answer in 5,000 pieces is shown whole within 1.5× the time its pieces take to arrive
// (the same stream read by a bare reader in the same page), the stored session is written at most once
// per 500 ms while it streams and once at the end, it then holds the whole answer, and no long task
// exceeds 50 ms.
import { afterAll, beforeAll, test } from 'vitest';
import { percentile, report, startBench, type Bench } from './lib';

const PIECES = 5000;
const PIECE = '流式回答的一段文字。xx'; // 20 bytes of UTF-8
const ROUNDS = Number(process.env.ORVELANE_BENCH_ROUNDS ?? 3);

let bench: Bench;
beforeAll(async () => {
  bench = await startBench();
});
afterAll(() => bench?.stop());

// The page's fetch of the chat answers with `pieces` pieces, one per task; the same stream is what the
// bare reader reads. Every write of the session is timed.
function installStream(args: { pieces: number; piece: string }): void {
  const w = window as unknown as { __long: number[]; __writes: number[]; __stream: () => ReadableStream<Uint8Array> };
  w.__long = [];
  w.__writes = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: 'longtask', buffered: true });
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key: string, value: string) {
    if (key === 'orvelane_ai_chat_session_v1') w.__writes.push(performance.now());
    return setItem.call(this, key, value);
  };
  const bytes = new TextEncoder().encode(args.piece);
  w.__stream = () => {
    let sent = 0;
    return new ReadableStream<Uint8Array>({
      pull(controller) {
        return new Promise((resolve) => {
          setTimeout(() => {
            if (sent === args.pieces) {
              controller.close();
            } else {
              sent++;
              controller.enqueue(bytes);
            }
            resolve();
          }, 0);
        });
      },
    });
  };
  const original = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (!String(input).endsWith('/api/ai/chat')) return original(input, init);
    return Promise.resolve(new Response(w.__stream(), { status: 200, headers: { 'content-type': 'text/plain; charset=utf-8' } }));
  };
}

test('chat streaming', async () => {
  const { page, shell } = bench;
  await page.addInitScript(installStream, { pieces: PIECES, piece: PIECE });
  const url = new URL(shell.windowUrl('main'));
  url.searchParams.set('view', 'ai-chat');
  const answer = PIECE.repeat(PIECES);
  const rounds: { receiveMs: number; shownMs: number; writes: number; allowed: number; minGapMs: number; whole: boolean; longest: number }[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    await page.goto(url.href);
    await page.evaluate(() => localStorage.removeItem('orvelane_ai_chat_session_v1'));
    await page.reload();
    await page.waitForSelector('.ai-chat-row');
    const receiveMs = await page.evaluate(async () => {
      const w = window as unknown as { __stream: () => ReadableStream<Uint8Array> };
      const start = performance.now();
      const reader = w.__stream().getReader();
      while (!(await reader.read()).done);
      return performance.now() - start;
    });
    await page.locator('textarea').fill('写一段长回答');
    await page.evaluate(() => {
      const w = window as unknown as { __long: number[]; __writes: number[] };
      w.__long = [];
      w.__writes = [];
    });
    const started = await page.evaluate(() => performance.now());
    await page.keyboard.press('Enter');
    const shownAt = await page.evaluate(
      (chars) =>
        new Promise<number>((resolve) => {
          // Shown: the last bubble holds the whole answer and the page is no longer busy.
          const done = () => {
            const bubbles = document.querySelectorAll('.ai-chat-row.is-assistant .ai-chat-bubble');
            return (bubbles[bubbles.length - 1]?.textContent ?? '').length >= chars && document.querySelector('.ai-chat-prompts button:not([disabled])') !== null;
          };
          const check = () => (done() ? resolve(performance.now()) : requestAnimationFrame(check));
          check();
        }),
      answer.length,
    );
    const shownMs = shownAt - started;
    const { long, writes } = await page.evaluate(() => {
      const w = window as unknown as { __long: number[]; __writes: number[] };
      return { long: w.__long, writes: w.__writes };
    });
    // The last write is the one at the end of the answer; the others fall while it streams.
    const gaps = writes.slice(1, -1).map((t, i) => t - writes[i]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_ai_chat_session_v1') ?? '{}') as { messages?: { role: string; content: string }[] });
    const last = stored.messages?.[stored.messages.length - 1];
    rounds.push({
      receiveMs,
      shownMs,
      writes: writes.length,
      allowed: Math.ceil(shownMs / 500) + 2,
      minGapMs: gaps.length ? Math.min(...gaps) : 500,
      whole: last?.role === 'assistant' && last.content === answer,
      longest: Math.max(0, ...long),
    });
  }
  const ratios = rounds.map((r) => r.shownMs / r.receiveMs);
  const ratio = percentile(ratios, 50);
  const writesOk = rounds.every((r) => r.writes <= r.allowed && r.minGapMs >= 490);
  const longest = Math.max(...rounds.map((r) => r.longest));
  report('chat streaming, 100 KB in 5,000 pieces', {
    receiveMs: rounds.map((r) => Math.round(r.receiveMs)).join(' '),
    shownMs: rounds.map((r) => Math.round(r.shownMs)).join(' '),
    ratioMedian: +ratio.toFixed(2),
    ratioGoal: 1.5,
    ratioMet: ratio <= 1.5,
    sessionWrites: rounds.map((r) => `${r.writes}/${r.allowed}`).join(' '),
    minWriteGapMs: Math.round(Math.min(...rounds.map((r) => r.minGapMs))),
    writesMet: writesOk,
    storedWhole: rounds.every((r) => r.whole),
    longestTaskMs: Math.round(longest),
    longTaskMet: longest <= 50,
  });
});
