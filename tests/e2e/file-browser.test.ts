// The file browser in the real main page on a simulated session: columns and history, the Desktop
// root's rules, the clipboard keys, categories through paste and rename, batch delete and move, the
// watcher's event, a listing that times out, the preview, and locations.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { animationsDone, launchBrowser, type Browser } from './lib/browser';
import type { PageBridge } from './lib/page-bridge';
import { DESKTOP, filesScript, openMain, screenshotDir, startFilesSession, type FilesSession } from './lib/files-pages';
import type { Script } from './lib/scripted-shell';
import { saveNatively } from './lib/settings-dialog';

let session: FilesSession;
let browser: Browser;
let page: Page;
let control: PageBridge;

const SCRIPT: Script = filesScript({ get_installed_apps: { value: [] }, open_path: { value: null } });
// The surface lists the Desktop itself; the real listing is used, not the settings dialog's empty one.
delete SCRIPT.scan_desktop_files;

const column = (i: number) => page.locator('.file-browser-embedded .file-column').nth(i);
const names = (i: number) => column(i).locator('.file-entry-name').allTextContents();
const entry = (i: number, name: string) => column(i).locator(`.file-entry:has(.file-entry-name:text-is("${name}"))`);
const columnCount = () => page.locator('.file-browser-embedded .file-column').count();
const toast = () => page.locator('.files-toast');
const menuItem = (text: string) => page.locator(`.files-menu-item:text-is("${text}")`);
const dialogButton = (text: string) => page.locator(`.files-dialog button:text-is("${text}")`);
const assignments = () => (session.storedSettings().customFileCategories ?? {}) as Record<string, string>;
const press = async (key: string) => {
  await page.locator('.file-browser-embedded').focus();
  await page.keyboard.press(key);
};

beforeAll(async () => {
  session = await startFilesSession(SCRIPT);
  for (const f of ['report.docx', 'app.exe', 'notes.txt', 'file2.txt', 'file10.txt', 'x1.txt', 'x2.txt', 'm1.txt', 'm2.txt']) session.write(`${DESKTOP}\\${f}`);
  session.write('C:\\Docs\\plan.docx');
  session.write(`${DESKTOP}\\A\\B\\C\\deep.txt`);
  mkdirSync(session.host(`${DESKTOP}\\A\\B2`), { recursive: true });
  session.write('C:\\Src\\pasted.txt');
  mkdirSync(session.host('C:\\Target'), { recursive: true });
  mkdirSync(session.host('C:\\Proj'), { recursive: true });
  session.write('C:\\Proj\\p.txt');
  await session.fixtures('shortcut', `${DESKTOP}\\app.lnk`, `${DESKTOP}\\app.exe`);
  await session.fixtures('shortcut', `${DESKTOP}\\Plan.lnk`, 'C:\\Docs\\plan.docx');
  browser = await launchBrowser();
  control = await session.shell.connectAs('dock-window', await browser.context.newPage());
  page = await browser.context.newPage();
  await openMain(page, session.shell, '.file-browser-embedded .file-entry');
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await session?.shell.stop();
  if (session) rmSync(session.root, { recursive: true, force: true });
});

