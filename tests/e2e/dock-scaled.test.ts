// The real program on a scaled simulated monitor, its dock used through the desktop view as a user
// would: the pointer moved over the view itself (no cursor set behind its back) reaches the dock's
// items at either end of the bar, the dock takes the pointer there, and a press on a running program's
// item brings that program forward instead of falling through to the desktop.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Frame, Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { type WindowRow, isShown, startWinsim, viewFrame, type WinsimRun } from './lib/winsim';

const WS_EX_TRANSPARENT = 0x20;
const RUNNING = '.running-apps [data-dock-entry-id^="dock:running:"]';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(() => stopAll(browser));

interface Scaled {
  session: WinsimRun;
  app: ShellRun;
  view: Page;
  dock: Frame;
  dockHwnd: number;
  programs: { hwnd: number; exe: string }[];
  scale: number;
}

async function rows(session: WinsimRun) {
  return JSON.parse(await session.control('state')) as { windows: WindowRow[]; foreground: number };
}

async function startScaled(scale: string): Promise<Scaled> {
  const session = await startWinsim(['--width', '1920', '--height', '1080', '--scale', scale]);
  session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, dockAutoHide: false, language: 'zh' }));
  const programs: { hwnd: number; exe: string }[] = [];
  for (const [exe, title] of [['alpha.exe', 'Alpha'], ['beta.exe', 'Beta'], ['gamma.exe', 'Gamma']]) {
    const started = JSON.parse(await session.control('program-start', exe, title)) as { hwnd: number };
    programs.push({ hwnd: started.hwnd, exe });
  }
  const app = await startProgram(session);
  await waitFor('the dock window', () => app.info().windows['dock-window'], 30_000);
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url.replace('127.0.0.1', new URL(app.origin).hostname));
  const dock = await waitFor('the dock page in the view', () => viewFrame(view, 'dock-window'), 60_000);
  const dockRow = await waitFor('the dock shown by its page', async () => {
    const r = (await rows(session)).windows.find((w) => w[2] === 'Dock');
    return isShown(r) ? r : undefined;
  }, 60_000);
  await waitFor('three running items', async () => (await dock.locator(RUNNING).count()) === 3, 30_000);
  // The main window put away, as a user does: the desktop lies beneath the dock, and the view hears
  // the pointer wherever no page takes it.
  const main = await connectPage(await waitFor('the main page in the view', () => viewFrame(view, 'main'), 60_000));
  expect(await main.invoke('hide_main_window')).toMatchObject({ ok: true });
  await waitFor('the main window hidden', async () => !isShown((await rows(session)).windows.find((w) => w[2] === '桌面')), 30_000);
  return { session, app, view, dock, dockHwnd: dockRow[0], programs, scale: Number(scale) };
}

// The view draws the dock's frame where the session has the window.
async function settled(s: Scaled) {
  await expect.poll(async () => {
    const box = await s.view.locator(`iframe.webview[data-hwnd="${s.dockHwnd}"]`).boundingBox();
    const rect = (await rows(s.session)).windows.find((w) => w[0] === s.dockHwnd)![7];
    return box !== null && Math.round(box.x) === rect[0] && Math.round(box.y) === rect[1] && Math.round(box.width) === rect[2] - rect[0];
  }, { timeout: 20_000 }).toBe(true);
}

const dockRow = async (s: Scaled) => (await rows(s.session)).windows.find((w) => w[0] === s.dockHwnd)!;
const exStyle = async (s: Scaled) => (await dockRow(s))[4];

// The centre of an item in the view's pixels, which on this screen are the session's physical pixels:
// the frame's place in the view and the item's place in the page magnified by the scale (Playwright's
// own boxes of a magnified frame's elements leave the magnification out).
async function centre(s: Scaled, selector: string) {
  const frame = (await s.view.locator(`iframe.webview[data-hwnd="${s.dockHwnd}"]`).boundingBox())!;
  const inPage = await s.dock.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  return { x: frame.x + inPage.x * s.scale, y: frame.y + inPage.y * s.scale };
}

// From the middle of the screen onto the item, then following it while magnified neighbours move it.
async function hover(s: Scaled, selector: string) {
  const frame = s.view.locator(`iframe.webview[data-hwnd="${s.dockHwnd}"]`);
  await s.view.mouse.move(960, 400);
  // Away from the bar the dock is click-through, and the view lets the pointer through its frame.
  await expect.poll(async () => (await exStyle(s)) & WS_EX_TRANSPARENT, { timeout: 10_000 }).toBe(WS_EX_TRANSPARENT);
  await expect.poll(() => frame.evaluate((f) => getComputedStyle(f).pointerEvents), { timeout: 10_000 }).toBe('none');
  // The item is found on the frame the view draws now, which must be where the window is.
  await settled(s);
  let at = await centre(s, selector);
  await s.view.mouse.move(at.x, at.y, { steps: 12 });
  // Taking the pointer, the dock stops being click-through; the view then hands its frame the pointer.
  await expect.poll(async () => (await exStyle(s)) & WS_EX_TRANSPARENT, { timeout: 10_000 }).toBe(0);
  await expect.poll(() => frame.evaluate((f) => getComputedStyle(f).pointerEvents), { timeout: 10_000 }).not.toBe('none');
  for (let i = 0; i < 20; i++) {
    await s.view.mouse.move(at.x, at.y, { steps: 2 });
    const next = await centre(s, selector);
    if (Math.abs(next.x - at.x) < 1 && Math.abs(next.y - at.y) < 1) break;
    at = next;
  }
  return at;
}

test.each(['1.25', '1.5'])('at %s the dock page reads the monitor scale and takes the pointer at both ends of the bar; a press on an item reaches it', { timeout: 240_000 }, async (scale) => {
  const s = await startScaled(scale);
  try {
    expect(await s.dock.evaluate(() => window.devicePixelRatio)).toBe(Number(scale));
    await settled(s);
    const placed = (await dockRow(s))[7];
    // The first item of the bar and what stands at its right end.
    const rightmost = await s.dock.evaluate(() => {
      const all = [...document.querySelectorAll<HTMLElement>('.dock-panel [data-dock-entry-id], .dock-panel button[aria-label]')];
      const last = all.reduce((a, b) => (b.getBoundingClientRect().right > a.getBoundingClientRect().right ? b : a));
      return last.dataset.dockEntryId ? `[data-dock-entry-id="${last.dataset.dockEntryId}"]` : `button[aria-label="${last.getAttribute('aria-label')}"]`;
    });
    for (const selector of ['[data-dock-entry-id]', rightmost]) await hover(s, selector);

    // Another program in front, then a press on the last running item brings its own program forward.
    const last = await s.dock.locator(`${RUNNING} >> nth=-1`).getAttribute('aria-label');
    const target = s.programs.find((p) => p.exe === `${last}.exe`);
    expect(target, `the item "${last}"`).toBeDefined();
    const other = s.programs.find((p) => p !== target)!;
    await s.session.call({ op: 'SetForegroundWindow', hwnd: other.hwnd });
    await expect.poll(async () => (await rows(s.session)).foreground).toBe(other.hwnd);
    const at = await hover(s, `${RUNNING} >> nth=-1`);
    await s.view.mouse.click(at.x, at.y);
    await expect.poll(async () => (await rows(s.session)).foreground, { timeout: 10_000 }).toBe(target!.hwnd);
    // Sized for the magnified bar from the start, the window kept its size and place through every hover
    // and the bar shrinking back after it.
    expect((await dockRow(s))[7]).toEqual(placed);
  } finally {
    await stopAll(s.view, s.app, s.session);
  }
});
