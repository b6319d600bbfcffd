// A 2 s drag of a medium widget across seven widgets: frame intervals (goal p95 ≤ 16.7 ms) and long
// tasks (goal none over 50 ms), alone and while the icons of 1,000 desktop entries fill in.
import { afterAll, beforeAll, test } from 'vitest';
import { surfaceScript } from '../../tests/e2e/lib/surface';
import { desktopEntries, ICON, percentile, recordFrames, report, startBench, type Bench } from './lib';

let bench: Bench;
beforeAll(async () => {
  bench = await startBench(
    surfaceScript({
      scan_desktop_files: { value: desktopEntries(1000) },
      get_local_file_icon: { value: ICON, delayMs: 5 },
    }),
  );
});
afterAll(() => bench?.stop());

async function dragOnce(withIcons: boolean) {
  const { page, shell } = bench;
  await page.goto(shell.windowUrl('main'));
  await page.evaluate(() => {
    localStorage.clear();
    const todo = { id: 'todo', name: '待办 / Todo', size: 'small', enabled: true };
    localStorage.setItem('orvelane_sticky_note_default_visible_v1', 'true');
    localStorage.setItem(
      'orvelane_widgets_layout',
      JSON.stringify([
        { id: 'clock', name: 'c', size: 'medium', enabled: true },
        { id: 'weather', name: 'w', size: 'small', enabled: true },
        { id: 'calendar', name: 'k', size: 'small', enabled: true },
        { id: 'countdown', name: 'd', size: 'medium', enabled: true },
        todo,
        { id: 'hot-trends', name: 'h', size: 'medium', enabled: true },
        { id: 'sticky-note', name: 's', size: 'small', enabled: true },
      ]),
    );
  });
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('.desktop-widget-frame').length === 7);
  if (!withIcons) await page.waitForTimeout(5000);
  const stop = await recordFrames(page);
  const box = (await page.locator('[data-widget-identity="clock"]').boundingBox())!;
  const start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const began = Date.now();
  let step = 0;
  while (Date.now() - began < 2000) {
    step += 1;
    const t = (Date.now() - began) / 2000;
    await page.mouse.move(start.x + Math.sin(t * Math.PI * 2) * 60, start.y + t * 520);
  }
  await page.mouse.up();
  const m = await stop();
  return { ...m, moves: step };
}

test('drag', async () => {
  for (const withIcons of [false, true]) {
    const m = await dragOnce(withIcons);
    report(withIcons ? 'drag while 1,000 icons fill in' : 'drag', {
      frames: m.frames.length,
      pointerMoves: m.moves,
      p50Ms: Number(percentile(m.frames, 50).toFixed(1)),
      p95Ms: Number(percentile(m.frames, 95).toFixed(1)),
      longTasksOver50Ms: m.long.filter((d) => d > 50).length,
      longestTaskMs: Math.round(Math.max(0, ...m.long)),
    });
  }
});
