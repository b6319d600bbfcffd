// The main surface on the scripted shell: the widget grid (drag, resize, remove, menus, edit mode, the
// hidden instance of a requested widget) and the window (title bar, the show handshake and its failure,
// Escape ahead of everything else).
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { centerOf, frameIds, storedLayout, surfaceScript } from './lib/surface';
import { waitFor } from './lib/shell';
import { stopAll } from './lib/program';

let browser: Browser;
let shell: ScriptedShell;
let page: Page;

const FIRST_START = ['clock', 'weather', 'calendar', 'countdown', 'hot-trends', 'sticky-note'];

beforeAll(async () => {
  browser = await launchBrowser();
  shell = await startScriptedShell({ script: surfaceScript(), controlPage: () => browser.context.newPage() });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
});

afterAll(() => stopAll(browser, shell));

// A fresh page on a fresh layout.
async function openSurface(settings: Record<string, unknown> = {}) {
  shell.setScript(surfaceScript({}, settings));
  await page.goto(shell.windowUrl('main'));
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await waitFor('the grid', async () => (await frameIds(page)).length === 6);
  // The loaded settings are in effect (their opacity is applied in the same pass as Escape's setting).
  await waitFor('the settings', () =>
    page.evaluate(() => document.documentElement.style.getPropertyValue('--workbench-opacity') === '0.96'),
  );
}

beforeEach(async () => {
  await openSurface();
});

test('first start, drag and drop reorders without packing; a cancelled drag is not stored', async () => {
  expect(await frameIds(page)).toEqual(FIRST_START);
  expect(await page.locator('.desktop-content').evaluate((e) => getComputedStyle(e).zoom)).toBe('1');
  expect((await storedLayout(page)).map((e) => e.id)).toEqual(['clock', 'weather', 'calendar', 'countdown', 'todo', 'hot-trends', 'sticky-note']);

  const from = await centerOf(page, '[data-widget-identity="weather"]');
  const to = await centerOf(page, '[data-widget-identity="sticky-note"]');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 4, from.y + 4);
  expect(await page.locator('.desktop-widget-drag-overlay').count()).toBe(0); // not yet 10 px
  for (let i = 1; i <= 12; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 12, from.y + ((to.y - from.y) * i) / 12);
  await waitFor('the overlay', async () => (await page.locator('.desktop-widget-drag-overlay').count()) === 1);
  await page.mouse.up();
  await waitFor('the drop to end', async () => (await page.locator('.desktop-widget-drag-overlay').count()) === 0);
  const shown = await frameIds(page);
  expect(shown).not.toEqual(FIRST_START);
  const stored = (await storedLayout(page)).filter((e) => e.enabled).map((e) => e.id);
  expect(stored).toEqual(shown); // stored as shown: the drop does not pack

  // A drag ended with Escape keeps the order shown but stores nothing.
  const before = await storedLayout(page);
  const a = await centerOf(page, '[data-widget-identity="clock"]');
  const b = await centerOf(page, '[data-widget-identity="hot-trends"]');
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 10, a.y + ((b.y - a.y) * i) / 10);
  await waitFor('the overlay', async () => (await page.locator('.desktop-widget-drag-overlay').count()) === 1);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await waitFor('the overlay to go', async () => (await page.locator('.desktop-widget-drag-overlay').count()) === 0);
  expect(await storedLayout(page)).toEqual(before);
});

