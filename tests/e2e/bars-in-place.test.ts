// The real program with its bars' pages on sessions laid out as users have them: the dock on the top
// edge below the top bar (after its page sizes it again, a snap and an Explorer restart), the top bar
// beside the user's own taskbar on the top or the left, the main window inside the work area at scale
// 1.5, a notification icon whose program ended, and a packaged application started from its pin.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { waitFor } from './lib/shell';
import { connectPage } from './lib/page-bridge';
import { APP_DATA } from './lib/program';
import { isShown, type WindowRow, type WinsimRun } from './lib/winsim';
import { DesktopRuns } from './lib/desktop-look';

const runs = new DesktopRuns();
beforeAll(() => runs.open());
afterAll(() => runs.close());

interface State {
  windows: WindowRow[];
  monitors: { rect: number[]; work: number[]; primary: boolean }[];
  appbars: number;
}
const state = async (s: WinsimRun) => JSON.parse(await s.control('state')) as State;
const work = async (s: WinsimRun) => (await state(s)).monitors.find((m) => m.primary)!.work;
const titled = async (s: WinsimRun, title: string) => (await state(s)).windows.find((w) => w[2] === title && isShown(w));
// A whole settings file (its required keys too), as the settings dialog saved it.
const settings = (s: WinsimRun, extra: object) =>
  s.writeFile(
    `${APP_DATA}\\settings.json`,
    JSON.stringify({ autoHideDesktopIcons: false, defaultSearchEngine: 'https://www.bing.com/search?q=', dockAutoHide: false, opacity: 0.96, theme: 'dark', language: 'zh', ...extra }),
  );

// Both strips held with the dock on the top edge: the top bar across the top, the dock right below
// it and inside its own strip, where the work area starts.
async function dockBelowTopBar(s: WinsimRun, why: string) {
  let seen = '';
  return waitFor(`the dock below the top bar (${why})`, async () => {
    const st = await state(s);
    const bar = st.windows.find((w) => w[2] === '顶部栏' && isShown(w));
    const dock = st.windows.find((w) => w[2] === 'Dock' && isShown(w));
    const area = st.monitors.find((m) => m.primary)!.work;
    const now = JSON.stringify({ bar: bar?.[7], dock: dock?.[7], area, strips: st.appbars });
    if (now !== seen) console.info(`[bars] ${why}: ${(seen = now)}`);
    if (!bar || !dock || st.appbars !== 2) return undefined;
    const ok = bar[7][1] === 0 && bar[7][3] === 30 && dock[7][1] === 30 && area[1] > 30 && area[1] <= dock[7][3];
    return ok ? { dock: dock[7], work: area } : undefined;
  }, 30_000);
}

test('a dock on the top edge stands below the top bar, inside its strip, on every path that places it', async () => {
  const s = await runs.session();
  settings(s, { dockPosition: 'top' });
  const { pages } = await runs.startWithBars(s, ['top-bar', 'dock-window']);
  const first = await dockBelowTopBar(s, 'its first placement');

  // The page sizes the window again (an application opened) and snaps it: it stays in its strip.
  const dock = await connectPage(pages[1]);
  const [l, t, r, b] = first.dock;
  expect(await dock.invoke('resize_dock_window', { width: r - l + 40, height: b - t, edge: 'top', autoHidden: false })).toMatchObject({ ok: true });
  await dockBelowTopBar(s, 'sized again');
  expect(await dock.invoke('snap_dock_window_to_edge', { edge: 'top' })).toMatchObject({ ok: true });
  await dockBelowTopBar(s, 'snapped');

  await s.control('explorer-restart');
  const again = await dockBelowTopBar(s, 'after an Explorer restart');
  expect(again.work).toEqual(first.work);
}, 180_000);

