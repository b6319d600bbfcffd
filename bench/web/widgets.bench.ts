// Browser benchmarks of the desktop widgets (run on demand, not under ctest):
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/web/vitest.config.ts widgets
// Goals: one clock tick with all seven widgets on the grid ≤ 1 ms of main-thread time; on a hidden page no
// widget timer fires in a minute (the countdown's midnight timer aside) and no request is sent; a month
// step of the full-screen calendar ≤ 16 ms; an hour of compressed time keeps the heap after GC within
// 3 MB of its start. The AI chat's streaming is in chat.bench.ts.
import { afterAll, beforeAll, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startStandin, type Standin } from '../../tests/e2e/lib/standin';
import { surfaceScript, SETTINGS } from '../../tests/e2e/lib/surface';
import { memorySampler, percentile, report, startBench, taskClock, type Bench } from './lib';

const ALL = ['clock', 'weather', 'calendar', 'countdown', 'todo', 'hot-trends', 'sticky-note'];
const POSITION = { get_current_position: { value: { latitude: 30.27, longitude: 120.15 } } };

let standin: Standin;
let bench: Bench;

beforeAll(async () => {
  standin = await startStandin();
  bench = await startBench(surfaceScript(POSITION), standin.chromiumArgs(), standin.env());
});
afterAll(async () => {
  await bench?.stop();
  await standin?.stop();
});

// A fresh page with all seven widgets; `before` runs in the page ahead of its own scripts.
async function surface(before?: () => void): Promise<Page> {
  const page = await bench.browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
  await page.goto(bench.shell.windowUrl('main'));
  await page.evaluate((ids) => {
    localStorage.clear();
    localStorage.setItem('orvelane_widgets_layout', JSON.stringify(ids.map((id) => ({ id, name: id, enabled: true, size: id === 'clock' ? 'medium' : 'small' }))));
    localStorage.setItem('orvelane_sticky_note_default_visible_v1', 'true');
  }, ALL);
  if (before) await page.addInitScript(before);
  return page;
}

async function ready(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelectorAll('.desktop-widget-frame').length === 7 && document.querySelector('.hot-trends-title') !== null, null, {
    timeout: 60_000,
  });
}

test('clock tick', async () => {
  // Real time: with nothing else happening, the main thread's work in a second is one tick of every
  // per-second timer (only the clock has one) plus the page's own idle work.
  const page = await surface();
  await page.reload();
  await ready(page);
  await page.waitForTimeout(3_000);
  const task = await taskClock(page);
  const seconds: number[] = [];
  for (let i = 0; i < 20; i++) {
    const t = await task();
    await page.waitForTimeout(1_000);
    seconds.push((await task()) - t);
  }
  report('clock tick', { seconds: seconds.length, msPerSecondP50: +percentile(seconds, 50).toFixed(3), msPerSecondP95: +percentile(seconds, 95).toFixed(3), goalMs: 1 });
  await page.close();
});

test('hidden page', async () => {
  // Counts every timer callback that runs (with its delay) and every request, once the page is hidden.
  const page = await surface(() => {
    const w = window as unknown as { __fired: number[]; __hidden: boolean };
    w.__fired = [];
    w.__hidden = false;
    const wrap = <T extends (...a: never[]) => number>(original: T) =>
      ((fn: TimerHandler, delay?: number, ...rest: unknown[]) =>
        original(
          ((...args: unknown[]) => {
            if (w.__hidden) w.__fired.push(delay ?? 0);
            if (typeof fn === 'function') (fn as (...a: unknown[]) => void)(...args);
          }) as never,
          delay as never,
          ...(rest as never[]),
        )) as unknown as T;
    window.setTimeout = wrap(window.setTimeout.bind(window)) as typeof window.setTimeout;
    window.setInterval = wrap(window.setInterval.bind(window)) as typeof window.setInterval;
  });
  await page.clock.install();
  await page.reload();
  await ready(page);
  await page.clock.runFor(5_000);
  await standin.clearLog();
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    (window as unknown as { __hidden: boolean }).__hidden = true;
  });
  await page.clock.runFor(60_000);
  const fired = await page.evaluate(() => (window as unknown as { __fired: number[] }).__fired);
  const requests = (await standin.log()).length;
  // A timer longer than the minute can only be the countdown's midnight timer.
  report('hidden page', { timersFired: fired.filter((d) => d <= 60_000).length, delays: [...new Set(fired)].slice(0, 10).join(','), requests, goal: '0 timers, 0 requests' });
  await page.close();
});

test('calendar month step', async () => {
  const page = await surface();
  await page.reload();
  await ready(page);
  await page.locator('[data-widget-identity="calendar"]').click();
  await page.waitForSelector('.calendar-fullscreen-overlay button[aria-label="下一月"]');
  await page.waitForTimeout(800); // the opening animation and the almanac load
  const steps = await page.evaluate(async () => {
    const next = document.querySelector<HTMLButtonElement>('.calendar-fullscreen-overlay button[aria-label="下一月"]')!;
    const out: number[] = [];
    for (let i = 0; i < 48; i++) {
      const t = performance.now();
      next.click(); // a discrete event: React renders it at once
      void document.querySelector('.calendar-fullscreen-overlay')!.getBoundingClientRect(); // style and layout
      out.push(performance.now() - t);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return out;
  });
  report('calendar month step', { steps: steps.length, stepMsP50: +percentile(steps, 50).toFixed(2), stepMsP95: +percentile(steps, 95).toFixed(2), goalMs: 16 });
  await page.close();
});

test('memory', async () => {
  const page = await surface();
  await page.clock.install();
  await page.reload();
  await ready(page);
  await page.clock.runFor(5_000);
  const sample = await memorySampler(page);
  const start = await sample();
  const rounds = Number(process.env.ORVELANE_BENCH_ROUNDS ?? 360); // one round stands for ten seconds
  const weather = { location: '杭州', temp: 18, icon: 'qing', weather: '晴', aqi: null, aqiLevel: null, high: 20, low: 10, forecast: [], hourly: [] };
  for (let i = 0; i < rounds; i++) {
    await page.clock.runFor(10_000);
    if (i % 6 === 0) await bench.shell.emit('weather-updated', { ...weather, temp: 10 + (i % 10) });
    if (i % 30 === 0) {
      await page.evaluate((hidden) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, i % 60 === 0);
    }
    if (i % 60 === 0) await bench.shell.emit('settings-updated', { ...SETTINGS, theme: i % 120 === 0 ? 'light' : 'dark' });
  }
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.clock.runFor(5_000);
  const end = await sample();
  report('widgets memory', {
    rounds,
    heapStartMB: +start.heapMB.toFixed(2),
    heapEndMB: +end.heapMB.toFixed(2),
    heapGrowthMB: +(end.heapMB - start.heapMB).toFixed(2),
    nodesStart: start.nodes,
    nodesEnd: end.nodes,
    listenersStart: start.listeners,
    listenersEnd: end.listeners,
    goalMB: 3,
  });
  await page.close();
});
