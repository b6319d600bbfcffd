// The real program on a simulated session, pointed at the remote-services stand-in: the main surface
// loads in the desktop view, is shown, hides the desktop icons as its settings ask, and the program
// fetches the stand-in's update policy. Screenshots of both themes go to <build>/screenshots.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let standin: Standin;
let app: ShellRun;
let browser: Browser;

const WS_VISIBLE = 0x10000000;

beforeAll(async () => {
  session = await startWinsim();
  standin = await startStandin();
  const settingsFile = session.hostPath(`${APP_DATA}\\settings.json`);
  mkdirSync(dirname(settingsFile), { recursive: true });
  writeFileSync(
    settingsFile,
    JSON.stringify({ autoHideDesktopIcons: true, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96, theme: 'dark' }),
  );
  browser = await launchBrowser();
  app = await startProgram(session, standin.env());
});

afterAll(() => stopAll(app, session, standin, browser));

async function desktopIconsVisible(): Promise<boolean> {
  const state = JSON.parse(await session.control('state')) as { windows: unknown[][]; explorer: { listview: number } };
  const row = state.windows.find((w) => w[0] === state.explorer.listview);
  return row !== undefined && (Number(row[3]) & WS_VISIBLE) !== 0;
}

test('the surface loads, shows, enforces the desktop-icon setting and gets the stand-in policy', async () => {
  expect(await desktopIconsVisible()).toBe(true);
  // The window's one page is the view's frame (a copy of our own would run the start-up again); the
  // view is opened under the pages' own site, so the frame keeps first-party storage.
  const desktop = await browser.context.newPage();
  await desktop.setViewportSize({ width: 1920, height: 1080 });
  await desktop.goto(session.url.replace('127.0.0.1', new URL(app.origin).hostname));
  const mainFrame = 'iframe.webview[src*="view=main"]';
  await waitFor('the main window on the desktop', async () => (await desktop.locator(mainFrame).count()) > 0, 30_000);
  expect(app.info().windows.main.visible).toBe(true);
  const page = await waitFor('the main page', () => desktop.frames().find((f) => f.url().includes('view=main')));
  await expect.poll(() => page.locator('.desktop-widget-frame').count(), { timeout: 30_000 }).toBe(6);
  await expect.poll(desktopIconsVisible, { timeout: 30_000 }).toBe(false);
  await expect
    .poll(async () => (await standin.log()).filter((r) => r.path === '/update-policy.json').map((r) => [r.method, r.headers['user-agent']]), {
      timeout: 30_000,
    })
    .toEqual([['GET', 'orvelane-rireririv/policy']]);
  expect(app.info().windows.main.visible).toBe(true);

  const shots = join(buildDir(), 'screenshots');
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, 'surface-dark.png'), await desktop.locator(mainFrame).screenshot());

  // Light theme through the settings, as the dialog would save them.
  const probe = await browser.context.newPage();
  await probe.goto(`${app.origin}/wallpaper_mist_dark.png#orvelane-window=main&orvelane-secret=${app.secret}`);
  const bridge = await connectPage(probe);
  const loaded = await bridge.invoke('load_settings');
  const saved = await bridge.invoke('save_settings', { settings: { ...(loaded.value as object), theme: 'light' } });
  expect(saved.ok).toBe(true);
  await bridge.invoke('plugin:event|emit', { event: 'settings-updated', payload: saved.value });
  await expect.poll(() => page.evaluate(() => document.body.classList.contains('theme-light')), { timeout: 20_000 }).toBe(true);
  writeFileSync(join(shots, 'surface-light.png'), await desktop.locator(mainFrame).screenshot());
});