test.each([
  ['top', 1, [0, 48, 1920, 78], [0, 78, 1920, 1080]],
  ['left', 0, [62, 0, 1920, 30], [62, 30, 1920, 1080]],
] as const)('beside the user\'s taskbar on the %s the top bar takes the strip next to it', async (_edge, code, bar, area) => {
  const s = await runs.session();
  await s.call({ op: 'sim.set_taskbar_edge', edge: code });
  settings(s, { hideSystemTaskbar: false });
  s.writeFile(`${APP_DATA}\\dock_window.json`, JSON.stringify({ enabled: false }));
  await runs.startWithBars(s, ['top-bar']);
  await waitFor('the top bar beside the taskbar', async () => {
    const row = await titled(s, '顶部栏');
    return row !== undefined && JSON.stringify(row[7]) === JSON.stringify(bar) && JSON.stringify(await work(s)) === JSON.stringify(area);
  }, 30_000);
}, 120_000);

test('at scale 1.5 the main window lies inside the work area, below the top bar and above the dock', async () => {
  const s = await runs.session(['--scale', '1.5']);
  settings(s, {});
  // Main's page sizes its window for the scale and centres it in the work area of that moment: here
  // before the dock's strip.
  await runs.startWithBars(s, ['main', 'top-bar', 'dock-window']);
  await waitFor('both strips', async () => {
    const area = await work(s);
    return area[1] === 45 && area[3] < 1080;
  }, 30_000);
  const main = await waitFor('main inside the work area', async () => {
    const row = await titled(s, '桌面');
    const area = await work(s);
    if (!row) return undefined;
    const [l, t, r, b] = row[7];
    return l >= area[0] && t >= area[1] && r <= area[2] && b <= area[3] ? row : undefined;
  }, 30_000);
  expect(main[7][1]).toBeGreaterThanOrEqual(45);
}, 120_000);

test('the icon of a program that ended leaves the top bar, and a press on it takes it off at once', async () => {
  const s = await runs.session();
  settings(s, {});
  const started: { hwnd: number; pid: number }[] = [];
  for (const [name, tip] of [['chat.exe', 'Chat App – 3 unread'], ['backup.exe', 'Backup']]) {
    const p = JSON.parse(await s.control('program-start', name, tip)) as { hwnd: number; pid: number };
    const picture = await s.call({ op: 'new_icon', design: 'application', rgb: 0x2a9d8f, size: 16, pid: p.pid });
    await s.call({ op: 'Shell_NotifyIconW', msg: 0, hwnd: p.hwnd, uid: 7, flags: 7, callback: 0x8123, icon: picture, tip });
    started.push(p);
  }
  const { pages } = await runs.startWithBars(s, ['top-bar']);
  const bar = pages[0];
  const names = () => bar.locator('.top-bar-tray button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
  await expect.poll(names, { timeout: 60_000 }).toEqual(['Chat App – 3 unread', 'Backup', '']);

  await s.control('program-exit', String(started[0].pid), '0');
  await expect.poll(names, { timeout: 15_000 }).toEqual(['Backup', '']);
  await s.control('program-exit', String(started[1].pid), '0');
  await pressUnlessGone(bar, 'Backup');
  await expect.poll(names, { timeout: 15_000 }).toEqual(['']);
}, 180_000);

// A press on the icon while the bar still shows it (a read may have taken it off first).
async function pressUnlessGone(bar: Page, name: string) {
  await bar.getByRole('button', { name, exact: true }).click({ timeout: 2_000 }).catch(() => {});
}

test('a packaged application started from its pin runs as that pin, not as a second item', async () => {
  const s = await runs.session();
  settings(s, { hideSystemTaskbar: false });
  await s.control('taskbar-pins', 'aumid:Microsoft.WindowsCalculator_8wekyb3d8bbwe!App=Calculator');
  const { pages } = await runs.startWithBars(s, ['dock-window']);
  const dock = pages[0];
  const pin = dock.locator('[data-dock-entry-id^="dock:apps:"][aria-label="Calculator"]');
  await pin.waitFor({ timeout: 60_000 });
  await pin.click();
  await waitFor('the calculator window', () => titled(s, 'Calculator'), 30_000);
  await expect.poll(() => pin.getAttribute('data-running'), { timeout: 30_000 }).toBe('true');
  const running = () => dock.locator('[data-dock-entry-id^="dock:running:"]').evaluateAll((es) => es.map((e) => e.getAttribute('aria-label')));
  expect(await running()).toEqual([]);
}, 180_000);
