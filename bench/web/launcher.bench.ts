// The launcher with 2,000 applications and its layout stored (every start after the first): the apps
// shown after the list arrives (goal ≤ 300 ms; the list's own arrival is the script's delay), a category
// switch with its re-layout (≤ 16 ms), building and pruning a 2,000-item layout (≤ 10 ms), a drag
// across the grid (frame interval p95 ≤ 16.7 ms) and the icon fill (no long task over 50 ms, and the
// main thread's time per icon batch).
import { afterAll, beforeAll, test } from 'vitest';
import { SETTINGS, surfaceScript } from '../../tests/e2e/lib/surface';
import type { AppEntry } from '../../web/api';
import { buildLayout, serializeLayout } from '../../web/files/launcherLayout';
import { SPECIAL_LOCATION_ENTRIES, TIMING } from '../../web/desktop/startupData';
import { clickToFrame } from './files-lib';
import { ICON, percentile, recordFrames, report, startBench, taskClock, type Bench } from './lib';

const apps: AppEntry[] = Array.from({ length: 2000 }, (_, i) => ({
  name: `App ${String(i).padStart(4, '0')}${i % 7 === 0 ? ' Code' : i % 5 === 0 ? ' Music' : ''}`,
  path: `C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App ${i}.lnk`,
  icon: null,
  targetPath: `C:\\Apps\\App ${i}\\app.exe`,
  searchOnly: false,
}));

const LIST_DELAY_MS = 1500;
const SELECTOR = '.app-launcher-embedded .launcher-item';

// The record the page stores after its first start with this list; a save answers it, as the program
// answers the record it stored. A later start finds it; the first finds no layout and saves it.
const STORED = { ...SETTINGS, launcherLayout: serializeLayout(buildLayout([...SPECIAL_LOCATION_ENTRIES, ...apps], null).layout) };
const scriptFor = (start: 'first' | 'later') =>
  surfaceScript(
    {
      get_installed_apps: { value: apps, delayMs: LIST_DELAY_MS },
      get_local_file_icon: { value: ICON, delayMs: 5 },
      save_settings: { value: STORED },
      open_or_focus_app: { value: null },
    },
    start === 'later' ? STORED : {},
  );

let bench: Bench;
beforeAll(async () => {
  bench = await startBench(scriptFor('later'));
  // When the list's answer arrived, and the frame after the first launcher cell is in the page, both on
  // the page's clock.
  await bench.page.addInitScript((sel: string) => {
    const w = window as unknown as { __shownAt?: number; __listAt?: number; __listAskedAt?: number };
    let listId: string | undefined;
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        this.addEventListener('message', (m) => {
          if (typeof m.data === 'string' && listId && w.__listAt === undefined && m.data.includes(`"id":${listId},`)) w.__listAt = performance.now();
        });
      }
      send(data: string | ArrayBufferLike | Blob | ArrayBufferView): void {
        if (typeof data === 'string' && data.includes('"get_installed_apps"')) {
          listId = /"id":(\d+)/.exec(data)?.[1];
          w.__listAskedAt = performance.now();
        }
        super.send(data);
      }
    };
    const mo = new MutationObserver(() => {
      if (w.__shownAt !== undefined || !document.querySelector(sel)) return;
      w.__shownAt = -1;
      mo.disconnect();
      requestAnimationFrame(() => (w.__shownAt = performance.now()));
    });
    mo.observe(document, { childList: true, subtree: true });
  }, SELECTOR);
});
afterAll(() => bench?.stop());

test('building and pruning a 2,000-item layout', () => {
  const stored = serializeLayout(buildLayout(apps, null).layout);
  const fewer = apps.slice(0, 1900);
  const times: number[] = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    buildLayout(i % 2 ? apps : fewer, stored);
    times.push(performance.now() - t0);
  }
  report('launcher layout build+prune 2000', { medianMs: +percentile(times, 50).toFixed(2), p90Ms: +percentile(times, 90).toFixed(2) });
});

