// The real program on a simulated session with a small generated tree: the main page's search box
// answers from the local index (the preparation panel gives way to results by itself), orders its rows
// (AI, web, apps, files), counts its tabs, moves with the keyboard and opens with Enter, waits for an
// input-method composition, acts from the context menu (seen in the session's records), pages in the
// full-screen view, and finds a file created after the index was ready.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { animationsDone, buildDir, launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import type { ShellRun } from './lib/shell';
import { openMainWindowPage, startProgram, stopAll, writeSettingsFile } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let page: Page;

const TREE = 'C:\\Users\\user\\Documents\\Plans';
const sim = (op: string) => session.call({ op });

function file(windows: string) {
  session.writeFile(windows, 'x');
}

beforeAll(async () => {
  session = await startWinsim();
  file(`${TREE}\\annual report.docx`);
  file(`${TREE}\\report-photo.png`);
  file(`${TREE}\\archive\\report-old.zip`);
  for (let i = 0; i < 70; i += 1) file(`${TREE}\\many\\report-item-${i}.txt`);
  writeSettingsFile(session, { autoHideDesktopIcons: false, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96, theme: 'light' });
  browser = await launchBrowser();
  app = await startProgram(session);
  page = await openMainWindowPage(browser, app);
  // One application in the dock, so an app row stands between the web row and the files.
  await page.evaluate(() =>
    localStorage.setItem('orvelane_dock_apps', JSON.stringify([{ name: 'Report Studio', path: 'C:\\Apps\\studio.exe', iconName: 'Monitor', icon: null }])),
  );
  await page.reload();
  await page.locator('.search-box-input').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(() => stopAll(app, session, browser));

const rows = () => page.locator('.search-dropdown .search-row .search-row-text').allInnerTexts();

async function typeQuery(text: string) {
  const input = page.locator('.search-box-input');
  await input.click();
  await input.fill('');
  await input.fill(text);
}

test('the search box answers from the local index with tabs, keys, menu, paging and late files', async () => {
  await typeQuery('report');
  // Whatever the index's phase at first, the results come by themselves.
  await expect.poll(async () => (await rows()).includes('report-photo.png'), { timeout: 90_000 }).toBe(true);
  expect(await page.locator('[data-testid="search-preparing"]').count()).toBe(0);
  const texts = await rows();
  expect(texts.slice(0, 3)).toEqual(['report - 问 AI', 'report - 必应', 'Report Studio']);
  expect(texts.slice(3).every((t) => t.startsWith('report-'))).toBe(true);
  expect(texts).toHaveLength(52);

  // Tabs with counts: the documents are the 70 items and the report.
  const tab = (label: string) => page.locator('.search-dropdown .search-tab', { hasText: label });
  await expect.poll(() => tab('文档').locator('.search-tab-count').innerText()).toBe('71');
  expect(await tab('全部').locator('.search-tab-count').innerText()).toBe('74');
  expect(await tab('图片').locator('.search-tab-count').innerText()).toBe('1');
  await tab('图片').click();
  await expect.poll(rows).toEqual(['report-photo.png']);
  await tab('全部').click();
  await expect.poll(async () => (await rows())[0]).toBe('report - 问 AI');

  // Keyboard: the first row is selected with the query; one ArrowDown goes to the web row, Enter opens it.
  const input = page.locator('.search-box-input');
  const selectedRow = () => page.locator('.search-dropdown .search-row.selected .search-row-text').innerText();
  await page.mouse.move(5, 5);
  await typeQuery('report');
  // The index's rows come after the web and app rows: keys wrap around the whole list only once it is in.
  await expect.poll(async () => (await rows()).length, { timeout: 20_000 }).toBe(52);
  await expect.poll(selectedRow).toBe('report - 问 AI');
  await input.press('ArrowUp');
  expect(await selectedRow()).not.toBe('report - 问 AI');
  await input.press('ArrowDown');
  expect(await selectedRow()).toBe('report - 问 AI');
  await input.press('ArrowDown');
  expect(await selectedRow()).toBe('report - 必应');
  await input.press('Enter');
  await expect
    .poll(async () => ((await sim('sim.shell_executions')) as Array<{ file?: string }>).map((e) => e.file), { timeout: 20_000 })
    .toContain('https://www.bing.com/search?q=report');
  expect(await input.inputValue()).toBe('');

  // An input-method composition sends nothing until it ends: two frames after its input, whatever that
  // input changed has been drawn.
  await input.click();
  await input.evaluate(
    (el: HTMLInputElement) =>
      new Promise<void>((drawn) => {
        el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        set.call(el, 'annual');
        el.dispatchEvent(new Event('input', { bubbles: true }));
        requestAnimationFrame(() => requestAnimationFrame(() => drawn()));
      }),
  );
  expect(await page.locator('.search-dropdown').count()).toBe(0);
  await input.evaluate((el: HTMLInputElement) => el.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: 'annual' })));
  await expect.poll(rows, { timeout: 20_000 }).toContain('annual report.docx');

  // Context menu on a file row: reveal it in Explorer.
  await page.locator('.search-dropdown .search-row', { hasText: 'annual report.docx' }).click({ button: 'right' });
  const menu = page.locator('.search-context-menu');
  await expect.poll(() => menu.locator('button').allInnerTexts()).toEqual(['打开', '打开路径', '复制']);
  await menu.locator('button', { hasText: '打开路径' }).click();
  await expect
    .poll(async () => JSON.stringify(await sim('sim.folder_views')), { timeout: 20_000 })
    .toContain('annual report.docx');

  // Full-screen view: the first page, then more as the sentinel comes into view.
  await typeQuery('report-item');
  await expect.poll(async () => (await rows()).length, { timeout: 20_000 }).toBe(52);
  await page.locator('.search-show-all').click();
  const fullRows = page.locator('.search-panel .search-row');
  await expect.poll(() => fullRows.count(), { timeout: 20_000 }).toBeGreaterThanOrEqual(52);
  await page.locator('.search-panel-results').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await expect.poll(() => fullRows.count(), { timeout: 20_000 }).toBe(72);
  await page.keyboard.press('Escape');
  await expect.poll(() => page.locator('.search-overlay.open').count()).toBe(0);

  // A file created once the index is ready is found by a later query.
  file(`${TREE}\\late-arrival-report.md`);
  await expect
    .poll(
      async () => {
        await typeQuery('late-arrival');
        // A query already answered shows no sign that it was: the time its answer is given to come.
        await page.waitForTimeout(400);
        return rows();
      },
      { timeout: 30_000, interval: 500 },
    )
    .toContain('late-arrival-report.md');
}, 240_000);

