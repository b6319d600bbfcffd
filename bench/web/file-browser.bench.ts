// The file browser on a 10,000-entry folder: first rows after scan_directory answers (goal ≤ 200 ms),
// sorting and a category filter (≤ 16 ms), DOM rows bounded, scrolling in both views (frame interval
// p95 ≤ 16.7 ms), icon look-ups in flight (≤ 4), and the heap after opening and closing 50 folders
// (within 5 MB of its start).
import { afterAll, beforeAll, test } from 'vitest';
import { surfaceScript } from '../../tests/e2e/lib/surface';
import { clickToFrame, installProbes, paintedAt } from './files-lib';
import { ICON, memorySampler, percentile, recordFrames, report, startBench, type Bench } from './lib';

const KINDS = [['docx', 'document'], ['png', 'image'], ['mp4', 'video'], ['zip', 'archive'], [null, 'folder'], ['bin', 'other']] as const;
const entries = Array.from({ length: 10_000 }, (_, i) => {
  const [extension, kind] = KINDS[i % KINDS.length];
  const name = extension ? `file${i}.${extension}` : `folder${i}`;
  return { name, path: `C:\\Big\\${name}`, extension, kind, shortcutTargetKind: null, shortcutTargetExtension: null, shortcutTargetPath: null, shortcutTargetSize: null, size: i, modifiedAt: 1_760_000_000_000 + i, icon: null };
});
const small = (path: string) => ({ path, files: [{ ...entries[4], path: `${path}\\inner`, name: 'inner' }] });

let bench: Bench;
beforeAll(async () => {
  const settings = { fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop' }, { id: 'custom:big', name: 'Big', kind: 'custom', path: 'C:\\Big' }] };
  const script = surfaceScript(
    {
      scan_directory: { value: { path: 'C:\\Big', files: entries }, delayMs: 300 },
      get_local_file_icon: { value: ICON, delayMs: 10 },
      set_file_browser_watch_paths: { value: null },
    },
    settings,
  );
  // A save answers with the record as loaded (the launcher saves its first-run layout).
  bench = await startBench({ ...script, save_settings: script.load_settings });
  await installProbes(bench.page, 1_000_000);
  await bench.page.addInitScript(() => localStorage.setItem('orvelane-file-browser-location', 'custom:big'));
});
afterAll(() => bench?.stop());

test('a 10,000-entry folder', async () => {
  const { page, shell } = bench;
  await page.goto(shell.windowUrl('main'));
  const painted = await paintedAt(page, '.file-browser-embedded .file-entry');
  const arrived = await page.evaluate(() => (window as unknown as { __bigReplyAt: number }).__bigReplyAt);
  const rows = await page.locator('.file-browser-embedded .file-entry').count();
  report('file browser first rows after the listing', { ms: Math.round(painted - arrived), domRows: rows });

  const sorts: number[] = [];
  for (let i = 0; i < 6; i += 1) sorts.push(await clickToFrame(page, `.file-browser-embedded .file-toolbar .file-tool:nth-of-type(${3 + (i % 3)})`));
  const filters: number[] = [];
  for (let i = 0; i < 6; i += 1) filters.push(await clickToFrame(page, `.file-browser-embedded .file-categories .file-category:nth-child(${i % 2 ? 1 : 4})`));
  report('file browser sort and filter (click to next frame)', { sortMedianMs: Math.round(percentile(sorts, 50)), filterMedianMs: Math.round(percentile(filters, 50)) });

  for (const view of ['grid', 'list']) {
    if (view === 'list') await page.click('.file-browser-embedded .file-tool[aria-label="view"]');
    const body = page.locator('.file-browser-embedded .file-column-body').first();
    const box = (await body.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const stopFrames = await recordFrames(page);
    for (let i = 0; i < 100; i += 1) await page.mouse.wheel(0, 120);
    const { frames, long } = await stopFrames();
    const domRows = await page.locator('.file-browser-embedded .file-entry').count();
    report(`file browser scroll (${view})`, { p50: +percentile(frames, 50).toFixed(1), p95: +percentile(frames, 95).toFixed(1), longTasksOver50: long.filter((d) => d > 50).length, domRows });
  }
  report('file browser icon look-ups in flight', { max: await page.evaluate(() => (window as unknown as { __iconMaxInFlight: number }).__iconMaxInFlight) });

  // 50 folders opened and closed (small listings), then the heap.
  shell.patchScript({ scan_directory: { value: small('C:\\Big\\folder4') } });
  await page.reload();
  await page.waitForSelector('.file-browser-embedded .file-entry');
  const sample = await memorySampler(page);
  const before = await sample();
  for (let i = 0; i < 50; i += 1) {
    shell.patchScript({ scan_directory: [{ value: small(`C:\\Big\\folder${4 + i * 6}`) }] });
    await page.locator('.file-browser-embedded .file-column').first().locator('.file-entry').first().dblclick();
    await page.waitForFunction(() => document.querySelectorAll('.file-browser-embedded .file-column').length === 2);
    await page.click('.file-browser-embedded .file-tool[aria-label="后退"]');
    await page.waitForFunction(() => document.querySelectorAll('.file-browser-embedded .file-column').length === 1);
  }
  const after = await sample();
  report('file browser heap after 50 folders', { beforeMB: +before.heapMB.toFixed(2), afterMB: +after.heapMB.toFixed(2), growthMB: +(after.heapMB - before.heapMB).toFixed(2), nodes: `${before.nodes} → ${after.nodes}` });
});
