// The desktop view of the simulated session shows Explorer's taskbar and the desktop icons, follows
// the session's state, and can be captured as a PNG.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, type Browser } from './lib/browser';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let browser: Browser;
let shots: string;
let pages: Server;
let pagesUrl: string;

// A web-view window's page that puts in its background only after a slow request, as the main page
// does with its wallpaper once its view has loaded.
const LATE_WALLPAPER = `<!doctype html><html><body style="margin:0;height:100vh"><script>
fetch('/slow').then(() => { document.body.style.background = "url('/wall.svg') center / cover"; });
</script></body></html>`;
const WALL = '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#ff00ff"/></svg>';

// A page that reports its layout size from an animation frame, as a page sizing its own window does.
const PROBE = `<!doctype html><html><body style="margin:0"><script>
requestAnimationFrame(() => fetch('/laid-out?' + innerWidth + 'x' + innerHeight));
</script></body></html>`;
let probeLoads = 0;
const laidOut: string[] = [];

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

beforeAll(async () => {
  session = await startWinsim(['--width', '1280', '--height', '720']);
  writeFileSync(join(session.hostPath('C:\\Users\\user\\Desktop'), '季度报告.docx'), 'x');
  writeFileSync(join(session.hostPath('C:\\Users\\Public\\Desktop'), 'Browser.lnk'), 'x');
  browser = await launchBrowser();
  shots = mkdtempSync(join(tmpdir(), 'winsim-shots-'));
  pages = createServer((req, res) => {
    if (req.url === '/slow') setTimeout(() => res.end('ok'), 700); // a page that answers late
    else if (req.url === '/probe') {
      probeLoads++;
      res.writeHead(200, { 'content-type': 'text/html' }).end(PROBE);
    } else if (req.url?.startsWith('/laid-out?')) {
      laidOut.push(req.url.slice('/laid-out?'.length));
      res.end('ok');
    }
    else if (req.url === '/wall.svg') res.writeHead(200, { 'content-type': 'image/svg+xml' }).end(WALL);
    else res.writeHead(200, { 'content-type': 'text/html' }).end(LATE_WALLPAPER);
  });
  await new Promise<void>((resolve) => pages.listen(0, '127.0.0.1', resolve));
  pagesUrl = `http://127.0.0.1:${(pages.address() as AddressInfo).port}/`;
});

afterAll(async () => {
  pages?.close();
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

  // Two programs' notification icons with their pictures: one on the taskbar, one only in the overflow
  // flyout, which the chevron opens.
  const call = async (req: object) => JSON.parse(await session.control('call', JSON.stringify(req)));
  const programs: number[] = [];
  for (const [name, rgb, promoted] of [['chat.exe', 0x2a9d8f, true], ['backup.exe', 0xe76f51, false]] as const) {
    const program = JSON.parse(await session.control('program-start', name, name));
    programs.push(program.hwnd);
    const icon = await call({ op: 'new_icon', design: 'packaged_app', rgb, size: 16, pid: program.pid });
    await call({ op: 'Shell_NotifyIconW', msg: 0, hwnd: program.hwnd, uid: 1, flags: 7, callback: 0x8001, icon, tip: name });
    if (!promoted) await call({ op: 'sim.set_tray_promoted', hwnd: program.hwnd, id: 1, promoted: false });
  }
  const tray = (await rows()).find((w) => w[1] === 'Shell_TrayWnd')![0];
  expect(await call({ op: 'uia.invoke', key: `i:${tray}:chevron` })).toBe(true);
  await expect.poll(() => page.locator('#taskbar img.tray-icon').evaluateAll((is) => is.map((i) => i.getAttribute('title')))).toEqual(['chat.exe']);
  await expect.poll(() => page.locator('#overflow-flyout img.tray-icon').getAttribute('title')).toBe('backup.exe');
  expect(await page.locator('#overflow-flyout').boundingBox()).toMatchObject({ x: 885, y: 632, width: 160, height: 40 });

  // The same picture through the session's own screenshot command, with a web-view window whose page
  // puts its background in late: the capture waits for it.
  const started = JSON.parse(await session.control('program-start', 'viewer.exe', 'Viewer'));
  await session.control('call', JSON.stringify({ op: 'sim.set_page_url', hwnd: started.hwnd, url: pagesUrl }));
  const cli = join(shots, 'cli.png');
  expect(await session.control('screenshot', cli)).toBe('true');
  const png = readFileSync(cli);
  expect(png.subarray(0, 8)).toEqual(PNG);
  expect(png.readUInt32BE(16)).toBe(1280);
  expect(png.readUInt32BE(20)).toBe(720);
  const [bar, icon, viewer, wallpaper, chat, backup] = await pixels(png, [
    [640, 700],
    [48, 34],
    [600, 450],
    [1200, 80],
    [987, 691],
    [900, 647],
  ]);
  expect(Math.max(...bar)).toBeLessThan(70); // the dark taskbar along the bottom
  expect(icon).toEqual([255, 216, 107]); // the first desktop icon's picture
  expect(viewer).toEqual([255, 0, 255]); // the window's page with its late background
  expect(wallpaper[2]).toBeGreaterThan(wallpaper[0] + 60); // the blue wallpaper
  expect(chat).toEqual([0x2a, 0x9d, 0x8f]); // the taskbar icon's picture
  expect(backup).toEqual([0xe7, 0x6f, 0x51]); // the flyout icon's picture
  await session.control('close-window', String(started.hwnd));

  // The Windows key alone opens Start; Win+A opens Quick Settings in its place; Win+A again closes it.
  const keys = (...vks: number[]) =>
    call({ op: 'sim.input', inputs: [...vks.map((vk) => ({ key: { vk } })), ...[...vks].reverse().map((vk) => ({ key: { vk, flags: 2 } }))] });
  await keys(0x5b);
  await expect.poll(() => page.locator('#start-menu .heading').textContent()).toBe('开始');
  await keys(0x5b, 0x41);
  await expect.poll(() => page.locator('#quick-settings .volume').textContent()).toBe('音量 50%');
  expect(await page.locator('#start-menu').count()).toBe(0);
  await keys(0x5b, 0x41);
  await expect.poll(() => page.locator('#quick-settings').count()).toBe(0);
  for (const hwnd of programs) await session.control('close-window', String(hwnd));
}, 200_000); // the capture waits for every page to load, which takes long on a crowded machine

