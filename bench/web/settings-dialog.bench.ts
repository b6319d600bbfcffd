// The settings dialog in the real main page on the commands test shell: opening (first, with the module
// loaded on demand, and later), dragging a dock slider (frame intervals, previews sent, bridge backlog)
// and scrolling the widgets tab (frame intervals, timers added by the previews).
// Goals: first opening ≤ 150 ms, later ≤ 50 ms; frame interval p95 ≤ 16.7 ms; one preview per changed
// value and no backlog; at most one timer per preview.
import { afterAll, beforeAll, test } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { startScriptedShell, type ScriptedShell } from '../../tests/e2e/lib/scripted-shell';
import { SETTINGS_BUTTON, settingsDialogScript } from '../../tests/e2e/lib/settings-dialog';
import { percentile, report } from './lib';

let root: string;
let shell: ScriptedShell;
let browser: Browser;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-settings-bench-'));
  shell = await startScriptedShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
    script: settingsDialogScript({ get_dock_window_visible: { value: true } }),
  });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  rmSync(root, { recursive: true, force: true });
});

const round = (value: number) => Math.round(value * 10) / 10;

interface BridgeStats {
  open: Set<number>;
  worst: number;
  previews: number;
}

// Watches the page's bridge socket: calls in flight (the most at once) and the previews sent.
function watchBridge() {
  const stats: BridgeStats = { open: new Set(), worst: 0, previews: 0 };
  (window as unknown as { __bridge: BridgeStats }).__bridge = stats;
  const Native = WebSocket;
  const send = Native.prototype.send;
  Native.prototype.send = function (this: WebSocket, data: string | ArrayBufferLike | Blob | ArrayBufferView) {
    if (typeof data === 'string') {
      const frame = JSON.parse(data) as { id?: number; cmd?: string; args?: { event?: string } };
      if (frame.cmd && typeof frame.id === 'number') {
        stats.open.add(frame.id);
        stats.worst = Math.max(stats.worst, stats.open.size);
        if (frame.args?.event === 'dock-appearance-preview') stats.previews += 1;
      }
    }
    return send.call(this, data as string);
  };
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (m) => {
        if (typeof m.data !== 'string') return;
        const frame = JSON.parse(m.data) as { type: string; id: number };
        if (frame.type === 'reply') stats.open.delete(frame.id);
      });
    }
  } as typeof WebSocket;
}

async function mainPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript(watchBridge);
  await page.setViewportSize({ width: 1180, height: 760 });
  await page.goto(shell.windowUrl('main'));
  await page.waitForSelector(SETTINGS_BUTTON, { timeout: 60_000 });
  return page;
}

// Click to the first frame painted with the panel in it.
function timeOpening(page: Page): Promise<number> {
  return page.evaluate(async (selector) => {
    const button = document.querySelector<HTMLElement>(selector)!;
    const start = performance.now();
    button.click();
    while (!document.querySelector('.settings-modal')) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - start;
  }, SETTINGS_BUTTON);
}

async function closeDialog(page: Page) {
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-modal', { state: 'detached' });
}

test('opening the dialog', async () => {
  const firsts: number[] = [];
  const laters: number[] = [];
  for (let run = 0; run < 5; run++) {
    const page = await mainPage();
    firsts.push(await timeOpening(page));
    await closeDialog(page);
    for (let i = 0; i < 4; i++) {
      laters.push(await timeOpening(page));
      await closeDialog(page);
    }
    await page.close();
  }
  report('settings dialog opening (goals: first ≤ 150 ms, later ≤ 50 ms)', {
    firstMedianMs: round(percentile(firsts, 50)),
    firstMaxMs: round(Math.max(...firsts)),
    laterMedianMs: round(percentile(laters, 50)),
    laterP95Ms: round(percentile(laters, 95)),
  });
});

