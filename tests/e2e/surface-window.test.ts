// The main surface in a window of a simulated session (3840 × 2160 at scale 1.5): the first-run
// adaptation sizes the window to 1534 × 988 logical pixels, and theme "system" follows the session's
// colour mode as it changes.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { surfaceScript } from './lib/surface';
import { startWinsim, type WinsimRun } from './lib/winsim';
import { stopAll } from './lib/program';

let session: WinsimRun;
let browser: Browser;
let shell: ScriptedShell;
let page: Page;

beforeAll(async () => {
  session = await startWinsim(['--width', '3840', '--height', '2160', '--scale', '1.5']);
  browser = await launchBrowser();
  shell = await startScriptedShell({ script: surfaceScript({}, { theme: 'system' }), env: { WINSIM_SOCKET: session.socket } });
  page = await browser.context.newPage();
  await page.goto(shell.windowUrl('main'));
});

afterAll(() => stopAll(browser, shell, session));

test('first run on 3840 × 2160 × 1.5: the multiplier 1.3 gives a 1534 × 988 window, centred', async () => {
  const bridge = await shell.connectAs('main', await browser.context.newPage());
  const size = async () => (await bridge.invoke('plugin:window|inner_size', { label: 'main' })).value as { width: number; height: number };
  await expect.poll(size, { timeout: 20_000 }).toEqual({ width: Math.round(1534 * 1.5), height: Math.round(988 * 1.5) });
  expect(await page.evaluate(() => localStorage.getItem('orvelane_initial_window_adaptation_v1'))).toBe('true');
  expect(await page.evaluate(() => localStorage.getItem('orvelane_scale_multiplier'))).toBeNull();
  const pos = (await bridge.invoke('plugin:window|outer_position', { label: 'main' })).value as { x: number; y: number };
  expect(Math.abs(2 * pos.x + 2301 - 3840)).toBeLessThanOrEqual(2); // centred across the monitor
});

test('theme "system" follows the session: light while the value is absent, then dark, then light', async () => {
  const theme = () => page.evaluate(() => (document.body.classList.contains('theme-light') ? 'light' : document.body.classList.contains('theme-dark') ? 'dark' : ''));
  await expect.poll(theme, { timeout: 20_000 }).toBe('light');
  await session.control('color-mode', 'dark');
  await expect.poll(theme).toBe('dark');
  await session.control('color-mode', 'light');
  await expect.poll(theme).toBe('light');
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_wallpaper_preference') ?? '{}'))).toEqual({ wallpaper: 'mist', theme: 'system' });
});
