// An hour of compressed activity (desktop-change events with 500 entries, icon fills, settings-updated,
// show handshakes): the heap after GC (goal within 5 MB of its start), DOM nodes and listeners stable.
import { afterAll, beforeAll, test } from 'vitest';
import { surfaceScript, SETTINGS } from '../../tests/e2e/lib/surface';
import { desktopEntries, ICON, memorySampler, report, startBench, type Bench } from './lib';

let bench: Bench;
beforeAll(async () => {
  const lists = Array.from({ length: 4 }, (_, k) => ({ value: desktopEntries(500).map((e, i) => ({ ...e, path: `${e.path}.${(i + k) % 700}` })) }));
  bench = await startBench(surfaceScript({ scan_desktop_files: lists, get_local_file_icon: { value: ICON } }));
});
afterAll(() => bench?.stop());

test('memory', async () => {
  const { page, shell } = bench;
  await page.goto(shell.windowUrl('main'));
  await page.waitForFunction(() => document.querySelectorAll('.desktop-widget-frame').length > 0);
  await page.waitForTimeout(3000);
  const sample = await memorySampler(page);
  const start = await sample();
  const rounds = Number(process.env.ORVELANE_BENCH_ROUNDS ?? 360); // one round stands for ten seconds
  for (let i = 0; i < rounds; i++) {
    await shell.emit('desktop-files-changed', null, 'main');
    await shell.emit('settings-updated', { ...SETTINGS, opacity: 0.9 + (i % 5) / 100 });
    await shell.emit('main-window-show-animation-prepare-requested', i + 1, 'main');
    if (i % 30 === 0) await page.waitForTimeout(400);
  }
  await page.waitForTimeout(3000);
  const end = await sample();
  report('memory', {
    rounds,
    heapStartMB: Number(start.heapMB.toFixed(2)),
    heapEndMB: Number(end.heapMB.toFixed(2)),
    heapGrowthMB: Number((end.heapMB - start.heapMB).toFixed(2)),
    nodesStart: start.nodes,
    nodesEnd: end.nodes,
    listenersStart: start.listeners,
    listenersEnd: end.listeners,
  });
});
