// The real program on a simulated session with three programs open: the running-apps list on request
// and by event as programs start, change their titles and end; then the dock page in the desktop view:
// running items with their badge, the taskbar's pin imported, and hovering that shows the native preview
// with its live thumbnail (a click on it brings the window forward; the popup never takes the
// foreground). Screenshots of the desktop view with the dock in place go to <build>/e2e-screenshots.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { answerShowHandshake, connectPage, type PageBridge } from './lib/page-bridge';
import { movePointer, pointAt, type WindowOrigin } from './lib/pointer';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { type WindowRow, isShown, startWinsim, viewFrame, type WinsimRun } from './lib/winsim';

interface RunningWindow { id: string; title: string; active: boolean; minimized: boolean }
interface RunningApp {
  id: string;
  name: string;
  executablePath: string | null;
  icon: string | null;
  active: boolean;
  minimized: boolean;
  notificationBadge: string | null;
  windows: RunningWindow[];
}
interface Started { hwnd: number; pid: number }
const WS_EX_TRANSPARENT = 0x20;

const SCREEN: WindowOrigin = { x: 0, y: 0, scale: 1 };
const NOTES = 'C:\\Apps\\Notes\\notes.exe';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let main: PageBridge;
let view: Page;
let shots = '';
const programs: Record<string, Started> = {};

const call = <T = unknown>(request: object) => session.call<T>(request);
async function sessionState() {
  return JSON.parse(await session.control('state')) as { windows: WindowRow[]; foreground: number };
}
const rowOf = async (hwnd: number) => (await sessionState()).windows.find((w) => w[0] === hwnd);
const rowTitled = async (title: string) => (await sessionState()).windows.find((w) => w[2] === title);
const byPath = (list: RunningApp[], exe: string) => list.find((a) => a.executablePath?.toLowerCase().endsWith(exe));
async function changes(): Promise<RunningApp[][]> {
  return (await main.events()).filter((e) => e.event === 'running-apps-changed').map((e) => e.payload as RunningApp[]);
}
async function start(name: string, title: string): Promise<Started> {
  programs[name] = JSON.parse(await session.control('program-start', name, title)) as Started;
  return programs[name];
}
beforeAll(async () => {
  session = await startWinsim();
  session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, dockAutoHide: false, theme: 'dark', language: 'zh' }));
  session.writeFile(NOTES, 'MZ');
  await session.control('taskbar-pins', `Notes.lnk=${NOTES}`);
  shots = join(buildDir(), 'e2e-screenshots');
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
  app = await startProgram(session);
  // A page of our own stands in for the main surface (it answers the show handshake): the desktop
  // views leave main's page to it.
  await session.claimPage((await waitFor('the main window', () => rowTitled('桌面'), 30_000))[0]);
  const page = await browser.context.newPage();
  await page.goto(app.windowUrl('main'));
  main = await connectPage(page);
  await answerShowHandshake(page);
  await main.listen('running-apps-changed');
  await waitFor('the start-up show of main', async () => isShown(await rowTitled('桌面')), 30_000);
  expect(await main.invoke('hide_main_window')).toMatchObject({ ok: true });
}, 60_000);

afterAll(() => stopAll(browser, app, session));

test('the running applications reach a page on request and by event as programs start, retitle and end', async () => {
  const code = await start('code.exe', 'Code');
  const mail = await start('mail.exe', 'Inbox - Mail');
  await call({ op: 'sim.set_taskbar_button', hwnd: mail.hwnd, help_text: 'mail - 3 条新消息' });
  const paint = await start('paint.exe', 'Untitled - Paint');

  // The taskbar's buttons are read at most once a second: the badge comes with a later list.
  const listed = await waitFor('the badge', async () => {
    const l = (await main.invoke('get_running_apps')).value as RunningApp[];
    return byPath(l, 'mail.exe')?.notificationBadge === '3' ? l : undefined;
  }, 10_000);
  for (const exe of ['code.exe', 'mail.exe', 'paint.exe']) {
    const a = byPath(listed, exe)!;
    expect(a, exe).toBeDefined();
    expect(a.icon).toMatch(/^data:image\/png;base64,/);
    expect(a.windows).toHaveLength(1);
  }
  expect(byPath(listed, 'code.exe')!.notificationBadge).toBeNull();
  expect(byPath(listed, 'paint.exe')).toMatchObject({ active: true, minimized: false });
  expect(byPath(listed, 'code.exe')!.active).toBe(false);

  // The watcher tells of the new programs, then of a title change, then of an end; each change once.
  await waitFor('an event with all three', async () => (await changes()).some((l) => ['code.exe', 'mail.exe', 'paint.exe'].every((e) => byPath(l, e))), 10_000);
  await session.control('title', String(code.hwnd), 'Draft - Code');
  await waitFor('the new title', async () => (await changes()).at(-1)?.some((a) => a.windows.some((w) => w.title === 'Draft - Code')), 10_000);
  await session.control('program-exit', String(paint.pid), '0');
  await waitFor('the end of paint', async () => !byPath((await changes()).at(-1)!, 'paint.exe'), 10_000);
  const seen = await changes();
  for (let i = 1; i < seen.length; i++) expect(JSON.stringify(seen[i])).not.toBe(JSON.stringify(seen[i - 1]));
});