test('first paint, category switch, drag and icon fill', async () => {
  const { page, shell } = bench;
  const taskMs = await taskClock(page);
  const iconReplies = () => page.evaluate(() => document.querySelectorAll('.app-launcher-embedded .launcher-icon img').length);
  const paints = { first: [] as number[], later: [] as number[] };
  const asked: number[] = [];
  for (let round = 0; round < 8; round += 1) {
    const start = round % 2 ? 'first' : 'later';
    shell.setScript(scriptFor(start));
    await page.goto(shell.windowUrl('main'));
    if (round > 0) await page.reload();
    await page.waitForFunction(() => ((window as unknown as { __shownAt?: number }).__shownAt ?? -1) > 0, null, { timeout: 60_000 });
    const stopFrames = await recordFrames(page);
    const { shown, arrived, askedAt } = await page.evaluate(() => {
      const w = window as unknown as { __shownAt: number; __listAt: number; __listAskedAt: number };
      return { shown: w.__shownAt, arrived: w.__listAt, askedAt: w.__listAskedAt };
    });
    paints[start].push(shown - arrived);
    asked.push(askedAt);
    if (round > 0) continue;
    // The icon fill: long tasks and main-thread time over 10 s of batches, the cells in view filled.
    const t0 = await taskMs();
    const lookups0 = shell.calls('get_local_file_icon').length;
    await page.waitForTimeout(10_000);
    const busy = (await taskMs()) - t0;
    const batches = Math.max(1, (shell.calls('get_local_file_icon').length - lookups0) / TIMING.iconBatch);
    const { long } = await stopFrames();
    report('launcher icon fill', {
      longTasksOver50: long.filter((d) => d > 50).length,
      longestMs: Math.round(Math.max(0, ...long)),
      batches: Math.round(batches),
      mainThreadMsPerBatch: +(busy / batches).toFixed(2),
      iconsInView: await iconReplies(),
      goal: 'no long task over 50 ms',
    });
  }
  for (const start of ['later', 'first'] as const) {
    const median = Math.round(percentile(paints[start], 50));
    report(`launcher: list arrived → apps shown, ${start} start`, { medianMs: median, all: paints[start].map(Math.round).join(' '), goalMs: 300, met: median <= 300 });
  }
  // Before the list is asked for: the start-up calls, then the deferred load's 400 ms and idle slot.
  report('launcher: page load → list asked', { medianMs: Math.round(percentile(asked, 50)), all: asked.map(Math.round).join(' ') });

  const switches: number[] = [];
  for (const name of ['开发', '娱乐', '全部', '开发', '娱乐', '全部']) {
    switches.push(await clickToFrame(page, `.app-launcher-embedded .launcher-categories button[title="${name}"], .app-launcher-embedded .launcher-categories button:first-child`));
  }
  report('launcher category switch (click to next frame)', { medianMs: Math.round(percentile(switches, 50)), maxMs: Math.round(Math.max(...switches)) });

  const items = page.locator('.app-launcher-embedded .launcher-item');
  const a = (await items.nth(1).boundingBox())!;
  const b = (await items.nth(6).boundingBox())!;
  const stopFrames = await recordFrames(page);
  await page.mouse.move(a.x + a.width / 2, a.y + 20);
  await page.mouse.down();
  for (let i = 0; i < 120; i += 1) {
    const t = (i % 60) / 60;
    await page.mouse.move(a.x + (b.x - a.x) * t, a.y + 20 + 40 * Math.sin(t * Math.PI));
  }
  await page.keyboard.press('Escape');
  await page.mouse.up();
  const drag = await stopFrames();
  report('launcher drag across the grid', { p50: +percentile(drag.frames, 50).toFixed(1), p95: +percentile(drag.frames, 95).toFixed(1), longTasksOver50: drag.long.filter((d) => d > 50).length });
});
