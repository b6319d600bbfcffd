// First paint of the main view from the embedded bundle: first contentful paint (goal ≤ 300 ms after
// navigation), the panel and frames drawn (goal ≤ 500 ms), and no widget, launcher or dialog module
// fetched before the page shows.
import { afterAll, beforeAll, test } from 'vitest';
import { percentile, report, startBench, type Bench } from './lib';

let bench: Bench;
beforeAll(async () => {
  bench = await startBench();
});
afterAll(() => bench?.stop());

test('first paint', async () => {
  const { page, shell } = bench;
  await page.goto(shell.windowUrl('main'));
  const fcp: number[] = [];
  const framesDrawn: number[] = [];
  let early: string[] = [];
  for (let run = 0; run < 10; run++) {
    await page.addInitScript(() => {
      const w = window as unknown as { __framesAt?: number };
      new MutationObserver(() => {
        if (w.__framesAt === undefined && document.querySelectorAll('.desktop-widget-frame').length > 0) {
          requestAnimationFrame(() => (w.__framesAt = performance.now()));
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await page.reload();
    await page.waitForFunction(() => (window as unknown as { __framesAt?: number }).__framesAt !== undefined);
    const m = await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1;
      const frames = (window as unknown as { __framesAt: number }).__framesAt;
      const before = performance
        .getEntriesByType('resource')
        .filter((r) => r.startTime <= frames)
        .map((r) => r.name.split('/').pop() ?? '');
      return { paint, frames, before };
    });
    fcp.push(m.paint);
    framesDrawn.push(m.frames);
    // The grid is the surface's own (its chunk is shared with the dialog); widget modules are not.
    early = m.before.filter((n) => /Widget(?!Grid-)|Settings|Launcher|FileBrowser|BottomDock|Search/i.test(n));
  }
  report('first paint', {
    fcpMedianMs: Math.round(percentile(fcp, 50)),
    fcpP90Ms: Math.round(percentile(fcp, 90)),
    framesMedianMs: Math.round(percentile(framesDrawn, 50)),
    framesP90Ms: Math.round(percentile(framesDrawn, 90)),
    lateModulesFetchedEarly: early.join(',') || 'none',
  });
});
