// The desktop view of the simulated session shows Explorer's taskbar and the desktop icons, follows
// the session's state, and can be captured as a PNG.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, type Browser } from './lib/browser';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let browser: Browser;
let shots: string;

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

beforeAll(async () => {
  session = await startWinsim(['--width', '1280', '--height', '720']);
  writeFileSync(join(session.hostPath('C:\\Users\\user\\Desktop'), '季度报告.docx'), 'x');
  writeFileSync(join(session.hostPath('C:\\Users\\Public\\Desktop'), 'Browser.lnk'), 'x');
  browser = await launchBrowser();
  shots = mkdtempSync(join(tmpdir(), 'winsim-shots-'));
});

afterAll(async () => {
  await browser?.close();
  await session?.stop();
  if (shots) rmSync(shots, { recursive: true, force: true });
});

test('the desktop view shows the taskbar and the desktop icons, and a screenshot captures them', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(session.url);
  const taskbar = page.locator('#taskbar');
  await expect.poll(() => taskbar.isVisible()).toBe(true);
  await expect
    .poll(() => taskbar.boundingBox())
    .toMatchObject({ x: 0, y: 720 - 48, width: 1280, height: 48 });
  const icons = page.locator('.desktop-icon');
  await expect.poll(() => icons.allTextContents()).toEqual(['Browser.lnk', '季度报告.docx']);

  const shot = join(shots, 'page.png');
  await page.screenshot({ path: shot });
  expect(readFileSync(shot).subarray(0, 8)).toEqual(PNG);

  // The same picture through the session's own screenshot command.
  const cli = join(shots, 'cli.png');
  expect(await session.control('screenshot', cli)).toBe('true');
  const png = readFileSync(cli);
  expect(png.subarray(0, 8)).toEqual(PNG);
  expect(png.readUInt32BE(16)).toBe(1280);
  expect(png.readUInt32BE(20)).toBe(720);
  // A blank (single-colour) capture compresses to a few kilobytes; the drawn desktop does not.
  expect(png.length).toBeGreaterThan(20_000);
});

test('hidden desktop icons, a program window and the taskbar edge follow the session state; clicks move the cursor, also through a click-through view', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(session.url);
  const state = JSON.parse(await session.control('state'));
  const defview: number = state.windows.find((w: unknown[]) => w[1] === 'SHELLDLL_DefView')[0];
  await session.control('call', JSON.stringify({ op: 'PostMessageW', hwnd: defview, msg: 0x111, w: 0x7402, l: 0 }));
  await expect.poll(() => page.locator('.desktop-icon').count()).toBe(0);
  const started = JSON.parse(await session.control('program-start', 'notepad.exe', '笔记 - 记事本'));
  await expect.poll(() => page.locator('.frame .caption').allTextContents()).toContain('笔记 - 记事本');
  // A web-view window is drawn as an iframe of its page at the window's rectangle.
  const pageUrl = `${session.url}state.json`;
  await session.control('call', JSON.stringify({ op: 'sim.set_page_url', hwnd: started.hwnd, url: pageUrl }));
  const frame = page.locator(`iframe.webview[data-hwnd="${started.hwnd}"]`);
  await expect.poll(() => frame.getAttribute('src')).toBe(pageUrl);
  await expect.poll(() => frame.boundingBox()).toMatchObject({ x: 200, y: 150, width: 800, height: 600 });
  await page.mouse.click(1100, 100); // outside the iframe, which takes its own pointer input
  await expect
    .poll(async () => JSON.parse(await session.control('state')).cursor)
    .toEqual([1100, 100]);
  // A click-through web view (WS_EX_LAYERED | WS_EX_TRANSPARENT) lets the pointer reach the screen beneath.
  const call = (req: object) => session.control('call', JSON.stringify(req));
  await call({ op: 'SetWindowLongPtrW', hwnd: started.hwnd, index: -20, value: 0x80020 });
  await expect.poll(() => frame.evaluate((f) => getComputedStyle(f).pointerEvents)).toBe('none');
  await page.mouse.click(500, 400);
  await expect
    .poll(async () => JSON.parse(await session.control('state')).cursor)
    .toEqual([500, 400]);
  // A taskbar moved to the left edge stands upright there.
  await call({ op: 'sim.set_taskbar_edge', edge: 0 });
  await expect
    .poll(() => page.locator('#taskbar').boundingBox())
    .toMatchObject({ x: 0, y: 0, width: 62, height: 720 });
  await session.control('close-window', String(started.hwnd));
  await expect.poll(() => page.locator('.frame').count()).toBe(0);
});
