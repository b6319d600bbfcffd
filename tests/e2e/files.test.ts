// A real page on a simulated session reaches the files subsystem through web/api: it lists a folder,
// shows an icon whose pixels are the ones the session holds, copies and pastes files through the
// clipboard, and hears one desktop-files-changed after a burst and file-browser-directories-changed
// with the keys of the folders that changed.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { startShell, waitFor, type ShellRun } from './lib/shell';
import { winsimProgram } from './lib/winsim';
import { webApiBundle } from './lib/web-api';

const run = promisify(execFile);
const DESKTOP = 'C:\\Users\\user\\Desktop';
let root: string;
let shell: ShellRun;
let browser: Browser;
let page: Page;

const host = (windows: string) => join(root, windows[0], ...windows.slice(3).split('\\').filter(Boolean));
const sim = (request: object) =>
  run(winsimProgram(), ['--socket', join(root, 'winsim.sock'), 'call', JSON.stringify(request)]);

type Api = Record<string, (...args: unknown[]) => Promise<unknown>>;
const call = (name: string, ...args: unknown[]) =>
  page.evaluate(
    ({ name, args }) => (globalThis as unknown as { __api: Api }).__api[name](...args),
    { name, args },
  );

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-files-session-'));
  shell = await startShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
  });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(shell.windowUrl('main'));
  await page.evaluate(await webApiBundle());
  await page.evaluate(() => {
    const w = globalThis as unknown as { __api: Api; seen: { desktop: number; browser: unknown[] } };
    w.seen = { desktop: 0, browser: [] };
    void w.__api.onDesktopFilesChanged(() => (w.seen.desktop += 1));
    void w.__api.onFileBrowserDirectoriesChanged((p: unknown) => w.seen.browser.push(p));
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('files through web/api', () => {
  test('a folder is listed newest first with kinds, and its shortcut-free entries carry no targets', async () => {
    mkdirSync(host('C:\\Data\\Photos'), { recursive: true });
    writeFileSync(host('C:\\Data\\report.PDF'), 'pdf');
    const listing = (await call('scanDirectory', 'C:\\Data')) as { path: string; files: Record<string, unknown>[] };
    expect(listing.path).toBe('C:\\Data');
    const byName = Object.fromEntries(listing.files.map((f) => [f.name, f]));
    expect(byName['report.PDF']).toMatchObject({ path: 'C:\\Data\\report.PDF', extension: 'pdf', kind: 'document', size: 3 });
    expect(byName.Photos).toMatchObject({ kind: 'folder', extension: null, shortcutTargetPath: null, icon: null });
    await expect(call('scanDirectory', 'C:\\Data\\report.PDF')).rejects.toThrow('目标路径不是文件夹');
  });

  test('an icon decodes to exactly the pixels the session holds for the file', async () => {
    writeFileSync(host('C:\\Data\\tool.exe'), 'program');
    const side = 40;
    const bgra: number[] = [];
    for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) bgra.push(x * 6, y * 6, 200, 255);
    await sim({
      op: 'sim.set_file_icon',
      key: 'c:\\data\\tool.exe',
      w: side,
      h: side,
      bgra: Buffer.from(bgra).toString('base64'),
      mask: '',
    });
    const url = (await call('getLocalFileIcon', 'C:\\Data\\tool.exe')) as string;
    expect(url.startsWith('data:image/png;base64,')).toBe(true);
    const rgba = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(img, 0, 0);
      return { w: img.width, h: img.height, data: [...ctx.getImageData(0, 0, img.width, img.height).data] };
    }, url);
    expect([rgba.w, rgba.h]).toEqual([side, side]);
    const expected: number[] = [];
    for (let i = 0; i < bgra.length; i += 4) expected.push(bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]);
    expect(rgba.data).toEqual(expected);
    expect(await call('getLocalFileIcon', 'C:\\Data\\none.txt')).toBeNull();
  });

  test("the program's own entry names its executable twice, with its icon or none", async () => {
    const status = (await call('getAppStatus')) as { app_name: string };
    const entry = (await call('getCurrentAppInfo')) as Record<string, unknown>;
    expect(Object.keys(entry)).toEqual(['name', 'path', 'icon', 'targetPath', 'searchOnly']);
    expect(entry).toMatchObject({ name: status.app_name, targetPath: entry.path, searchOnly: false });
    expect(String(entry.path).toLowerCase().endsWith('.exe')).toBe(true);
    expect(entry.icon === null || String(entry.icon).startsWith('data:image/png;base64,')).toBe(true);
  });

  test('files copied to the clipboard are pasted, a name already taken keeps both', async () => {
    writeFileSync(host('C:\\Data\\a.txt'), 'A');
    mkdirSync(host('C:\\Dest'), { recursive: true });
    expect(await call('setFilesClipboard', ['c:/data/A.TXT'], false)).toBeNull();
    expect(await call('pasteFilesToDirectory', 'C:\\Dest')).toEqual(['C:\\Dest\\a.txt']);
    const again = (await call('pasteFilesToDirectory', 'C:\\Dest')) as string[];
    expect(again).toHaveLength(1);
    expect(again[0]).not.toBe('C:\\Dest\\a.txt');
    expect(readFileSync(host(again[0]), 'utf8')).toBe('A');
    await expect(call('setFilesClipboard', [], false)).rejects.toThrow('没有可复制的文件');
    expect(existsSync(host('C:\\Data\\a.txt'))).toBe(true);
  });

  test('a burst on the Desktop is one event; changes of watched folders name their keys', async () => {
    const seen = () =>
      page.evaluate(() => (globalThis as unknown as { seen: { desktop: number; browser: unknown[] } }).seen);
    const before = (await seen()).desktop;
    for (let i = 0; i < 8; i++) {
      writeFileSync(join(host(DESKTOP), `burst-${i}.txt`), String(i));
      await new Promise((r) => setTimeout(r, 20)); // a burst spread over time, not one write
    }
    await waitFor('desktop-files-changed', async () => (await seen()).desktop > before);
    // One more change after the event: the burst's changes all reach the watcher before it, so no event
    // of the burst comes later than this change's own; a round trip on the page's socket then brings in
    // whatever the shell sent before answering.
    writeFileSync(join(host(DESKTOP), 'after-burst.txt'), 'x');
    await waitFor('the later change', async () => (await seen()).desktop > before + 1);
    await call('getAppStatus');
    expect((await seen()).desktop).toBe(before + 2);

    mkdirSync(host('C:\\Other'), { recursive: true });
    expect(await call('setFileBrowserWatchPaths', ['C:\\Data', 'c:/other/', 'C:\\Missing'])).toBeNull();
    // The watcher takes the list in on its own thread: change both folders until one event names both.
    const both = { paths: ['c:\\data', 'c:\\other'] };
    await waitFor(
      'file-browser-directories-changed for both folders',
      async () => {
        const start = (await seen()).browser.length;
        writeFileSync(host('C:\\Other\\x.txt'), String(Date.now()));
        writeFileSync(host('C:\\Data\\y.txt'), String(Date.now()));
        await waitFor('an event', async () => (await seen()).browser.length > start, 3000).catch(() => undefined);
        return (await seen()).browser.slice(start).some((e) => JSON.stringify(e) === JSON.stringify(both));
      },
      30_000,
    );
    expect(await call('setFileBrowserWatchPaths', [])).toBeNull();
  });
});