test('the full-screen search follows the theme: its panel colour, a readable title; screenshots', async () => {
  const control = await connectPage(await browser.context.newPage().then(async (p) => {
    await p.goto(`${app.origin}/wallpaper_mist_dark.png#orvelane-window=dock-window&orvelane-secret=${app.secret}`);
    return p;
  }));
  const shots = join(buildDir(), 'screenshots');
  mkdirSync(shots, { recursive: true });
  for (const theme of ['dark', 'light'] as const) {
    const loaded = await control.invoke('load_settings');
    const saved = await control.invoke('save_settings', { settings: { ...(loaded.value as object), theme } });
    await control.invoke('plugin:event|emit', { event: 'settings-updated', payload: saved.value });
    await expect.poll(() => page.evaluate(() => document.body.className)).toContain(`theme-${theme}`);
    await typeQuery('report');
    await expect.poll(async () => (await rows()).length, { timeout: 20_000 }).toBeGreaterThan(3);
    await page.locator('.search-show-all').click();
    await page.waitForSelector('.search-overlay.open .search-panel .search-row');
    await animationsDone(page); // the panel's entry transition
    const look = await page.evaluate(() => {
      const panel = getComputedStyle(document.querySelector('.search-panel')!);
      const title = getComputedStyle(document.querySelector('.search-panel-title')!);
      return { panel: panel.backgroundColor, title: title.color, text: document.querySelector('.search-panel-title')!.textContent };
    });
    expect(look.text).toBe('全局搜索');
    if (theme === 'dark') expect(look).toMatchObject({ panel: 'rgba(15, 15, 18, 0.92)', title: 'rgb(255, 255, 255)' });
    else expect(look).toMatchObject({ panel: 'rgba(255, 255, 255, 0.18)', title: 'rgb(26, 26, 26)' });
    writeFileSync(join(shots, `search-fullscreen-${theme}.png`), await page.screenshot());
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.search-overlay').count()).toBe(0);
  }
}, 120_000);

test('keyboard moves keep the selected row in view, in the dropdown and the full-screen view', async () => {
  const selected = '.search-row.selected';
  const inView = (list: string) =>
    page.evaluate(
      ([box, row]) => {
        const outer = document.querySelector(box)!.getBoundingClientRect();
        const inner = document.querySelector(`${box} ${row}`)!.getBoundingClientRect();
        return inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
      },
      [list, selected],
    );
  const input = page.locator('.search-box-input');
  await page.mouse.move(5, 5);
  await typeQuery('report-item');
  // Alone, this test may meet the index still being built.
  await expect.poll(async () => (await rows()).length, { timeout: 90_000 }).toBe(52);
  for (let i = 0; i < 30; i += 1) await input.press('ArrowDown');
  expect(await inView('.search-dropdown')).toBe(true);
  // Up from the first row wraps to the last, which comes into view as well.
  for (let i = 0; i < 30; i += 1) await input.press('ArrowUp');
  await input.press('ArrowUp');
  expect(await inView('.search-dropdown')).toBe(true);
  const last = (await rows()).at(-1);
  expect(await page.locator(`.search-dropdown ${selected} .search-row-text`).innerText()).toBe(last);

  await page.locator('.search-show-all').click();
  await expect.poll(() => page.locator('.search-panel .search-row').count(), { timeout: 20_000 }).toBeGreaterThanOrEqual(52);
  const field = page.locator('.search-panel-field');
  await page.mouse.move(5, 5);
  for (let i = 0; i < 40; i += 1) await field.press('ArrowDown');
  expect(await inView('.search-panel-results')).toBe(true);
  await page.keyboard.press('Escape');
  await expect.poll(() => page.locator('.search-overlay.open').count()).toBe(0);
}, 120_000);
