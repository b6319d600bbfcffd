// The file browser of the real program on a simulated session, driven as a user would: the keys act on
// the folder opened last (paste, cut and paste, select all and delete), a renamed folder's open column
// follows it, and the keyboard alone reaches the cards, shows where its focus is, and stays inside the
// settings dialog while it is open.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import type { ShellRun } from './lib/shell';
import { openMainWindowPage, startProgram, stopAll, writeSettingsFile } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

const DESKTOP = 'C:\\Users\\user\\Desktop';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  session = await startWinsim();
  for (const name of ['会议纪要.txt', 'notes.txt', '预算.csv', 'plan.md']) session.writeFile(`${DESKTOP}\\${name}`, name);
  for (const name of ['a.txt', 'b.txt']) session.writeFile(`${DESKTOP}\\项目\\${name}`, name);
  for (const name of ['r1.txt', 'r2.txt']) session.writeFile(`${DESKTOP}\\Reports\\${name}`, name);
  mkdirSync(session.hostPath(`${DESKTOP}\\收件箱`), { recursive: true });
  mkdirSync(session.hostPath(`${DESKTOP}\\归档`), { recursive: true });
  writeSettingsFile(session, { autoHideDesktopIcons: false, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96, theme: 'dark' });
  browser = await launchBrowser();
  app = await startProgram(session);
  page = await openMainWindowPage(browser, app);
  await page.locator('.file-browser-embedded .file-entry').first().waitFor({ timeout: 60_000 });
  // Names in a fixed order.
  await page.click('.file-browser-embedded .file-tool:has-text("名称")');
}, 120_000);

afterAll(() => stopAll(app, session, browser));

const column = (i: number) => page.locator('.file-browser-embedded .file-column').nth(i);
const names = (i: number) => column(i).locator('.file-entry-name').allTextContents();
const entry = (i: number, name: string) => column(i).locator(`.file-entry:has(.file-entry-name:text-is("${name}"))`);
const columnCount = () => page.locator('.file-browser-embedded .file-column').count();
const toast = () => page.locator('.files-toast');
const onDisk = (folder: string) => readdirSync(session.hostPath(folder)).sort();
const toDesktopRoot = async () => {
  await column(0).locator('.file-column-title').click();
  await expect.poll(columnCount).toBe(1);
};
// A press on the column's empty lower part, below its cards.
const pressColumn = async (i: number) => column(i).click({ position: { x: 20, y: (await column(i).boundingBox())!.height - 12 } });
const executed = async () => ((await session.call({ op: 'sim.shell_executions' })) as Array<{ file?: string }>).map((e) => e.file);

describe('the keys act on the folder opened last', () => {
  test('a copied Desktop file pastes into the folder opened, not beside itself', async () => {
    await entry(0, '会议纪要.txt').click();
    await page.keyboard.press('Control+c');
    await expect.poll(() => toast().textContent()).toBe('文件已复制');
    await entry(0, '收件箱').dblclick();
    await expect.poll(columnCount).toBe(2);
    await page.keyboard.press('Control+v');
    await expect.poll(() => toast().textContent()).toBe('已粘贴 1 个项目');
    await expect.poll(() => onDisk(`${DESKTOP}\\收件箱`)).toEqual(['会议纪要.txt']);
    await expect.poll(() => names(1)).toEqual(['会议纪要.txt']);
    expect(existsSync(session.hostPath(`${DESKTOP}\\会议纪要 (2).txt`))).toBe(false);
    await toDesktopRoot();
  });

  test('two cut Desktop files move into the folder opened, keeping their names', async () => {
    await entry(0, 'notes.txt').click();
    await entry(0, '预算.csv').click({ modifiers: ['Control'] });
    await expect.poll(() => page.locator('.file-batch-bar span').textContent()).toBe('已选择 2 项');
    await page.keyboard.press('Control+x');
    await expect.poll(() => toast().textContent()).toBe('已剪切 2 项');
    // Still in multi-selection, as the user left it.
    await entry(0, '归档').dblclick();
    await expect.poll(columnCount).toBe(2);
    await page.keyboard.press('Control+v');
    await expect.poll(() => toast().textContent()).toBe('已粘贴 2 个项目');
    await expect.poll(() => onDisk(`${DESKTOP}\\归档`)).toEqual(['notes.txt', '预算.csv']);
    expect(onDisk(DESKTOP).filter((n) => /notes|预算/.test(n))).toEqual([]);
    await page.click('.file-batch-bar button:text-is("退出多选")');
    await page.click('.files-dialog button:text-is("清空选择")');
    await toDesktopRoot();
  });

  test('Ctrl+A in an opened folder picks its entries only, and Delete offers those', async () => {
    await entry(0, '项目').dblclick();
    await expect.poll(() => names(1)).toEqual(['a.txt', 'b.txt']);
    await page.keyboard.press('Control+a');
    await expect.poll(() => page.locator('.file-batch-bar span').textContent()).toBe('已选择 2 项');
    await page.keyboard.press('Delete');
    await expect.poll(() => page.locator('.files-dialog-text').textContent()).toBe('确认将已选择的 2 项移入 Windows 回收站吗？');
    await page.click('.files-dialog button:text-is("取消")');
    await page.click('.file-batch-bar button:text-is("退出多选")');
    await page.click('.files-dialog button:text-is("清空选择")');

    // The arrows walk the folder pressed in; a click on a Desktop card brings the keys back there.
    await pressColumn(1);
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => column(1).locator('.file-entry.selected .file-entry-name').allTextContents()).toEqual(['a.txt']);
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => column(1).locator('.file-entry.selected .file-entry-name').allTextContents()).toEqual(['b.txt']);
    await entry(0, 'plan.md').click();
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => column(0).locator('.file-entry.selected .file-entry-name').allTextContents()).not.toEqual(['plan.md']);
    expect(await column(1).locator('.file-entry.selected').count()).toBe(0);
    await toDesktopRoot();
  });
});

