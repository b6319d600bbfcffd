// The file browser's watch list through the bridge of the real program, as a hostile page would use
// it: a window without the file browser is refused, a list past the bound changes nothing, and the
// longest list allowed costs the program no thread per folder (one reader serves every folder).
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

const BOUND = 256;
const folder = (i: number) => `C:\\Watched\\f${String(i).padStart(3, '0')}`;

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;

async function pageOf(label: string): Promise<PageBridge> {
  const page = await browser.context.newPage();
  await page.goto(app.quietUrl(label));
  return connectPage(page);
}
const threads = () => readdirSync(`/proc/${app.proc.pid}/task`).length;
const descriptors = () => readdirSync(`/proc/${app.proc.pid}/fd`).length;

beforeAll(async () => {
  session = await startWinsim();
  for (let i = 0; i <= BOUND; i++) mkdirSync(session.hostPath(folder(i)), { recursive: true });
  browser = await launchBrowser();
  app = await startProgram(session);
  await waitFor('the main window', () => app.info().windows.main, 30_000);
}, 60_000);

afterAll(() => stopAll(browser, app, session));

test('only the file browser\'s window may set the watch list, and never past its bound', async () => {
  const dock = await pageOf('dock-window');
  const refused = await dock.invoke('set_file_browser_watch_paths', { paths: [folder(0), folder(1)] });
  expect(refused).toMatchObject({ ok: false, value: 'only the file browser\'s window watches folders: dock-window' });

  const main = await pageOf('main');
  const all = Array.from({ length: BOUND + 1 }, (_, i) => folder(i));
  expect(await main.invoke('set_file_browser_watch_paths', { paths: all })).toMatchObject({
    ok: false,
    value: `too many folders to watch: ${BOUND + 1} (at most ${BOUND})`,
  });
});

test('the longest list allowed is watched by one reader: a change in its last folder arrives, and the program holds no thread per folder', async () => {
  const main = await pageOf('main');
  await main.listen('file-browser-directories-changed');
  // The program at rest first: its start-up threads come and go.
  let before = 0;
  await waitFor('the program to settle', async () => {
    const now = threads();
    await new Promise((r) => setTimeout(r, 500)); // settled: the same count over half a second
    before = threads();
    return now === before;
  }, 30_000);
  const fdsBefore = descriptors();
  const paths = Array.from({ length: BOUND }, (_, i) => folder(i));
  expect(await main.invoke('set_file_browser_watch_paths', { paths })).toMatchObject({ ok: true });

  const last = folder(BOUND - 1);
  const key = last.toLowerCase();
  // The watches are armed once the watcher's thread took the request; a new file in the last folder
  // then names it once changes have been quiet for a moment.
  let written = 0;
  await waitFor('the change in the last folder', async () => {
    if (Date.now() - written > 2_000) {
      writeFileSync(join(session.hostPath(last), `n${Date.now()}.txt`), 'x');
      written = Date.now();
    }
    const seen = (await main.events()).filter((e) => e.event === 'file-browser-directories-changed');
    return seen.some((e) => (e.payload as { paths: string[] }).paths.includes(key));
  }, 20_000);
  expect(threads() - before).toBeLessThan(16);
  // The folder's handle and its change queue; no third descriptor per folder.
  expect(descriptors() - fdsBefore).toBeLessThan(2 * BOUND + 32);

  expect(await main.invoke('set_file_browser_watch_paths', { paths: [] })).toMatchObject({ ok: true });
  await waitFor('the handles given back', () => descriptors() - fdsBefore < 32, 20_000);
});
