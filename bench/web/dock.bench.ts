// The dock window's page on the scripted shell: magnification while the pointer sweeps 30 items for 2 s
// (goal frame interval p95 ≤ 16.7 ms, no long task over 50 ms); an idle minute with the pointer away
// (goal: 4 cursor reads and one foreground pair a second, the mute poll, no animation frames; renderer
// CPU reported); a `running-apps-changed` with 30 applications (goal ≤ 16 ms to re-render) and an hour of
// compressed events (goal heap within 5 MB, listeners and DOM nodes stable).
import { afterAll, beforeAll, test } from 'vitest';
import type { Page } from 'playwright-core';
import { dockScript } from '../../tests/e2e/lib/dock';
import { memorySampler, percentile, recordFrames, report, startBench, type Bench } from './lib';

const SETTINGS = { theme: 'dark', language: 'zh', hideSystemTaskbar: true, dockDragLocked: true };

function apps(n: number, round = 0) {
  return Array.from({ length: n }, (_, i) => ({
    id: `running-${String(i).padStart(16, '0')}`,
    identity: `running-${String(i).padStart(16, '0')}`,
    name: `App ${i}`,
    executablePath: `C:\\Apps\\App${i}.exe`,
    icon: null,
    active: i === round % n,
    minimized: false,
    notificationBadge: i % 5 === 0 ? String((round % 9) + 1) : null,
    windows: [{ id: `w${i}`, title: `App ${i}`, active: false, minimized: false }],
  }));
}

let bench: Bench;
beforeAll(async () => {
  bench = await startBench(dockScript(SETTINGS, apps(18)));
});
afterAll(() => bench?.stop());

// Counts the page's commands by name and its animation-frame requests, from the first script on.
async function instrument(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __cmds: Record<string, number>; __raf: number; __events: Record<string, number> };
    w.__cmds = {};
    w.__raf = 0;
    w.__events = {};
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string') {
        try {
          const f = JSON.parse(data) as { cmd?: string };
          if (f.cmd) w.__cmds[f.cmd] = (w.__cmds[f.cmd] ?? 0) + 1;
        } catch {
          // not a frame of ours
        }
      }
      return send.call(this, data);
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => {
      w.__raf += 1;
      return raf(cb);
    };
  });
}

async function openDock(page: Page) {
  await page.setViewportSize({ width: 2200, height: 320 });
  await page.goto(bench.shell.windowUrl('dock-window'));
  await page.locator('.bottom-dock-bar-floating [data-running="true"]').first().waitFor();
}

test('magnification sweep over 30 items', async () => {
  const { page } = bench;
  await openDock(page);
  const count = await page.locator('.dock-panel [data-dock-entry-id]').count();
  const stop = await recordFrames(page);
  const box = (await page.locator('.dock-panel').boundingBox())!;
  const y = box.y + box.height / 2;
  const began = Date.now();
  let moves = 0;
  while (Date.now() - began < 2000) {
    const t = (Date.now() - began) / 2000;
    await page.mouse.move(box.x + 10 + (box.width - 20) * (t < 0.5 ? t * 2 : 2 - t * 2), y);
    moves += 1;
  }
  const m = await stop();
  report('magnification sweep', {
    items: count,
    moves,
    frames: m.frames.length,
    p50: percentile(m.frames, 50).toFixed(1),
    p95: percentile(m.frames, 95).toFixed(1),
    longTasksOver50: m.long.filter((d) => d > 50).length,
    longest: Math.max(0, ...m.long).toFixed(0),
  });
});

test('idle minute with the pointer away', async () => {
  const page = await bench.browser.context.newPage();
  await instrument(page);
  await openDock(page);
  await page.mouse.move(2190, 5);
  await page.waitForTimeout(5000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name: string) =>
    ((await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] }).metrics.find((x) => x.name === name)?.value ?? 0;
  const before = await page.evaluate(() => {
    const w = window as unknown as { __cmds: Record<string, number>; __raf: number };
    return { cmds: { ...w.__cmds }, raf: w.__raf };
  });
  const task0 = await metric('TaskDuration');
  const t0 = Date.now();
  await page.waitForTimeout(60_000);
  const seconds = (Date.now() - t0) / 1000;
  const task1 = await metric('TaskDuration');
  const after = await page.evaluate(() => {
    const w = window as unknown as { __cmds: Record<string, number>; __raf: number };
    return { cmds: { ...w.__cmds }, raf: w.__raf };
  });
  const per = (cmd: string) => (((after.cmds[cmd] ?? 0) - (before.cmds[cmd] ?? 0)) / seconds).toFixed(2);
  const other = Object.keys(after.cmds)
    .filter((c) => !['plugin:window|cursor_position', 'is_foreground_app_maximized_or_fullscreen', 'is_foreground_app_fullscreen', 'get_system_sound_state', 'raise_dock_window'].includes(c))
    .filter((c) => (after.cmds[c] ?? 0) !== (before.cmds[c] ?? 0));
  report('idle', {
    seconds: seconds.toFixed(1),
    cursorReadsPerSecond: per('plugin:window|cursor_position'),
    foregroundPairsPerSecond: per('is_foreground_app_maximized_or_fullscreen'),
    fullscreenPerSecond: per('is_foreground_app_fullscreen'),
    mutePollsPerSecond: per('get_system_sound_state'),
    raisesPerSecond: per('raise_dock_window'),
    otherCommands: other.join(',') || 'none',
    animationFrames: after.raf - before.raf,
    rendererCpuPercent: (((task1 - task0) / seconds) * 100).toFixed(2),
  });
  await page.close();
});

test('running-apps-changed with 30 applications, and an hour of events', async () => {
  const page = await bench.browser.context.newPage();
  await openDock(page);
  await page.evaluate(() => {
    const w = window as unknown as { __mutated: number };
    w.__mutated = 0;
    new MutationObserver(() => (w.__mutated = performance.now())).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const durations: number[] = [];
  for (let round = 0; round < 20; round++) {
    const sent = await page.evaluate(() => performance.now());
    await bench.shell.emit('running-apps-changed', apps(30, round));
    await page.waitForTimeout(400);
    const last = await page.evaluate(() => (window as unknown as { __mutated: number }).__mutated);
    durations.push(last - sent);
  }
  report('running-apps-changed (30 apps, emit to last DOM change, includes the event trip)', {
    p50: percentile(durations, 50).toFixed(1),
    p95: percentile(durations, 95).toFixed(1),
  });

  const sample = await memorySampler(page);
  const start = await sample();
  for (let round = 0; round < 360; round++) {
    await bench.shell.emit('running-apps-changed', apps(10 + (round % 21), round));
  }
  await page.waitForTimeout(2000);
  const end = await sample();
  report('an hour of running-apps events (360 rounds)', {
    heapStartMB: start.heapMB.toFixed(2),
    heapEndMB: end.heapMB.toFixed(2),
    nodesStart: start.nodes,
    nodesEnd: end.nodes,
    listenersStart: start.listeners,
    listenersEnd: end.listeners,
  });
  await page.close();
});
