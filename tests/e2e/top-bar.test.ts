// The real program on a simulated session with the top-bar page in the desktop view: the bar across the
// top strip with the work area 30 px lower, the taskbar hidden only once the page reported its first
// render, two programs' notification icons and the program's own, the input method, sound, battery,
// date and time drawn, a press of a tray icon reaching its program, and pictures of the desktop in
// both themes and of the narrow bar (<build>/screenshots/top-bar-*.png).
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { addTrayIcon, isShown, startWinsim, type WinsimRun } from './lib/winsim';
import { connectPage } from './lib/page-bridge';

const HIDDEN_TASKBAR_EX = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let view: Page;

const rows = () => session.windows();
const rowOf = async (cls: string, title?: string) => (await rows()).find((w) => w[1] === cls && (title === undefined || w[2] === title));
const call = <T = unknown>(request: object) => session.call<T>(request);
const taskbarHidden = async () => {
  const bar = await rowOf('Shell_TrayWnd');
  return bar !== undefined && (bar[4] & HIDDEN_TASKBAR_EX) === HIDDEN_TASKBAR_EX;
};
const workTop = async () => (JSON.parse(await session.control('state')) as { monitors: { work: number[] }[] }).monitors[0].work[1];

const addIcon = (name: string, tip: string, rgb: number) => addTrayIcon(session, name, tip, rgb);

beforeAll(async () => {
  session = await startWinsim();
  // Two programs with notification icons, there before the program reads the tray.
  for (const [name, tip, rgb] of [['chat.exe', 'Chat', 0x2a9d8f], ['backup.exe', 'Backup', 0xe76f51]] as const) await addIcon(name, tip, rgb);
  await call({ op: 'sim.set_audio_endpoint', muted: true, scalar: 0.4 });
  await call({ op: 'sim.set_power_status', ac: 0, percent: 64 });
  browser = await launchBrowser();
  app = await startProgram(session);
});

afterAll(() => stopAll(app, session, browser));