type Row = [number, string, ...unknown[]];
async function rows(): Promise<Row[]> {
  return (JSON.parse(await session.control('state')) as { windows: Row[] }).windows;
}

// The colours (r, g, b) of a PNG at the given points, read through a canvas.
async function pixels(png: Buffer, points: [number, number][]): Promise<number[][]> {
  const page = await browser.context.newPage();
  try {
    return await page.evaluate(
      async ({ data, points }) => {
        const img = new Image();
        img.src = `data:image/png;base64,${data}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        return points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
      },
      { data: png.toString('base64'), points },
    );
  } finally {
    await page.close();
  }
}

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
  const pageUrl = new URL('/state.json', session.url).href;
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

test("a hidden web view's page runs unseen at its window's size and is the same page once shown; a claimed page runs elsewhere only; a pointer burst ends where it stopped", async () => {
  const call = (req: object) => session.control('call', JSON.stringify(req));
  // Every open view runs its own copy of the pages: this one is the only one.
  for (const open of browser.context.pages()) await open.close();
  const started = JSON.parse(await session.control('program-start', 'probe.exe', 'Probe'));
  await call({ op: 'SetWindowPos', hwnd: started.hwnd, flags: 0x97 }); // SWP_HIDEWINDOW, no move, size, order or activation
  await call({ op: 'sim.set_page_url', hwnd: started.hwnd, url: `${pagesUrl}probe` });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(session.url);
  await expect.poll(() => laidOut).toEqual(['800x600']);
  const hidden = page.locator(`iframe.webview-hidden[data-hwnd="${started.hwnd}"]`);
  expect(await hidden.evaluate((f) => [getComputedStyle(f).opacity, getComputedStyle(f).pointerEvents])).toEqual(['0', 'none']);
  expect(await page.locator(`iframe.webview[data-hwnd="${started.hwnd}"]`).count()).toBe(0);

  await call({ op: 'SetWindowPos', hwnd: started.hwnd, flags: 0x57 }); // SWP_SHOWWINDOW
  const frame = page.locator(`iframe.webview[data-hwnd="${started.hwnd}"]`);
  await expect.poll(() => frame.boundingBox()).toMatchObject({ x: 200, y: 150, width: 800, height: 600 });
  expect(await frame.evaluate((f) => getComputedStyle(f).opacity)).toBe('1');
  expect(probeLoads).toBe(1);

  // A test holding the window's page itself claims it: the view draws the place only.
  await call({ op: 'sim.claim_page', hwnd: started.hwnd });
  await expect.poll(() => page.locator(`div.webview.claimed[data-hwnd="${started.hwnd}"]`).boundingBox()).toMatchObject({ x: 200, y: 150, width: 800, height: 600 });
  expect(await page.locator(`iframe[data-hwnd="${started.hwnd}"]`).count()).toBe(0);
  await call({ op: 'sim.claim_page', hwnd: started.hwnd, claimed: false });
  await expect.poll(() => probeLoads).toBe(2);
  await session.control('close-window', String(started.hwnd));

  // Moves closer together than the view forwards them: the session hears where the pointer stopped.
  await page.mouse.move(1050, 80);
  await page.mouse.move(1250, 110, { steps: 6 });
  await expect.poll(async () => JSON.parse(await session.control('state')).cursor).toEqual([1250, 110]);
  await page.close();
});

test("at 150 % a web view's page lays out in logical pixels and is drawn over its window's whole rectangle", async () => {
  const scaled = await startWinsim(['--width', '1920', '--height', '1080', '--scale', '1.5']);
  const view = await browser.context.newPage();
  try {
    const started = JSON.parse(await scaled.control('program-start', 'probe.exe', 'Probe')) as { hwnd: number };
    const rect = (JSON.parse(await scaled.control('state')).windows as unknown[][]).find((w) => w[0] === started.hwnd)![7] as number[];
    const [width, height] = [rect[2] - rect[0], rect[3] - rect[1]];
    laidOut.length = 0;
    await scaled.control('call', JSON.stringify({ op: 'sim.set_page_url', hwnd: started.hwnd, url: `${pagesUrl}probe` }));
    await view.setViewportSize({ width: 1920, height: 1080 });
    await view.goto(scaled.url);
    await expect.poll(() => laidOut).toContain(`${Math.round(width / 1.5)}x${Math.round(height / 1.5)}`);
    const frame = view.locator(`iframe.webview[data-hwnd="${started.hwnd}"]`);
    const drawn = await frame.boundingBox();
    expect([drawn!.x, drawn!.y, Math.round(drawn!.width), Math.round(drawn!.height)]).toEqual([rect[0], rect[1], width, height]);
  } finally {
    await view.close();
    await scaled.stop();
  }
});