test('dragging a dock slider', async () => {
  const page = await mainPage();
  await page.click(SETTINGS_BUTTON);
  await page.click('button[role="tab"]:has-text("Dock 栏")');
  await page.waitForSelector('.orve-slider-container');
  const outcome = await page.evaluate(async () => {
    const stats = (window as unknown as { __bridge: BridgeStats }).__bridge;
    stats.previews = 0;
    stats.worst = stats.open.size;
    const slider = document.querySelector<HTMLElement>('.orve-slider-container')!;
    const track = slider.querySelector<HTMLElement>('.orve-slider-track')!.getBoundingClientRect();
    const fire = (type: string, x: number) =>
      slider.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: track.top + 2, pointerId: 7, button: 0, buttons: 1 }));
    const stamps: number[] = [];
    const values: string[] = [];
    const frames = 180;
    values.push(slider.getAttribute('aria-valuenow') ?? '');
    fire('pointerdown', track.left);
    await new Promise((r) => requestAnimationFrame(r));
    values.push(slider.getAttribute('aria-valuenow') ?? '');
    for (let i = 0; i <= frames; i++) {
      const t = await new Promise<number>((r) => requestAnimationFrame(r));
      stamps.push(t);
      const phase = i / frames;
      fire('pointermove', track.left + track.width * (phase < 0.5 ? phase * 2 : 2 - phase * 2));
      values.push(slider.getAttribute('aria-valuenow') ?? '');
    }
    fire('pointerup', track.left);
    const changes = values.filter((v, i) => i > 0 && v !== values[i - 1]).length;
    const intervals = stamps.slice(1).map((t, i) => t - stamps[i]);
    const settle = performance.now();
    while (stats.open.size > 0 && performance.now() - settle < 2000) await new Promise((r) => setTimeout(r, 10));
    return { intervals, previews: stats.previews, changes, worst: stats.worst, left: stats.open.size };
  });
  report('dock slider drag (goals: p95 ≤ 16.7 ms, one preview per changed value, no backlog)', {
    frameP95Ms: round(percentile(outcome.intervals, 95)),
    frameMedianMs: round(percentile(outcome.intervals, 50)),
    previews: outcome.previews,
    changedValues: outcome.changes,
    mostCallsInFlight: outcome.worst,
    unansweredAfterRelease: outcome.left,
  });
  await page.close();
});

test('scrolling the widgets tab', async () => {
  const page = await mainPage();
  await page.evaluate(() => {
    const w = window as unknown as { __timers: Set<unknown> };
    w.__timers = new Set();
    const setT = window.setTimeout;
    const clearT = window.clearTimeout;
    const setI = window.setInterval;
    const clearI = window.clearInterval;
    window.setInterval = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
      const id = setI(fn, ms, ...rest);
      w.__timers.add(id);
      return id;
    }) as typeof window.setInterval;
    window.clearInterval = ((id?: number) => {
      w.__timers.delete(id);
      clearI(id);
    }) as typeof window.clearInterval;
    window.setTimeout = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
      const id = setT(
        (...args: unknown[]) => {
          w.__timers.delete(id);
          if (typeof fn === 'function') (fn as (...a: unknown[]) => void)(...args);
        },
        ms,
        ...rest,
      );
      w.__timers.add(id);
      return id;
    }) as typeof window.setTimeout;
    window.clearTimeout = ((id?: number) => {
      w.__timers.delete(id);
      clearT(id);
    }) as typeof window.clearTimeout;
  });
  await page.click(SETTINGS_BUTTON);
  await page.waitForSelector('.settings-modal');
  await page.waitForTimeout(500);
  const before = await page.evaluate(() => (window as unknown as { __timers: Set<unknown> }).__timers.size);
  await page.click('button[role="tab"]:has-text("组件")');
  await page.waitForSelector('.settings-widget-preview');
  await page.waitForTimeout(1500);
  const outcome = await page.evaluate(async () => {
    const timers = (window as unknown as { __timers: Set<unknown> }).__timers.size;
    const content = document.querySelector<HTMLElement>('.settings-content')!;
    const stamps: number[] = [];
    const max = content.scrollHeight - content.clientHeight;
    for (let i = 0; i <= 240; i++) {
      stamps.push(await new Promise<number>((r) => requestAnimationFrame(r)));
      const phase = (i % 120) / 120;
      content.scrollTop = max * (phase < 0.5 ? phase * 2 : 2 - phase * 2);
    }
    return { timers, intervals: stamps.slice(1).map((t, i) => t - stamps[i]), previews: document.querySelectorAll('.settings-widget-preview').length };
  });
  report('widgets tab scroll (goals: p95 ≤ 16.7 ms, at most one timer per preview)', {
    frameP95Ms: round(percentile(outcome.intervals, 95)),
    frameMedianMs: round(percentile(outcome.intervals, 50)),
    previews: outcome.previews,
    timersPerPreview: round((outcome.timers - before) / outcome.previews),
  });
  await page.close();
});