test('the bar holds the top strip, releases the taskbar after its first render and presses a tray icon', async () => {
  const bar = await waitFor('the shown top bar', async () => {
    const r = await rowOf(await topBarClass(), '顶部栏');
    return isShown(r) ? r : undefined;
  }, 60_000);
  expect(bar[7]).toEqual([0, 0, 1920, 30]);
  expect(await workTop()).toBe(30);
  // No page yet: the taskbar waits for the bar's handshake.
  expect(await taskbarHidden()).toBe(false);

  // The page as the window shows it; the desktop view draws it again for the pictures below.
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1920, height: 30 });
  await page.goto(app.windowUrl('top-bar'));

  // The program's own icon (no tooltip, so no name) comes after the two that were there first.
  const trayNames = () => page.locator('.top-bar-tray button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
  await expect.poll(trayNames, { timeout: 60_000 }).toEqual(['Chat', 'Backup', '']);
  const pictures = await page.locator('.top-bar-tray img').evaluateAll((is) => is.map((i) => (i as HTMLImageElement).naturalWidth > 0 && i.getAttribute('src')!.startsWith('data:image/png;base64,')));
  expect(pictures).toEqual([true, true, true]);
  await waitFor('the taskbar hidden after the handshake', taskbarHidden, 60_000);
  expect(await workTop()).toBe(30);

  // Programs started with the taskbar hidden: an icon Explorer shows reaches the bar after the watcher's
  // quiet period and one read; one Explorer keeps in the overflow stays off the bar.
  const late = await addIcon('late.exe', 'Late', 0x264653);
  const tucked = await addIcon('tucked.exe', 'Tucked', 0xe9c46a);
  await call({ op: 'sim.set_tray_promoted', hwnd: tucked.hwnd, id: 7, promoted: false });
  const added = Date.now();
  await expect.poll(trayNames, { timeout: 30_000 }).toEqual(['Chat', 'Backup', '', 'Late']);
  console.info(`[top-bar test] a late notification icon reached the bar after ${Date.now() - added} ms`);
  expect(late.pid).toBeGreaterThan(0);

  // Sound muted, the battery on its own power, the input method, the date and time.
  const right = page.getByRole('group', { name: '系统状态' });
  await expect.poll(() => right.getByRole('button', { name: '电池设置' }).textContent(), { timeout: 30_000 }).toBe('64%');
  await expect.poll(() => right.getByRole('button', { name: '声音设置' }).locator('svg').getAttribute('class'), { timeout: 30_000 }).toContain('lucide-volume-x');
  expect(await right.getByRole('button', { name: '切换输入法' }).textContent()).toMatch(/^(EN|中)$/);
  expect(await right.getByRole('button', { name: '打开日历' }).textContent()).toMatch(/^\d{1,2}月\d{1,2}日 周[一二三四五六日]$/);
  expect(await right.getByRole('button', { name: '打开时间' }).textContent()).toMatch(/^\d\d:\d\d$/);
  // Nothing plays (the session has no media session): the pill shows the weather, or its placeholder.
  expect(await page.locator('.top-bar-weather .top-bar-pill-temp').textContent()).toMatch(/°C$/);

  // A press on Chat's icon reaches Chat through the revealed taskbar, which is hidden again after.
  await page.getByRole('button', { name: 'Chat', exact: true }).click();
  await waitFor('the press', async () => ((await call({ op: 'sim.uia_invocations' })) as string[]).includes('Chat'), 30_000);
  await waitFor('the taskbar hidden again', taskbarHidden, 30_000);

  // The desktop with the bar in place, once its own copy of the page has read the (hidden) tray.
  const shots = join(buildDir(), 'screenshots');
  mkdirSync(shots, { recursive: true });
  await call({ op: 'sim.set_page_url', hwnd: bar[0], url: app.windowUrl('top-bar') });
  view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url);
  const drawn = view.frameLocator(`iframe.webview[data-hwnd="${bar[0]}"]`);
  const shoot = async (name: string, ready: () => Promise<unknown>, want: unknown) => {
    await expect.poll(ready, { timeout: 60_000 }).toEqual(want);
    const path = join(shots, `top-bar-${name}.png`);
    expect(await session.control('screenshot', path)).toBe('true');
    expect(readFileSync(path).subarray(1, 4).toString()).toBe('PNG');
  };
  const drawnTray = () => drawn.locator('.top-bar-tray button').count();
  // The view's copy with everything the picture is to show: the four tray icons, the input method,
  // sound, battery, date and time.
  const drawnRight = drawn.getByRole('group', { name: '系统状态' });
  await shoot('desktop-dark', async () => [
    await drawnTray(),
    await drawnRight.getByRole('button', { name: '电池设置' }).textContent(),
    await drawnRight.getByRole('button', { name: '声音设置' }).locator('svg.lucide-volume-x').count(),
    /^(EN|中)$/.test((await drawnRight.getByRole('button', { name: '切换输入法' }).textContent()) ?? ''),
    /^\d{1,2}月\d{1,2}日 周[一二三四五六日]$/.test((await drawnRight.getByRole('button', { name: '打开日历' }).textContent()) ?? ''),
    /^\d\d:\d\d$/.test((await drawnRight.getByRole('button', { name: '打开时间' }).textContent()) ?? ''),
  ], [4, '64%', 1, true, true, true]);

  // The light theme and English, as the settings dialog sends them; the bar stays dark.
  const bridge = await connectPage(page);
  const loaded = await bridge.invoke('load_settings');
  const saved = await bridge.invoke('save_settings', { settings: { ...(loaded.value as object), theme: 'light', language: 'en' } });
  expect(saved.ok).toBe(true);
  await bridge.invoke('plugin:event|emit', { event: 'settings-updated', payload: saved.value });
  await expect.poll(() => page.locator('body').getAttribute('class'), { timeout: 30_000 }).toContain('theme-light');
  await expect.poll(() => page.getByRole('group', { name: 'System status' }).count(), { timeout: 30_000 }).toBe(1);
  expect(await page.getByRole('button', { name: 'Open calendar' }).textContent()).toMatch(/^\d{1,2}\/\d{1,2} (Mon|Tue|Wed|Thu|Fri|Sat|Sun)$/);
  // The view's copy is loaded again, so the picture shows the saved settings whatever that copy heard.
  const again = new URL(app.windowUrl('top-bar'));
  again.searchParams.set('shot', 'light');
  await call({ op: 'sim.set_page_url', hwnd: bar[0], url: again.href });
  await shoot('desktop-light', async () => [await drawn.locator('body').getAttribute('class'), await drawnTray()], [
    expect.stringContaining('theme-light'),
    4,
  ]);

  // "Follow the system" follows the session's colour mode, as main and the dock do, whatever the
  // browser's own colour-scheme query says.
  await page.emulateMedia({ colorScheme: 'light' });
  expect(await session.control('color-mode', 'dark')).toBeTruthy();
  const system = await bridge.invoke('save_settings', { settings: { ...(saved.value as object), theme: 'system' } });
  await bridge.invoke('plugin:event|emit', { event: 'settings-updated', payload: system.value });
  await expect.poll(() => page.locator('body').getAttribute('class'), { timeout: 30_000 }).toContain('theme-dark');
  await page.emulateMedia({ colorScheme: 'dark' });
  await session.control('color-mode', 'light');
  await expect.poll(() => page.locator('body').getAttribute('class'), { timeout: 30_000 }).toContain('theme-light');

  // The narrow bar: no pill, no date, no battery figure.
  await page.setViewportSize({ width: 600, height: 30 });
  await expect.poll(() => page.getByRole('button', { name: 'Open calendar' }).isVisible(), { timeout: 30_000 }).toBe(false);
  expect(await page.getByRole('button', { name: 'Open clock' }).isVisible()).toBe(true);
  expect(await page.locator('.top-bar-pill').isVisible()).toBe(false);
  expect(await page.locator('.top-bar-battery-percent').isVisible()).toBe(false);
  writeFileSync(join(shots, 'top-bar-narrow.png'), await page.screenshot());
  expect(app.output()).not.toContain('failed to');
}, 280_000); // a crowded machine starts the program, the session and two browser pages slowly

// The class the application shell gives its web-view windows.
async function topBarClass(): Promise<string> {
  const r = await waitFor('a window titled 顶部栏', async () => (await rows()).find((w) => w[2] === '顶部栏'), 60_000);
  return r[1];
}
