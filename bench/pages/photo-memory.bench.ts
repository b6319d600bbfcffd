// The real program on `winsim serve`, its desktop view in Chromium: what six 40-megapixel photos on the
// Desktop cost the browser's renderers, beside the same view with an empty Desktop (the comparison), as
// proportional set size (PSS) summed over the renderer processes, with the width the grid's pictures
// were decoded at. Goal: at most 150 MB more than the empty Desktop.
//   ORVELANE_BUILD_DIR=build npx vitest run --config bench/pages/vitest.config.ts photo-memory
import { afterAll, beforeAll, test } from 'vitest';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import type { Frame, Page } from 'playwright-core';
import { launchBrowser, type Browser } from '../../tests/e2e/lib/browser';
import { waitFor, type ShellRun } from '../../tests/e2e/lib/shell';
import { APP_DATA, openDesktopView, startProgram, stopAll } from '../../tests/e2e/lib/program';
import { startWinsim, type WinsimRun } from '../../tests/e2e/lib/winsim';

const PHOTOS = 6;
const WIDTH = 8000;
const HEIGHT = 5000;
const GOAL_MB = 150;
const DESKTOP = 'C:\\Users\\user\\Desktop';
// Long enough for the renderers to let go of what a load left behind.
const SETTLE_MS = Number(process.env.ORVELANE_BENCH_SETTLE_MS ?? 8000);

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let view: Page;
let main: Frame;

const processes = () =>
  readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return { pid: Number(pid), parent, cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8') };
      } catch {
        return null;
      }
    })
    .filter((p) => p !== null);

// PSS of this browser's renderers, in MB: the processes below the one started with its profile.
function renderersMb(profileHint: string): { mb: number; count: number } {
  const all = processes();
  const root = all.find((p) => p.cmdline.includes(profileHint) && !p.cmdline.includes('--type='));
  if (!root) throw new Error('the browser process was not found');
  const below = new Set([root.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (!below.has(p.pid) && below.has(p.parent)) grew = below.add(p.pid) !== null;
  }
  let kb = 0;
  let count = 0;
  for (const p of all) {
    if (!below.has(p.pid) || !p.cmdline.includes('--type=renderer')) continue;
    const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
    kb += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    count += 1;
  }
  return { mb: kb / 1024, count };
}

// One photo, made by a browser of its own so that none of its memory is counted; what counts is its
// decoded size (8000 x 5000 x 4 bytes), not its file's.
async function makePhoto(): Promise<Buffer> {
  const maker = await launchBrowser();
  try {
    const page = await maker.context.newPage();
    const base64 = await page.evaluate(
      async ({ width, height }) => {
        const canvas = new OffscreenCanvas(width, height);
        const g = canvas.getContext('2d')!;
        const sky = g.createLinearGradient(0, 0, width, height);
        sky.addColorStop(0, '#3a6ea5');
        sky.addColorStop(0.5, '#e8c07d');
        sky.addColorStop(1, '#2d4a22');
        g.fillStyle = sky;
        g.fillRect(0, 0, width, height);
        for (let i = 0; i < 20000; i += 1) {
          g.fillStyle = `hsla(${(i * 37) % 360}, 60%, 50%, 0.35)`;
          g.fillRect((i * 7919) % width, (i * 104729) % height, 3 + (i % 40), 3 + (i % 23));
        }
        const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.92 });
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      },
      { width: WIDTH, height: HEIGHT },
    );
    return Buffer.from(base64, 'base64');
  } finally {
    await maker.close();
  }
}

const pictureWidths = () =>
  main.$$eval('.file-browser-embedded .file-entry-icon img', (imgs) =>
    (imgs as HTMLImageElement[]).filter((img) => img.complete && img.naturalWidth > 0 && !img.src.includes('data:')).map((img) => img.naturalWidth),
  );

beforeAll(async () => {
  session = await startWinsim();
  session.writeFile(
    `${APP_DATA}\\settings.json`,
    JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96 }),
  );
  browser = await launchBrowser();
  app = await startProgram(session);
  ({ view, main } = await openDesktopView(browser, session));
  await main.waitForSelector('.file-browser-embedded', { timeout: 60_000 });
}, 180_000);

afterAll(() => stopAll(browser, app, session));

test('six 40-megapixel photos on the Desktop against an empty Desktop', async () => {
  const photo = await makePhoto();
  const hint = `--user-data-dir=${browser.profile}`;
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const empty = renderersMb(hint);
  console.log(`empty Desktop: renderers ${empty.mb.toFixed(1)} MB PSS in ${empty.count} processes`);

  for (let i = 1; i <= PHOTOS; i += 1) writeFileSync(session.hostPath(`${DESKTOP}\\photo-${i}.jpg`), photo);
  await waitFor('the photos in the grid', async () => (await pictureWidths()).length >= PHOTOS, 120_000);
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const photos = renderersMb(hint);
  const widths = await pictureWidths();
  const more = photos.mb - empty.mb;
  console.log(
    `${PHOTOS} photos of ${WIDTH}x${HEIGHT} (${(photo.length / 1e6).toFixed(1)} MB each): renderers ${photos.mb.toFixed(1)} MB PSS, ` +
      `${more.toFixed(1)} MB more than the empty Desktop (goal at most ${GOAL_MB} MB: ${more <= GOAL_MB ? 'met' : 'missed'}); ` +
      `pictures decoded at widths ${widths.join(', ')}`,
  );
  console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')} on ${availableParallelism()} cores`);
});
