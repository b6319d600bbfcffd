// Browser benchmark of typing in the sticky note's editor (run on demand, not under ctest):
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/web/vitest.config.ts sticky-note
// Each keystroke at the end of the note is timed from its key event to the end of the frame that draws
// it, one key at a time, in a short note and in one of about 198,000 characters (the whole surface,
// the sticky note's card on the grid and the editor open). Goal: a keystroke in the long note costs at
// most a few times (≤ 4) one in the short note.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, test } from 'vitest';
import { percentile, report, startBench, type Bench } from './lib';

const KEYS = Number(process.env.ORVELANE_BENCH_KEYS ?? 60);
const LONG = 198_000;

let bench: Bench;
beforeAll(async () => {
  bench = await startBench();
});
afterAll(async () => {
  await bench?.stop();
});

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// A line of about 60 characters, repeated: mixed scripts and line breaks, as a kept log reads.
function noteOf(length: number): string {
  const line = '今天的会议记录：整理本周工作进度 and the notes of the week, item 42.\n';
  return line.repeat(Math.ceil(length / line.length)).slice(0, length);
}

async function keystrokes(length: number): Promise<number[]> {
  const page = await bench.browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
  await page.goto(bench.shell.windowUrl('main'));
  await page.evaluate((content) => {
    localStorage.clear();
    localStorage.setItem('orvelane_widgets_layout', JSON.stringify([{ id: 'sticky-note', name: 'sticky-note', enabled: true, size: 'large' }]));
    localStorage.setItem('orvelane_sticky_note_default_visible_v1', 'true');
    const updatedAt = new Date().toISOString();
    localStorage.setItem(
      'orvelane_sticky_note_widget',
      JSON.stringify([
        { id: 'kept', title: '记录', content, updatedAt },
        { id: 'other', title: '另一条', content: '明天的三件事', updatedAt },
      ]),
    );
  }, noteOf(length));
  await page.reload();
  await page.locator('[data-widget-identity="sticky-note"]').click();
  const editor = page.locator('.sticky-note-editor-content');
  await editor.waitFor();
  await page.waitForTimeout(800); // the opening animation
  await editor.evaluate((area: HTMLTextAreaElement) => {
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
    const w = window as unknown as { __keys: number[] };
    w.__keys = [];
    // From the key event to the end of the frame after it: the frame's callbacks run, then its
    // rendering, then the task after it.
    area.addEventListener('keydown', (e) => {
      const began = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => w.__keys.push(performance.now() - began), 0));
    });
  });
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 12 === 11 ? 'Space' : 'KeyA');
    await page.waitForFunction((n) => (window as unknown as { __keys: number[] }).__keys.length > n, i);
  }
  const times = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys);
  const typed = await editor.evaluate((area: HTMLTextAreaElement) => area.value.length);
  if (typed !== length + KEYS) throw new Error(`the note holds ${typed} characters, not ${length + KEYS}`);
  await page.close();
  return times;
}

test('sticky note keystroke, short and long', async () => {
  const short = await keystrokes(120);
  const long = await keystrokes(LONG);
  const p50 = (v: number[]) => +percentile(v, 50).toFixed(1);
  const p95 = (v: number[]) => +percentile(v, 95).toFixed(1);
  report('sticky note keystroke', {
    keys: KEYS,
    shortMsP50: p50(short),
    shortMsP95: p95(short),
    longChars: LONG,
    longMsP50: p50(long),
    longMsP95: p95(long),
    ratioP50: +(percentile(long, 50) / percentile(short, 50)).toFixed(2),
    goalRatio: 4,
    load: load(),
  });
});
