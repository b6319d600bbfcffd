// Shared set-up of the surface benchmarks: the scripted shell with the surface's start-up answers and a
// headless Chromium page at the window's size.
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { startScriptedShell, type Script, type ScriptedShell } from '../../tests/e2e/lib/scripted-shell';
import { surfaceScript } from '../../tests/e2e/lib/surface';

export interface Bench {
  browser: Browser;
  shell: ScriptedShell;
  page: Page;
  stop(): Promise<void>;
}

export async function startBench(script: Script = surfaceScript(), args: string[] = [], env: Record<string, string> = {}): Promise<Bench> {
  const browser = await launchBrowser(args);
  const shell = await startScriptedShell({ script, env, controlPage: () => browser.context.newPage() });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
  return {
    browser,
    shell,
    page,
    async stop() {
      await browser.close();
      await shell.stop();
    },
  };
}

export function desktopEntries(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    name: `file-${i}.txt`,
    path: `C:\\Users\\user\\Desktop\\file-${i}.txt`,
    extension: 'txt',
    kind: 'document',
    shortcutTargetKind: null,
    shortcutTargetExtension: null,
    shortcutTargetPath: null,
    shortcutTargetSize: null,
    size: 100 + i,
    modifiedAt: 1_760_000_000 + i,
    icon: null,
  }));
}

export const ICON = `data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='}`;

// The page's heap after a garbage collection, its DOM nodes and its listeners.
export async function memorySampler(page: Page): Promise<() => Promise<{ heapMB: number; nodes: number; listeners: number }>> {
  const cdp = await page.context().newCDPSession(page);
  return async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
    const counters = (await cdp.send('Memory.getDOMCounters')) as { nodes: number; jsEventListeners: number };
    return { heapMB: heap.usedSize / 1048576, nodes: counters.nodes, listeners: counters.jsEventListeners };
  };
}

// The page's main-thread time in tasks so far, in ms, read through the DevTools protocol.
export async function taskClock(page: Page): Promise<() => Promise<number>> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => {
    const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
    return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
  };
}

export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
}

export function report(name: string, figures: Record<string, number | string | boolean>): void {
  console.log(`${name}: ${JSON.stringify(figures)}`);
}

// Frame intervals (from requestAnimationFrame) and long tasks from now until the returned stop is called;
// the first two intervals are dropped.
export async function recordFrames(page: Page): Promise<() => Promise<{ frames: number[]; long: number[] }>> {
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __long: number[]; __stop: boolean };
    w.__frames = [];
    w.__long = [];
    w.__stop = false;
    new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: 'longtask' });
    let last = performance.now();
    const tick = (now: number) => {
      w.__frames.push(now - last);
      last = now;
      if (!w.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return () =>
    page.evaluate(() => {
      const w = window as unknown as { __frames: number[]; __long: number[]; __stop: boolean };
      w.__stop = true;
      return { frames: w.__frames.slice(2), long: w.__long };
    });
}