test('the dock in the desktop view: running items, the imported pin, the native preview and its click', { timeout: 180_000 }, async () => {
  // The dock window is created hidden and appears at its page's first placement: the view runs the
  // page of the hidden window, which shows it.
  await waitFor('the dock window', () => app.info().windows['dock-window'], 30_000);
  expect(isShown(await rowTitled('Dock'))).toBe(false);
  view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  // Opened under the pages' own site, so their frames keep first-party storage.
  await view.goto(session.url.replace('127.0.0.1', new URL(app.origin).hostname));
  const dock = await waitFor('the dock page in the view', () => viewFrame(view, 'dock-window'), 30_000);
  const dockHwnd = (await waitFor('the dock shown by its page', async () => {
    const r = await rowTitled('Dock');
    return isShown(r) ? r : undefined;
  }, 30_000))[0];
  const listed = (await main.invoke('get_running_apps')).value as RunningApp[];
  const codeItem = `[data-dock-entry-id="dock:running:${encodeURIComponent(byPath(listed, 'code.exe')!.id)}"]`;
  await dock.locator(codeItem).waitFor({ timeout: 30_000 });
  expect(await dock.locator('[data-dock-entry-id^="dock:running:"][data-notification="true"]').count()).toBe(1);
  await settled(view, dockHwnd);
  writeFileSync(join(shots, 'desktop-dock-dark.png'), await view.screenshot());

  const code = programs['code.exe'].hwnd;
  expect(await dock.locator('.dock-section.tools [data-dock-entry-id^="dock:apps:"][aria-label="Notes"]').count()).toBe(1);
  await start('other.exe', 'Other');
  // Its item shifts the others: point only once it is in the dock.
  await waitFor('the other program in the dock', async () => {
    const other = byPath((await main.invoke('get_running_apps')).value as RunningApp[], 'other.exe');
    return other !== undefined && (await dock.locator(`[data-dock-entry-id="dock:running:${encodeURIComponent(other.id)}"]`).count()) > 0;
  }, 30_000);

  // The new item resizes the dock window: point once the view draws the window where the session has it.
  await settled(view, dockHwnd);
  // Hovering the program's item shows the native popup with its live thumbnail, drawn by the view.
  await pointAt(view, dock, session, SCREEN, codeItem);
  const popup = await waitFor('the preview popup', async () => {
    const r = (await sessionState()).windows.find((w) => w[1] === 'OrvelaneRunningAppPreview');
    return isShown(r) ? r : undefined;
  }, 10_000);
  const thumbs = await waitFor('a thumbnail', async () => {
    const t = await call<{ src: number; dest: number; visible: boolean }[]>({ op: 'sim.thumbnails' });
    return t.length > 0 ? t : undefined;
  });
  expect(thumbs.map((t) => [t.src, t.dest, t.visible])).toEqual([[code, popup[0], true]]);
  await view.locator(`svg.native[data-hwnd="${popup[0]}"]`).waitFor({ timeout: 10_000 });
  await view.locator(`svg.thumbnail[data-source="${code}"]`).waitFor({ timeout: 10_000 });
  writeFileSync(join(shots, 'desktop-dock-preview.png'), await view.screenshot());
  // A click on the thumbnail (session input) brings the window forward; the popup never takes the foreground.
  const [l, t, r] = popup[7];
  await session.control('mouse', String(Math.round((l + r) / 2)), String(t + 120), 'down');
  expect((await sessionState()).foreground).not.toBe(popup[0]);
  await session.control('mouse', String(Math.round((l + r) / 2)), String(t + 120), 'up');
  await waitFor('code in front from its thumbnail', async () => (await sessionState()).foreground === code, 10_000);
  await movePointer(view, session, SCREEN, 960, 300);
  await waitFor('the popup hidden', async () => !isShown(await rowOf(popup[0])), 10_000);

  expect(app.output()).not.toContain('failed to');
});

test('the dock page reloaded in the view after another window\'s page started: its own window still, interactive under the pointer', async () => {
  const dockHwnd = (await rowTitled('Dock'))![0];
  const transparent = async () => ((await rowOf(dockHwnd))![4] & WS_EX_TRANSPARENT) !== 0;
  // The top bar's page starts again from its address (a query of its own makes it a new document), so
  // it is the last page of the view to have started.
  const bar = await waitFor('the top bar page in the view', () => viewFrame(view, 'top-bar'), 30_000);
  const again = new URL((await (await bar.frameElement()).getAttribute('src'))!);
  again.searchParams.set('again', '1');
  await bar.goto(again.href);
  await bar.locator('.top-bar').waitFor({ timeout: 30_000 });
  await movePointer(view, session, SCREEN, 960, 300);
  await waitFor('the dock click-through away from it', transparent, 10_000);

  const dock = (await viewFrame(view, 'dock-window'))!;
  // Marked, so the waits below see only the document the reload loads.
  await dock.evaluate(() => {
    (window as unknown as { beforeReload: boolean }).beforeReload = true;
    location.reload();
  });
  await dock.waitForFunction(() => !(window as unknown as { beforeReload?: boolean }).beforeReload, null, { timeout: 30_000 });
  const item = '[data-dock-entry-id^="dock:running:"]';
  await dock.locator(item).first().waitFor({ timeout: 30_000 });
  await settled(view, dockHwnd);
  await pointAt(view, dock, session, SCREEN, item);
  await waitFor('the dock interactive under the pointer', async () => !(await transparent()), 10_000);
  await movePointer(view, session, SCREEN, 960, 300);
  await waitFor('the dock click-through again', transparent, 10_000);
});

// The view drew the dock's frame where the session has the window (which grows with its items).
async function settled(view: Page, hwnd: number) {
  await expect.poll(async () => {
    const box = await view.locator(`iframe.webview[data-hwnd="${hwnd}"]`).boundingBox();
    const rect = (await rowOf(hwnd))![7];
    return box !== null && box.x === rect[0] && box.y === rect[1] && box.width === rect[2] - rect[0];
  }, { timeout: 10_000 }).toBe(true);
}
