// The launcher with 2,000 applications: first paint after the list arrives (goal ≤ 300 ms), a category
// switch with its re-layout (≤ 16 ms), building and pruning a 2,000-item layout (≤ 10 ms), a drag
// across the grid (frame interval p95 ≤ 16.7 ms) and the icon fill (no long task over 50 ms).
import { afterAll, beforeAll, test } from 'vitest';
import { surfaceScript } from '../../tests/e2e/lib/surface';
import type { AppEntry } from '../../web/api';
import { buildLayout, serializeLayout } from '../../web/files/launcherLayout';
import { clickToFrame, installProbes, paintedAt } from './files-lib';
import { ICON, percentile, recordFrames, report, startBench, type Bench } from './lib';

const apps: AppEntry[] = Array.from({ length: 2000 }, (_, i) => ({
  name: `App ${String(i).padStart(4, '0')}${i % 7 === 0 ? ' Code' : i % 5 === 0 ? ' Music' : ''}`,
  path: `C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App ${i}.lnk`,
  icon: null,
  targetPath: `C:\\Apps\\App ${i}\\app.exe`,
  searchOnly: false,
}));

let bench: Bench;
beforeAll(async () => {
  bench = await startBench(
    surfaceScript({
      get_installed_apps: { value: apps, delayMs: 1500 },
      get_local_file_icon: { value: ICON, delayMs: 5 },
      save_settings: { value: {} },
      open_or_focus_app: { value: null },
    }),
  );
  await installProbes(bench.page, 200_000);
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
  const paints: number[] = [];
  for (let round = 0; round < 3; round += 1) {
    await page.goto(shell.windowUrl('main'));
    if (round > 0) await page.reload();
    const stopFrames = await recordFrames(page);
    const painted = await paintedAt(page, '.app-launcher-embedded .launcher-item');
    const arrived = await page.evaluate(() => (window as unknown as { __bigReplyAt: number }).__bigReplyAt);
    paints.push(painted - arrived);
    await page.waitForTimeout(4000);
    const { long } = await stopFrames();
    if (round === 0) report('launcher icon fill', { longTasksOver50: long.filter((d) => d > 50).length, longest: Math.round(Math.max(0, ...long)) });
  }
  report('launcher first paint after the list', { medianMs: Math.round(percentile(paints, 50)), all: paints.map(Math.round).join(' ') });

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
