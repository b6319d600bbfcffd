// The real program on a simulated session: the floating ball at its default place, a click on its page
// that brings `main` back through the show handshake, a drag that snaps to the left edge and is saved,
// the hiding behind a full-screen program, its menu, the desktop double click and the double middle
// click; and a picture of the desktop view with the ball in place.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram } from './lib/program';
import { type WindowRow, isShown, startWinsim, type WinsimRun } from './lib/winsim';
import { answerShowHandshake, connectPage, type PageBridge } from './lib/page-bridge';


let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let main: PageBridge;
let ball: Page;
let data = '';
let shots = '';

const rows = () => session.windows();
async function row(title: string): Promise<WindowRow | undefined> {
  return (await rows()).find((w) => w[2] === title);
}
const mainShown = async () => isShown(await row('桌面'));
const ballRow = () => row('悬浮球');
const call = <T = unknown>(request: object) => session.call<T>(request);
// Several inputs at one instant, so a double press cannot be pulled apart by a slow machine.
async function inputs(...list: object[]) {
  await call({ op: 'sim.input', inputs: list });
}
const MOVE = 0x8001;  // MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE
const click = (x: number, y: number, down: number, up: number) => ({ mouse: { x, y, flags: MOVE | down | up } });
async function events(): Promise<string[]> {
  return (await main.events()).map((e) => e.event);
}
async function hideMain() {
  expect(await main.invoke('hide_main_window')).toMatchObject({ ok: true });
  expect(await mainShown()).toBe(false);
}

beforeAll(async () => {
  session = await startWinsim();
  writeFileSync(join(session.hostPath('C:\\Users\\user\\Desktop'), 'a.txt'), 'a');
  data = session.hostPath(APP_DATA);
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'floating_ball.json'), JSON.stringify({ enabled: true, position: null }));
  shots = mkdtempSync(join(tmpdir(), 'ball-shots-'));
  browser = await launchBrowser();
  app = await startProgram(session);
  // A page of our own in `main` answers the show handshake as the desktop page does; the desktop views
  // leave main's page to it.
  await session.claimPage((await waitFor('the main window', () => row('桌面'), 30_000))[0]);
  const page = await browser.context.newPage();
  await page.goto(app.windowUrl('main'));
  main = await connectPage(page);
  for (const e of ['main-window-show-animation-prepare-requested', 'main-window-show-animation-requested',
    'floating-ball-clicked', 'floating-ball-open-settings', 'global-hotkey-focus-requested']) {
    await main.listen(e);
  }
  await answerShowHandshake(page);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
  if (shots) rmSync(shots, { recursive: true, force: true });
});

test('the ball stands right, two thirds down; a click brings main back; a drag near the left edge snaps and is saved', async () => {
  const placed = await waitFor('the ball shown', async () => (isShown(await ballRow()) ? ballRow() : undefined), 30_000);
  // 1920 − 18 − 64 across, (2 × (1080 − 64)) / 3 down.
  expect(placed![7]).toEqual([1838, 677, 1902, 741]);
  expect(placed![4] & 0x80000).toBe(0x80000);  // WS_EX_LAYERED

  await waitFor('the start-up show of main', mainShown, 20_000);
  await hideMain();
  ball = await browser.context.newPage();
  await ball.setViewportSize({ width: 64, height: 64 });
  await ball.goto(app.windowUrl('floating-ball'));
  const button = ball.getByRole('button', { name: 'Orvelane floating assistant' });
  await expect.poll(() => button.isVisible()).toBe(true);
  await session.control('mouse', '1870', '709');
  await button.click();
  await waitFor('main shown by the click', mainShown, 10_000);
  await expect.poll(events).toEqual(expect.arrayContaining([
    'main-window-show-animation-prepare-requested', 'main-window-show-animation-requested', 'floating-ball-clicked',
  ]));

  // The page drags with the session's cursor; 100 px from the left edge on release, within the 144 px.
  await ball.mouse.move(32, 32);
  await ball.mouse.down();
  await session.control('mouse', String(1870 - 1738), '709');
  await waitFor('the ball following the cursor', async () => (await ballRow())?.[7][0] === 100, 10_000);
  await ball.mouse.up();
  await waitFor('the snap to the left edge', async () => (await ballRow())?.[7][0] === 0, 10_000);
  const moves = (await call({ op: 'sim.window_moves', hwnd: (await ballRow())![0] })) as number[][];
  expect(moves.slice(-9).map((m) => m[0])).toEqual([70, 47, 30, 17, 9, 4, 1, 0, 0]);
  await waitFor('the saved place', () => {
    const saved = JSON.parse(readFileSync(join(data, 'floating_ball.json'), 'utf8'));
    return saved.position?.x === 0 && saved.position?.y === 677 && saved.enabled === true;
  });
});

