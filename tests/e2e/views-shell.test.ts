// The views as the windows load them from the real application shell: the embedded bundle under the
// shell's origin, each window's view from its URL or, without a view parameter, from its label.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { stopAll } from './lib/program';

let shell: ScriptedShell;
let browser: Browser;

beforeAll(async () => {
  shell = await startScriptedShell();
  browser = await launchBrowser();
});

afterAll(() => stopAll(browser, shell));

// A window's own address with its view parameter replaced (or dropped when `view` is null).
function addressOf(label: string, view: string | null): string {
  const url = new URL(shell.windowUrl(label));
  if (view === null) url.searchParams.delete('view');
  else url.searchParams.set('view', view);
  return url.href;
}

async function open(address: string, preference: string | null = null): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript((value) => {
    if (value === null) localStorage.removeItem('orvelane_wallpaper_preference');
    else localStorage.setItem('orvelane_wallpaper_preference', value);
  }, preference);
  await page.goto(address);
  return page;
}

async function shows(page: Page, title: string, rootSelector: string): Promise<void> {
  await expect.poll(() => page.locator(`#root > ${rootSelector}`).count(), { timeout: 15_000 }).toBe(1);
  expect(await page.title()).toBe(title);
}

test('each window shows the view of its address', async () => {
  for (const [label, title, root] of [
    ['main', '桌面', '.app-root'],
    ['dock-window', 'Dock', '.dock-window-shell'],
  ] as const) {
    const page = await open(shell.windowUrl(label));
    await shows(page, title, root);
    await page.close();
  }
});

test('without a view parameter the window label decides', async () => {
  const dock = await open(addressOf('dock-window', null));
  await shows(dock, 'Dock', '.dock-window-shell');
  await dock.close();
  const main = await open(addressOf('main', null));
  await shows(main, '桌面', '.app-root');
  await main.close();
});

test.each([
  ['top-bar', '顶部栏', '.top-bar'],
  ['floating-ball', '悬浮球', '.floating-ball-window'],
  ['ai-chat', 'AI', '.ai-chat-window'],
  ['dock-window', 'Dock', '.dock-window-shell'],
  ['settings', '桌面', '.app-root'],
])('the view parameter %s wins over the label', async (view, title, root) => {
  const page = await open(addressOf('main', view));
  await shows(page, title, root);
  if (view === 'ai-chat') expect(await page.locator('#root').getAttribute('class')).toBe('ai-chat-root');
  await page.close();
});

test.each([
  ['dark', null, 'theme-dark'],
  ['light', JSON.stringify({ wallpaper: 'flow', theme: 'light' }), 'theme-light'],
])('the main window starts in the %s theme', async (name, preference, themeClass) => {
  // The surface then applies the loaded settings; here they agree with the saved preference.
  const saved = preference ? (JSON.parse(preference) as { wallpaper: string; theme: string }) : { wallpaper: 'mist', theme: 'dark' };
  shell.setScript({ load_settings: { value: { ...saved, autoHideDesktopIcons: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96 } } });
  const page = await open(shell.windowUrl('main'), preference);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shows(page, '桌面', '.app-root');
  expect(await page.locator('body').getAttribute('class')).toBe(themeClass);
  const loaded = await page.evaluate(async () => {
    const value = getComputedStyle(document.documentElement).getPropertyValue('--wallpaper-image');
    const src = /url\("(.*)"\)/.exec(value)?.[1] ?? '';
    const img = new Image();
    img.src = src;
    await img.decode();
    return img.naturalWidth > 0;
  });
  expect(loaded).toBe(true);
  const shots = join(process.env.ORVELANE_BUILD_DIR ?? tmpdir(), 'e2e-screenshots');
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `views-shell-main-${name}.png`), await page.screenshot());
  await page.close();
});