test('the size menu resizes and packs; the panel menu; every closing rule; edit mode removes and ends', async () => {
  const weather = await centerOf(page, '[data-widget-identity="weather"]');
  await page.mouse.click(weather.x, weather.y, { button: 'right' });
  const menu = page.locator('.widget-context-menu');
  await expect.poll(() => menu.count()).toBe(1);
  expect(await menu.locator('.widget-context-menu-item').allTextContents()).toEqual(['大', '中', '小', '新增组件', '编辑组件']);
  expect(await menu.locator('.is-active').textContent()).toBe('小');
  const box = (await menu.boundingBox())!;
  expect(Math.abs(box.x - weather.x)).toBeLessThanOrEqual(1); // at the pointer
  expect(Math.round(box.width)).toBe(124);
  await menu.getByText('中').click();
  await expect.poll(() => menu.count()).toBe(0);
  // weather medium, packed: the small calendar is paired with the held… nothing; calendar, sticky note pair up.
  expect(await frameIds(page)).toEqual(['clock', 'weather', 'calendar', 'sticky-note', 'countdown', 'hot-trends']);
  expect((await storedLayout(page)).find((e) => e.id === 'weather')?.size).toBe('medium');

  // Closing rules: a click outside, Escape, a resize, a scroll.
  const grid = page.locator('.desktop-widget-grid');
  const gridBox = (await grid.boundingBox())!;
  for (const close of [
    () => page.mouse.click(700, 500),
    () => page.keyboard.press('Escape'),
    () => page.setViewportSize({ width: 1400, height: 920 }),
    () => grid.evaluate((g) => g.dispatchEvent(new Event('scroll'))),
  ]) {
    await page.mouse.click(gridBox.x + 6, gridBox.y + 60, { button: 'right' }); // the grid's edge, beside the frames
    await expect.poll(() => menu.locator('.widget-context-menu-item').allTextContents()).toEqual(['新增组件', '编辑组件']);
    await close();
    await expect.poll(() => menu.count()).toBe(0);
  }
  await page.setViewportSize({ width: 1440, height: 932 });
  // The surface has seen the resize (its zoom is back to 1), so the next menu stays open.
  await expect.poll(() => page.locator('.desktop-content').evaluate((e) => (e as HTMLElement).style.zoom)).toBe('1');

  // Edit mode: shaking frames with close buttons; a removal packs and stores; a click outside ends it.
  const clock = await centerOf(page, '[data-widget-identity="clock"]');
  await page.mouse.click(clock.x, clock.y, { button: 'right' });
  // The page takes no click as "outside" for its first 100 ms in edit mode: the time it entered, on
  // the page's clock, read once the menu's click has been handled.
  await page.evaluate(() =>
    window.addEventListener('click', () => setTimeout(() => ((window as unknown as { editAt: number }).editAt = Date.now())), {
      once: true,
      capture: true,
    }),
  );
  await menu.getByText('编辑组件').click();
  await expect.poll(() => page.locator('.desktop-widget-frame.is-editing').count()).toBe(6);
  await page.locator('[data-widget-identity="calendar"] .desktop-widget-remove').click({ force: true }); // it shakes
  await expect.poll(() => frameIds(page)).toEqual(['clock', 'weather', 'sticky-note', 'countdown', 'hot-trends']);
  expect((await storedLayout(page)).find((e) => e.id === 'calendar')?.enabled).toBe(false);
  expect(await page.locator('.desktop-widget-frame.is-editing').count()).toBe(5);
  await page.waitForFunction(() => Date.now() - (window as unknown as { editAt: number }).editAt >= 100);
  await page.mouse.click(800, 600);
  await expect.poll(() => page.locator('.desktop-widget-frame.is-editing').count()).toBe(0);
});

test('a request for the disabled to-do renders the hidden instance with its token; tokens count across ids', async () => {
  await shell.emit('open-dock-system-tool', 'clock', 'main');
  await shell.emit('open-dock-system-tool', 'todo', 'main');
  const hidden = page.locator('.desktop-widget-hidden-instance');
  await expect.poll(() => hidden.getAttribute('data-open-request-token')).toBe('2');
  expect(await hidden.getAttribute('data-widget-id')).toBe('todo');
  expect(await hidden.getAttribute('aria-hidden')).toBe('true');
  expect(await frameIds(page)).toEqual(FIRST_START);
  await shell.emit('open-dock-system-tool', 'weather', 'main');
  await expect.poll(() => hidden.count()).toBe(0);
});