test('renaming a folder whose column is open: the column follows, and opening and pasting there work', async () => {
  await entry(0, 'Reports').dblclick();
  await expect.poll(() => names(1)).toEqual(['r1.txt', 'r2.txt']);
  await entry(0, 'Reports').click({ button: 'right' });
  await page.locator('.files-menu-item:text-is("重命名")').click();
  await page.fill('.files-dialog-input', 'Reports 2026');
  await page.click('.files-dialog button.primary');
  await expect.poll(() => names(0)).toContain('Reports 2026');
  await expect.poll(() => column(1).locator('.file-column-title').textContent()).toBe('Reports 2026');
  expect(await names(1)).toEqual(['r1.txt', 'r2.txt']);
  await expect.poll(() => entry(0, 'Reports 2026').getAttribute('class')).toContain('open-folder');

  await entry(1, 'r1.txt').dblclick();
  await expect.poll(executed, { timeout: 20_000 }).toContain(`${DESKTOP}\\Reports 2026\\r1.txt`);
  expect(await page.locator('.files-dialog').count()).toBe(0);

  await entry(0, 'plan.md').click();
  await page.keyboard.press('Control+c');
  await expect.poll(() => toast().textContent()).toBe('文件已复制');
  await pressColumn(1);
  await page.keyboard.press('Control+v');
  await expect.poll(() => toast().textContent()).toBe('已粘贴 1 个项目');
  await expect.poll(() => onDisk(`${DESKTOP}\\Reports 2026`)).toEqual(['plan.md', 'r1.txt', 'r2.txt']);
  await toDesktopRoot();
});

const ring = () =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { className: el.className, ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0, inDialog: !!el.closest('.settings-modal') };
    });

test('the keyboard alone: Tab reaches the cards, every stop shows a ring', async () => {
  // With a card picked, Enter and Space on a focused pill are the pill's.
  await entry(0, 'plan.md').click();
  const pill = (name: string) => page.locator(`.file-browser-embedded .file-category:text-is("${name}")`);
  await pill('文档').focus();
  await page.keyboard.press('Enter');
  await expect.poll(() => pill('文档').getAttribute('class')).toContain('active');
  await pill('全部').focus();
  await page.keyboard.press(' ');
  await expect.poll(() => pill('全部').getAttribute('class')).toContain('active');
  expect(await page.locator('.file-preview-dialog').count()).toBe(0);
  await pill('全部').focus();
  const seen: Awaited<ReturnType<typeof ring>>[] = [];
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press('Tab');
    const stop = await ring();
    seen.push(stop);
    if (stop.className.startsWith('file-column')) break;
  }
  const pills = seen.filter((s) => /file-category|file-tool/.test(s.className));
  expect(pills.length).toBeGreaterThan(0);
  expect(seen.filter((s) => !s.ring)).toEqual([]);
  expect(seen.at(-1)?.className).toBe('file-column');
  // The arrows pick a card of the column the focus reached.
  await page.keyboard.press('ArrowDown');
  await expect.poll(() => column(0).locator('.file-entry.selected').count()).toBe(1);
});

test('the settings dialog keeps Tab among its own controls, both ways, each with a ring', async () => {
  await page.click('.titlebar-button[title="系统设置"]');
  await page.waitForSelector('.settings-modal');
  await page.click('.settings-tab-button:has-text("外观")');
  const stops: Awaited<ReturnType<typeof ring>>[] = [];
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press('Tab');
    stops.push(await ring());
  }
  for (let i = 0; i < 10; i += 1) {
    await page.keyboard.press('Shift+Tab');
    stops.push(await ring());
  }
  expect(stops.filter((s) => !s.inDialog)).toEqual([]);
  expect(stops.filter((s) => !s.ring)).toEqual([]);
  // Round the end: the close button comes again.
  expect(stops.filter((s) => s.className.includes('settings-modal-close')).length).toBeGreaterThan(1);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-modal', { state: 'detached' });
});