describe('file browser', () => {
  test('the Desktop root, sorting by name, columns and history', async () => {
    // Programs and shortcuts to them are the launcher's; a shortcut to a document is a document.
    await page.click('.file-browser-embedded .file-tool:has-text("名称")');
    await expect.poll(() => names(0)).toEqual(['A', 'file2.txt', 'file10.txt', 'm1.txt', 'm2.txt', 'notes.txt', 'Plan.lnk', 'report.docx', 'x1.txt', 'x2.txt']);
    await page.click('.file-browser-embedded .file-category:text-is("文档")');
    await expect.poll(() => names(0)).toEqual(['file2.txt', 'file10.txt', 'm1.txt', 'm2.txt', 'notes.txt', 'Plan.lnk', 'report.docx', 'x1.txt', 'x2.txt']);
    await page.click('.file-browser-embedded .file-doc-pill:has-text("Word")');
    await expect.poll(() => names(0)).toEqual(['Plan.lnk', 'report.docx']);
    await page.click('.file-browser-embedded .file-category:text-is("全部")');

    await entry(0, 'A').dblclick();
    await entry(1, 'B').dblclick();
    await entry(2, 'C').dblclick();
    await expect.poll(columnCount).toBe(4);
    await expect.poll(() => names(3)).toEqual(['deep.txt']);
    await expect.poll(() => page.locator('.file-browser-embedded .file-columns').evaluate((e) => e.scrollLeft + e.clientWidth >= e.scrollWidth - 1)).toBe(true);
    const back = () => page.click('.file-browser-embedded .file-tool[aria-label="后退"]');
    await back();
    await expect.poll(columnCount).toBe(3);
    await page.click('.file-browser-embedded .file-tool[aria-label="前进"]');
    await expect.poll(columnCount).toBe(4);
    await back();
    await entry(1, 'B2').dblclick();
    await expect.poll(columnCount).toBe(3);
    // opening from the second column dropped what followed
    expect(await page.locator('.file-browser-embedded .file-tool[aria-label="前进"]').isDisabled()).toBe(true);
    // the watched folders are the shown ones, never the Desktop root
    const watched = () => session.shell.calls('set_file_browser_watch_paths').at(-1)?.args.paths;
    await expect.poll(watched).toEqual([`${DESKTOP}\\A`, `${DESKTOP}\\A\\B2`]);

    // A file written by another program shows after the watcher's event.
    session.write(`${DESKTOP}\\A\\B2\\fresh.txt`);
    await control.invoke('plugin:event|emit', { event: 'file-browser-directories-changed', payload: { paths: [`${DESKTOP}\\A\\B2`.toLowerCase()] } });
    await expect.poll(() => names(2)).toEqual(['fresh.txt']);
    await column(0).locator('.file-column-title').click();
    await expect.poll(columnCount).toBe(1);
  });

  test('Ctrl+C copies the one selected file, Ctrl+X does nothing; Space previews', async () => {
    await entry(0, 'notes.txt').click();
    await press('Control+c');
    await expect.poll(() => toast().textContent()).toBe('文件已复制');
    expect(session.shell.calls('copy_path_to_clipboard').at(-1)!.args).toEqual({ path: `${DESKTOP}\\notes.txt` });
    await press('Control+x');
    expect(session.shell.calls('set_files_clipboard')).toHaveLength(0);

    // Space previews the selected file in shown order; Escape closes it.
    await press(' ');
    await expect.poll(() => page.locator('.file-preview-dialog .file-preview-name').textContent()).toBe('notes.txt');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.file-preview-dialog', { state: 'detached' });
  });

  test('a paste into the Desktop root with "Work" active, and a rename that keeps the category', async () => {
    await page.click('.file-browser-embedded .file-tool[aria-label="新建顶部分类"]');
    await page.fill('.files-dialog-input', 'Work');
    await page.click('.files-dialog button.primary');
    await page.click('.file-browser-embedded .file-category:text-is("Work")');
    await expect.poll(() => names(0)).toEqual([]);

    expect((await control.invoke('set_files_clipboard', { paths: ['C:\\Src\\pasted.txt'], cut: false })).ok).toBe(true);
    await page.locator('.file-browser-embedded').focus();
    await page.keyboard.press('Control+v');
    await expect.poll(() => toast().textContent()).toBe('已粘贴 1 个项目');
    await expect.poll(() => names(0)).toEqual(['pasted.txt']);
    const workId = Object.values(assignments())[0];
    expect(assignments()).toEqual({ [`${DESKTOP}\\pasted.txt`]: workId });

    await entry(0, 'pasted.txt').click({ button: 'right' });
    await menuItem('重命名').click();
    await page.fill('.files-dialog-input', 'kept.txt');
    await page.click('.files-dialog button.primary');
    await expect.poll(() => names(0)).toEqual(['kept.txt']);
    // The category follows the rename in the settings file, saved after the listing shows the name.
    await expect.poll(() => assignments()).toEqual({ [`${DESKTOP}\\kept.txt`]: workId });
    await page.click('.file-browser-embedded .file-category:text-is("全部")');
  });

  test.each([
    { what: 'a rename onto a neighbour', action: '重命名', on: 'notes.txt', name: 'file2.txt', error: '"file2.txt" 已存在' },
    { what: 'a rename to a name Windows refuses', action: '重命名', on: 'notes.txt', name: '设计稿:终版?.txt', error: '名称无效' },
    { what: 'a new folder with a slash', action: '新建文件夹', on: null, name: 'a/b', error: '文件夹名称无效' },
  ])('$what is refused in an alert and changes nothing', async ({ action, on, name, error }) => {
    const before = await names(0);
    if (on) {
      await entry(0, on).click({ button: 'right' });
    } else {
      await column(0).click({ button: 'right', position: { x: 20, y: (await column(0).boundingBox())!.height - 12 } });
      await menuItem('新建 ›').hover();
    }
    await menuItem(action).click();
    await page.fill('.files-dialog-input', name);
    await page.click('.files-dialog button.primary');
    await expect.poll(() => page.locator('.files-dialog-text').textContent()).toBe(error);
    await dialogButton('完成').click();
    await expect.poll(() => page.locator('.files-dialog').count()).toBe(0);
    expect(await names(0)).toEqual(before);
  });

  test('a menu opened at the right edge keeps itself and its submenu inside the window', async () => {
    const last = column((await columnCount()) - 1);
    const box = (await last.boundingBox())!;
    await last.click({ button: 'right', position: { x: box.width - 4, y: box.height - 12 } });
    await menuItem('新建 ›').hover();
    const viewport = page.viewportSize()!;
    for (const menu of [page.locator('.files-menu:not(.files-submenu)'), page.locator('.files-submenu')]) {
      await menu.waitFor();
      await expect.poll(async () => {
        const b = (await menu.boundingBox())!;
        return b.x >= 0 && b.y >= 0 && b.x + b.width <= viewport.width && b.y + b.height <= viewport.height;
      }).toBe(true);
    }
    await page.keyboard.press('Escape');
  });

  test('a multi-delete with one failing item, and a move through the picker', async () => {
    session.shell.patchScript({
      recycle_files: [
        { value: { succeeded: [`${DESKTOP}\\x1.txt`], failed: [{ path: `${DESKTOP}\\x2.txt`, reason: '文件正在使用' }] } },
        { value: { succeeded: [`${DESKTOP}\\x2.txt`], failed: [] } },
      ],
    });
    await entry(0, 'x1.txt').click({ modifiers: ['Control'] });
    await entry(0, 'x2.txt').click({ modifiers: ['Control'] });
    await expect.poll(() => page.locator('.file-batch-bar span').textContent()).toBe('已选择 2 项');
    await press('Delete');
    await expect.poll(() => page.locator('.files-dialog-text').textContent()).toBe('确认将已选择的 2 项移入 Windows 回收站吗？');
    await dialogButton('移入回收站').click();
    await expect.poll(() => page.locator('.files-dialog-title').textContent()).toBe('部分完成');
    expect(await page.locator('.files-dialog-text').textContent()).toBe('成功 1 项，失败 1 项。');
    expect(await page.locator('.file-batch-bar span').textContent()).toBe('已选择 1 项');
    await dialogButton(' 重试失败项').click();
    await expect.poll(() => session.shell.calls('recycle_files').length).toBe(2);
    expect(session.shell.calls('recycle_files')[1].args).toEqual({ paths: [`${DESKTOP}\\x2.txt`] });
    await expect.poll(() => page.locator('.files-dialog-title').textContent()).toBe('操作完成');
    await dialogButton('完成').click();

    session.shell.patchScript({ select_directory: { value: 'C:\\Target' } });
    await entry(0, 'm1.txt').click({ modifiers: ['Control'] });
    await entry(0, 'm2.txt').click({ modifiers: ['Control'] });
    await page.click('.file-batch-bar button:text-is("移动到")');
    await menuItem('选择文件夹...').click();
    await expect.poll(() => page.locator('.files-dialog-title').textContent()).toBe('操作完成');
    expect(existsSync(session.host('C:\\Target\\m1.txt')) && existsSync(session.host('C:\\Target\\m2.txt'))).toBe(true);
    await dialogButton('完成').click();
    await page.click('.file-batch-bar button:text-is("退出多选")');
  });

  test('locations: the Desktop itself, a deleted folder, retry, and a listing that times out', async () => {
    session.shell.patchScript({ select_directory: { value: DESKTOP } });
    await page.click('.file-browser-embedded .file-tool:text-is("添加位置")');
    await expect.poll(() => toast().textContent()).toBe('该位置已添加，已为你切换');
    expect(page.locator('.file-location-tab')).toBeTruthy();
    expect(await page.locator('.file-browser-embedded .file-location-tab').count()).toBe(1);

    session.shell.patchScript({ select_directory: { value: 'C:\\Proj' } });
    await page.click('.file-browser-embedded .file-tool:text-is("添加位置")');
    await expect.poll(() => names(0)).toEqual(['p.txt']);
    const stored = () => (session.storedSettings().fileLocations ?? []) as { kind: string; path?: string; id: string }[];
    await expect.poll(() => stored().map((l) => l.path ?? l.kind)).toEqual(['desktop', 'C:\\Proj']);
    expect(stored()[1].id).toMatch(/^custom:[0-9a-f-]{36}$/);

    rmSync(session.host('C:\\Proj'), { recursive: true, force: true });
    await page.click('.file-browser-embedded .file-location-tab:text-is("桌面")');
    await page.click('.file-browser-embedded .file-location-tab:text-is("Proj")');
    await page.waitForSelector('.file-browser-embedded .file-location-tab.unavailable');
    await page.waitForSelector('.file-browser-embedded .file-retry');
    session.write('C:\\Proj\\back.txt');
    await page.click('.file-browser-embedded .file-retry');
    await expect.poll(() => names(0)).toEqual(['back.txt']);
    expect(await page.locator('.file-browser-embedded .file-location-tab.unavailable').count()).toBe(0);

    // The listing of a folder that answers late.
    mkdirSync(session.host('C:\\Proj\\Slow'), { recursive: true });
    await page.click('.file-browser-embedded .file-column-title');
    session.shell.patchScript({ scan_directory: { value: { path: 'C:\\Proj\\Slow', files: [] }, delayMs: 9000 } });
    await control.invoke('plugin:event|emit', { event: 'file-browser-directories-changed', payload: { paths: ['c:\\proj'] } });
    await expect.poll(() => names(0), { timeout: 20_000 }).toEqual([]);
    await expect.poll(() => column(0).locator('.file-column-error').textContent(), { timeout: 20_000 }).toBe('读取文件夹超时');
    const script = { ...SCRIPT };
    session.shell.setScript(script);
    await page.click('.file-browser-embedded .file-retry');
    await expect.poll(() => names(0)).toEqual(['back.txt', 'Slow']);
  });

  test('five locations keep the toolbar on one row, every tab reachable', async () => {
    for (const folder of ['C:\\项目资料-2025', 'C:\\Photos from the trip', 'C:\\Downloads\\Installers', 'C:\\合同与发票']) {
      mkdirSync(session.host(folder), { recursive: true });
      session.shell.patchScript({ select_directory: { value: folder } });
      const tabs = await page.locator('.file-browser-embedded .file-location-tab').count();
      await page.click('.file-browser-embedded .file-tool:text-is("添加位置")');
      await expect.poll(() => page.locator('.file-browser-embedded .file-location-tab').count()).toBe(tabs + 1);
    }
    const toolbar = page.locator('.file-browser-embedded .file-toolbar').first();
    const rows = await toolbar.evaluate((bar) => {
      const boxes = [...bar.children].map((c) => c.getBoundingClientRect());
      return { top: Math.min(...boxes.map((b) => b.top)), bottom: Math.max(...boxes.map((b) => b.bottom)), tallest: Math.max(...boxes.map((b) => b.height)), right: Math.max(...boxes.map((b) => b.right)), barRight: bar.getBoundingClientRect().right };
    });
    expect(rows.bottom - rows.top).toBeLessThanOrEqual(rows.tallest + 1);
    expect(rows.right).toBeLessThanOrEqual(rows.barRight + 1);
    // The last tab scrolls into view and takes its click; the add button stays in reach.
    await page.click('.file-browser-embedded .file-location-tab:text-is("合同与发票")');
    await expect.poll(() => page.locator('.file-browser-embedded .file-location-tab.active').textContent()).toBe('合同与发票');
    await page.click('.file-browser-embedded .file-location-tab:text-is("桌面")');
    expect(await page.locator('.file-browser-embedded .file-tool:text-is("添加位置")').isVisible()).toBe(true);
  });

  test('English texts; screenshots with three columns, a multi-selection and a preview', async () => {
    await saveNatively(control, session.root, { language: 'en' });
    await expect.poll(() => page.locator('.file-browser-embedded .file-location-tab').first().textContent()).toBe('Desktop');
    await expect.poll(() => page.locator('.file-browser-embedded .file-category').allTextContents()).toEqual(['All', 'Archives', 'Folders', 'Documents', 'Images', 'Videos', 'Others', 'Work']);
    await page.click('.file-browser-embedded .file-location-tab:text-is("Desktop")');
    await column(0).click({ button: 'right', position: { x: 10, y: 5 } });
    expect(await page.locator('.files-menu > .files-menu-row > .files-menu-item').allTextContents()).toEqual(['New ›', 'Paste (Ctrl+V)', 'Sort by ›', 'Refresh']);
    await page.keyboard.press('Escape');
    await saveNatively(control, session.root, { language: 'zh' });
    await expect.poll(() => page.locator('.file-browser-embedded .file-location-tab').first().textContent()).toBe('桌面');

    await entry(0, 'A').dblclick();
    await entry(1, 'B').dblclick();
    await expect.poll(columnCount).toBe(3);
    await entry(0, 'file2.txt').click({ modifiers: ['Control'] });
    await entry(0, 'notes.txt').click({ modifiers: ['Control'] });
    const shots = screenshotDir();
    for (const theme of ['dark', 'light'] as const) {
      await saveNatively(control, session.root, { theme });
      await expect.poll(() => page.evaluate(() => document.body.className)).toContain(`theme-${theme}`);
      await page.waitForSelector('.file-batch-bar');
      await animationsDone(page);
      writeFileSync(join(shots, `file-browser-columns-${theme}.png`), await page.screenshot());
    }
    await page.click('.file-batch-bar button:text-is("退出多选")');
    await dialogButton('清空选择').click();
    await entry(0, 'notes.txt').click();
    await press(' ');
    await page.waitForSelector('.file-preview-dialog');
    await animationsDone(page);
    writeFileSync(join(shots, 'file-browser-preview-light.png'), await page.screenshot());
    await page.keyboard.press('Escape');
  });

  test("a photo's card shows a picture of the card's size, not the photo decoded whole", async () => {
    const photo = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(1600, 1000);
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#3a6ea5';
      g.fillRect(0, 0, 1600, 1000);
      g.fillStyle = '#e8c07d';
      g.fillRect(400, 250, 800, 500);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    });
    writeFileSync(session.host(`${DESKTOP}\\A\\B2\\photo.jpg`), Buffer.from(photo, 'base64'));
    await page.click('.file-browser-embedded .file-location-tab:text-is("桌面")');
    await column(0).locator('.file-column-title').click();
    await entry(0, 'A').dblclick();
    await entry(1, 'B2').dblclick();
    await control.invoke('plugin:event|emit', { event: 'file-browser-directories-changed', payload: { paths: [`${DESKTOP}\\A\\B2`.toLowerCase()] } });
    const picture = entry(2, 'photo.jpg').locator('.file-entry-icon img');
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 20_000 }).toBeGreaterThan(0);
    const { width, height, edge } = await picture.evaluate((img: HTMLImageElement) => ({
      width: img.naturalWidth,
      height: img.naturalHeight,
      edge: Math.ceil(48 * 1.35 * devicePixelRatio),
    }));
    expect(width).toBe(edge);
    expect(height).toBe(Math.round((edge * 1000) / 1600));
  });
});