test('the title bar, the show handshake, a failing finish, Escape ahead of everything', async () => {
  // Title bar: six buttons, the drag region, maximize and restore, hide and minimize through commands.
  const titles = await page.locator('.titlebar-button').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
  expect(titles).toEqual(['扫码联系客服与反馈', '系统设置', '外观', '最小化', '最大化', '关闭']);
  expect(await page.locator('.titlebar-drag[data-orvelane-drag-region]').count()).toBe(1);
  await page.locator('.titlebar-button[title="最大化"]').click();
  await expect.poll(() => page.locator('.titlebar-button[title="还原"]').count()).toBe(1);
  await page.locator('.titlebar-button[title="还原"]').click();
  await expect.poll(() => page.locator('.titlebar-button[title="最大化"]').count()).toBe(1);
  await page.locator('.titlebar-button[title="扫码联系客服与反馈"]').hover();
  await expect.poll(() => page.locator('.titlebar-qr-card img[alt="客服与反馈二维码"]').count()).toBe(1);
  await page.locator('.titlebar-button[title="关闭"]').click();
  await page.locator('.titlebar-button[title="最小化"]').click();
  await shell.waitForCall('hide_main_window');
  await shell.waitForCall('minimize_main_window');

  // The handshake: prepare → the finishing call with the generation → the content rises.
  const bodyClasses = () => page.evaluate(() => document.body.className);
  // The rising class lasts 310 ms: an observer notes it, so a slow poll cannot miss it.
  await page.evaluate(() => {
    const w = globalThis as unknown as { sawExpand: boolean };
    w.sawExpand = false;
    new MutationObserver(() => {
      if (document.body.classList.contains('hotkey-interface-expand')) w.sawExpand = true;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  });
  await shell.emit('main-window-show-animation-prepare-requested', 7, 'main');
  const [finish] = await shell.waitForCall('finish_main_window_show_animation_preparation');
  expect(finish.args).toEqual({ generation: 7 });
  await expect.poll(() => page.evaluate(() => (globalThis as unknown as { sawExpand: boolean }).sawExpand)).toBe(true);
  await expect.poll(bodyClasses).not.toContain('hotkey-interface-expand');
  await shell.emit('main-window-minimize-requested', null, 'main');
  await shell.waitForCall('minimize_main_window', 2);

  // A failing finish leaves the content visible.
  shell.patchScript({ finish_main_window_show_animation_preparation: { error: 'main window transition lock is poisoned' } });
  await shell.emit('main-window-show-animation-prepare-requested', 8, 'main');
  await shell.waitForCall('finish_main_window_show_animation_preparation', 2);
  await expect.poll(bodyClasses).not.toContain('hotkey-interface-expand-ready');
  expect(await page.locator('.desktop-shell').evaluate((e) => getComputedStyle(document.body).opacity + getComputedStyle(e).opacity)).toBe('11');

  // Escape: with the setting off it closes a menu and hides nothing; with it on, it hides the window
  // and the open menu never hears it.
  const clock = await centerOf(page, '[data-widget-identity="clock"]');
  await page.mouse.click(clock.x, clock.y, { button: 'right' });
  await page.keyboard.press('Escape');
  await expect.poll(() => page.locator('.widget-context-menu').count()).toBe(0);
  expect(shell.calls('hide_main_window')).toHaveLength(1);

  await openSurface({ enableEscapeClose: true });
  await page.mouse.click(clock.x, clock.y, { button: 'right' });
  await page.keyboard.press('Escape');
  await shell.waitForCall('hide_main_window', 2);
  expect(await page.locator('.widget-context-menu').count()).toBe(1);
  // Nor does an open settings dialog: it stays open.
  await page.locator('.titlebar-button[title="系统设置"]').click();
  await page.locator('.settings-modal').waitFor();
  await page.keyboard.press('Escape');
  await shell.waitForCall('hide_main_window', 3);
  expect(await page.locator('.settings-modal').count()).toBe(1);
});