test('a full-screen program hides the ball and its exit shows it; "打开设置" opens the settings', async () => {
  const started = JSON.parse(await session.control('program-start', 'game.exe', 'Game')) as { hwnd: number; pid: number };
  await session.control('fullscreen', String(started.hwnd));
  await waitFor('the ball hidden', async () => !isShown(await ballRow()), 10_000);
  await session.control('program-exit', String(started.pid), '0');
  await waitFor('the ball back', async () => isShown(await ballRow()), 10_000);

  await hideMain();
  await ball.getByRole('button').click({ button: 'right' });
  await waitFor('the ball menu', async () => (await session.control('menu').catch(() => '')).includes('隐藏悬浮球'), 10_000);
  expect(await session.control('menu')).toContain('打开设置');
  await session.control('menu-choose', '打开设置');
  await waitFor('main shown for the settings', mainShown, 10_000);
  await expect.poll(events).toContain('floating-ball-open-settings');
});

test('a double click on empty desktop hides the icons and another shows them; a double middle click toggles main', async () => {
  await hideMain();
  const listView = async () => (await rows()).find((w) => w[1] === 'SysListView32');
  expect(isShown(await listView())).toBe(true);
  const left = (x: number, y: number) => click(x, y, 0x2, 0x4);
  await inputs(left(1000, 400), left(1000, 400));
  await waitFor('the icons hidden', async () => !isShown(await listView()), 10_000);
  await waitFor('the setting saved', () => {
    try {
      return JSON.parse(readFileSync(join(data, 'settings.json'), 'utf8')).autoHideDesktopIcons === true;
    } catch {
      return false;  // not written yet
    }
  });
  await inputs(left(1000, 400), left(1000, 400));
  await waitFor('the icons back', async () => isShown(await listView()), 10_000);

  const middle = (x: number, y: number) => click(x, y, 0x20, 0x40);
  await inputs(middle(1000, 400), middle(1000, 400));
  await waitFor('main shown by the hotkey', mainShown, 10_000);
  await expect.poll(events).toContain('global-hotkey-focus-requested');
  await inputs(middle(1000, 400), middle(1000, 400));
  await waitFor('main hidden by the hotkey', async () => !(await mainShown()), 10_000);
  expect(app.output()).not.toContain('failed to');
});

test('the desktop view draws the ball in its place', async () => {
  const hwnd = (await ballRow())![0];
  await call({ op: 'sim.set_page_url', hwnd, url: app.windowUrl('floating-ball') });
  // The view's frame is the ball's one page from here.
  await ball.close();
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url);
  const frame = view.locator(`iframe.webview[data-hwnd="${hwnd}"]`);
  await expect.poll(() => frame.boundingBox()).toMatchObject({ x: 0, y: 677, width: 64, height: 64 });
  const shot = join(shots, 'desktop.png');
  expect(await session.control('screenshot', shot)).toBe('true');
  expect(readFileSync(shot).subarray(1, 4).toString()).toBe('PNG');
});
