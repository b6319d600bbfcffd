// The launcher in the real main page on a simulated session: first run, categories, dragging (merge,
// the dock), the menus, renaming a shortcut, adding an application and the Recycle Bin.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { animationsDone, launchBrowser, type Browser } from './lib/browser';
import type { PageBridge } from './lib/page-bridge';
import { centerOf, dragTo, filesScript, openMain, screenshotDir, startFilesSession, START_MENU, type FilesSession } from './lib/files-pages';
import { waitFor } from './lib/shell';
import { saveNatively } from './lib/settings-dialog';

let session: FilesSession;
let browser: Browser;
let page: Page;
let dock: PageBridge;

const lnk = (name: string) => `${START_MENU}\\${name}.lnk`;
const target = (name: string) => `C:\\Apps\\${name}.exe`;
const entry = (name: string, path = lnk(name), targetPath: string | null = target(name)) => ({ name, path, icon: null, targetPath, searchOnly: false });
const APPS = [
  entry('this.pc', 'shell:MyComputerFolder', null),
  entry('recycle.bin', 'shell:RecycleBinFolder', null),
  entry('Calculator'),
  entry('Notepad'),
  entry('Zoom'),
  entry('Microsoft Teams'),
  entry('Visual Studio Code'),
  entry('WeChat'),
  entry('My Tool'),
];

const item = (name: string) => `.app-launcher-embedded .launcher-item:has(.launcher-label:text-is("${name}"))`;
const labels = () => page.locator('.app-launcher-embedded .launcher-item > .launcher-label').allTextContents();
const layout = () => JSON.parse(String(session.storedSettings().launcherLayout ?? '[]')) as { name: string; type: string; children?: { name: string }[] }[];
const summary = () => layout().map((i) => (i.type === 'folder' ? `${i.name}[${i.children!.map((c) => c.name).join(',')}]` : i.name));
const menuItem = (text: string) => page.locator(`.files-menu-item:text-is("${text}")`);
const toast = () => page.locator('.files-toast');

// The embedded dock bar (the dock window is hidden in these tests) and its tool entries.
const TOOLS = '.bottom-dock-bar-embedded .dock-section.tools [data-dock-entry-id]';
const toolIds = () => page.locator(TOOLS).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.dockEntryId!));

// The point between the tool entries i - 1 and i.
async function dockGap(i: number): Promise<{ x: number; y: number }> {
  const boxes = await page.locator(TOOLS).evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  const [a, b] = [boxes[i - 1], boxes[i]];
  return { x: (a.x + a.width + b.x) / 2, y: a.y + a.height / 2 };
}

// The grid's last cell is free in every layout of these tests.
async function emptyArea(): Promise<void> {
  const grid = page.locator('.app-launcher-embedded .launcher-grid');
  const box = (await grid.boundingBox())!;
  await grid.click({ button: 'right', position: { x: box.width - 4, y: box.height - 4 } });
}


beforeAll(async () => {
  session = await startFilesSession(
    filesScript({ get_installed_apps: { value: APPS }, open_or_focus_app: { value: null }, get_dock_window_visible: { value: false } }),
  );
  for (const app of APPS.slice(2)) {
    session.write(target(app.name), 'MZ');
    await session.fixtures('shortcut', lnk(app.name), target(app.name));
  }
  browser = await launchBrowser();
  const dockPage = await browser.context.newPage();
  dock = await session.shell.connectAs('dock-window', dockPage);
  await dock.listen('external-dock-app-drag-state');
  page = await browser.context.newPage();
  await openMain(page, session.shell, '.app-launcher-embedded .launcher-item');
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await session?.shell.stop();
  if (session) rmSync(session.root, { recursive: true, force: true });
});

describe('launcher', () => {
  test('first run, categories, opening and a merge by dragging', async () => {
    // The meeting apps go into 会议, placed first; the surface names the two shell folders itself.
    await waitFor('the first layout saved', () => session.storedSettings().launcherLayout);
    expect(summary()).toEqual(['会议[Zoom,Microsoft Teams]', '我的电脑', '回收站', 'Calculator', 'Notepad', 'Visual Studio Code', 'WeChat', 'My Tool']);
    expect(await labels()).toEqual(['会议', '我的电脑', '回收站', 'Calculator', 'Notepad', 'Visual Studio Code', 'WeChat', 'My Tool']);
    // Labels are cut by the cell's width: a long name ends in an ellipsis, a short one shows whole.
    const cut = (name: string) =>
      page.locator(`${item(name)} .launcher-label`).evaluate((e) => ({ over: e.scrollWidth > e.clientWidth, ellipsis: getComputedStyle(e).textOverflow }));
    expect(await cut('Visual Studio Code')).toEqual({ over: true, ellipsis: 'ellipsis' });
    expect((await cut('WeChat')).over).toBe(false);

    for (const [category, names] of [
      ['开发', ['Visual Studio Code']],
      ['沟通', ['Zoom', 'Microsoft Teams', 'WeChat']],
      ['工具', ['Calculator', 'Notepad', 'My Tool']],
      ['系统', ['我的电脑', '回收站']],
    ] as const) {
      await page.click(`.app-launcher-embedded .launcher-category:text-is("${category}")`);
      await expect.poll(labels).toEqual(names);
    }
    await page.click('.app-launcher-embedded .launcher-category:text-is("全部")');

    await page.click(item('Notepad'));
    await session.shell.waitForCall('open_or_focus_app');
    expect(session.shell.calls('open_or_focus_app')[0].args).toMatchObject({ path: lnk('Notepad'), targetPath: target('Notepad') });

    await dragTo(page, await centerOf(page, `${item('Notepad')} .launcher-icon`), await centerOf(page, `${item('Calculator')} .launcher-icon`));
    await expect.poll(summary).toEqual(['会议[Zoom,Microsoft Teams]', '我的电脑', '回收站', '新建文件夹[Calculator,Notepad]', 'Visual Studio Code', 'WeChat', 'My Tool']);
  });

  test('a drag onto the embedded dock between its second and third tool adds the app at index 2', async () => {
    const before = summary();
    await page.waitForSelector(TOOLS);
    const shown = await toolIds();
    await dragTo(page, await centerOf(page, `${item('WeChat')} .launcher-icon`), await dockGap(2));
    await expect.poll(() => page.evaluate(() => localStorage.getItem('orvelane_dock_apps'))).toContain('WeChat');
    const id = `dock:apps:${encodeURIComponent(lnk('WeChat'))}`;
    const order = JSON.parse((await page.evaluate(() => localStorage.getItem('orvelane_dock_pinned_order'))) ?? '[]') as string[];
    expect(order[2]).toBe(id);
    // The bar shows it where it was dropped, the others in their order.
    await expect.poll(toolIds).toEqual([...shown.slice(0, 2), id, ...shown.slice(2)]);
    expect(summary()).toEqual(before);
    const states = (await dock.events()).filter((e) => e.event === 'external-dock-app-drag-state').map((e) => e.payload);
    expect(states.at(-2)).toMatchObject({ active: true, app: { name: 'WeChat' } });
    expect(states.at(-1)).toEqual({ active: false });
    expect(await page.evaluate(() => document.body.classList.contains('launcher-dragging-over-dock'))).toBe(false);
  });

  test('remove, then adding the same file again restores it; an uninstalled app is pruned, a manual one stays', async () => {
    await page.click(item('My Tool'), { button: 'right' });
    await menuItem('从启动器移除').click();
    await expect.poll(labels).not.toContain('My Tool');
    await waitFor('My Tool removed', () => (session.storedSettings().removedApps as string[] | undefined)?.includes('My Tool'));

    session.shell.patchScript({ select_file: { value: lnk('My Tool') } });
    await emptyArea();
    await menuItem('新增应用').click();
    await expect.poll(() => toast().textContent()).toBe('已恢复应用“My Tool”');
    await expect.poll(labels).toContain('My Tool');

    // A program outside the list, added by hand, and Notepad uninstalled.
    session.write('C:\\Tools\\Extra.exe', 'MZ');
    session.shell.patchScript({ select_file: { value: 'C:\\Tools\\Extra.exe' } });
    await emptyArea();
    await menuItem('新增应用').click();
    await expect.poll(() => toast().textContent()).toBe('已新增应用“Extra”');
    await waitFor('Extra stored', () => summary().includes('Extra'));
    session.shell.patchScript({ select_file: { value: 'C:\\Tools\\notes.txt' } });
    await emptyArea();
    await menuItem('新增应用').click();
    await expect.poll(() => page.locator('.files-dialog-text').textContent()).toBe('新增应用失败：请选择可启动的应用文件（如 .exe、.lnk 或 .url）');
    await page.click('.files-dialog button:text-is("完成")');

    session.shell.patchScript({ get_installed_apps: { value: APPS.filter((a) => a.name !== 'Notepad') } });
    await page.reload();
    await page.waitForSelector(item('Extra'));
    await expect.poll(summary).toContain('新建文件夹[Calculator]');
    expect(summary()).toContain('Extra');
    expect(await labels()).toContain('Extra');
  });

  test('renaming a shortcut renames the file and the dock entry', async () => {
    await page.click(item('WeChat'), { button: 'right' });
    await menuItem('重命名').click();
    await page.fill('.files-dialog-input', 'Chat2');
    await page.click('.files-dialog button.primary');
    await expect.poll(labels).toContain('Chat2');
    await waitFor('the shortcut renamed', () => existsSync(session.host(`${START_MENU}\\Chat2.lnk`)) && !existsSync(session.host(lnk('WeChat'))));
    const dockApps = async () => JSON.parse((await page.evaluate(() => localStorage.getItem('orvelane_dock_apps'))) ?? '[]') as { name: string; path: string }[];
    await expect.poll(async () => (await dockApps()).find((a) => a.name === 'Chat2')?.path).toBe(`${START_MENU}\\Chat2.lnk`);
  });

  test('emptying the Recycle Bin answered no, then yes', async () => {
    session.write('C:\\Users\\user\\Documents\\old.txt');
    expect((await dock.invoke('recycle_files', { paths: ['C:\\Users\\user\\Documents\\old.txt'] })).ok).toBe(true);
    for (const yes of [false, true]) {
      await session.sim({ op: 'sim.answer_confirmations', yes });
      await page.click(item('回收站'), { button: 'right' });
      await menuItem('清空回收站').click();
      await session.shell.waitForCall('empty_recycle_bin', yes ? 2 : 1);
      if (yes) await expect.poll(() => toast().textContent()).toBe('回收站已清空');
      else expect(await toast().count()).toBe(0);
    }
    expect(await page.locator('.files-dialog').count()).toBe(0);
  });

  test('a 3,000-entry folder open in the list view at item scale 100 leaves the launcher its two rows', async () => {
    for (let i = 0; i < 3000; i += 1) session.write(`C:\\Many\\entry-${String(i).padStart(4, '0')}.txt`);
    session.write('C:\\Many\\Sub\\inner.txt');
    session.shell.patchScript({ select_directory: { value: 'C:\\Many' } });
    const browserPanel = '.file-browser-embedded';
    await page.click(`${browserPanel} .file-tool:text-is("添加位置")`);
    await page.waitForSelector(`${browserPanel} .file-column .file-entry`, { timeout: 30_000 });
    // By name, descending: the folder comes first.
    await page.click(`${browserPanel} .file-tool:has-text("名称")`);
    await page.click(`${browserPanel} .file-tool:has-text("名称")`);
    await page.click(`${browserPanel} .file-tool[aria-label="切换视图"]`);
    await page.locator(`${browserPanel} input[aria-label="图标大小"]`).evaluate((el: HTMLInputElement) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, '100');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.locator(`${browserPanel} .file-entry.list:has(.file-entry-name:text-is("Sub"))`).dblclick();
    await expect.poll(() => page.locator(`${browserPanel} .file-column`).count()).toBe(2);
    await animationsDone(page);

    const boxes = await page.evaluate(() => {
      const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect().toJSON() as DOMRect;
      const scroll = document.querySelector('.app-launcher-embedded .launcher-scroll') as HTMLElement;
      const body = document.querySelector('.file-browser-embedded .file-column-body') as HTMLElement;
      const f = Number(getComputedStyle(document.querySelector('.app-launcher-embedded')!).getPropertyValue('--launcher-scale'));
      const zoom = document.querySelector('.desktop-content')!.getBoundingClientRect().width / 1440;
      return {
        zoom,
        rowsHeight: 2 * 96 * f * zoom,
        scroll: scroll.getBoundingClientRect().toJSON() as DOMRect,
        items: [...document.querySelectorAll('.app-launcher-embedded .launcher-item')].map((e) => e.getBoundingClientRect().toJSON() as DOMRect),
        launcher: box('.app-launcher-embedded'),
        browser: box('.file-browser-embedded'),
        region: box('.desktop-right-content'),
        listScrolls: body.scrollHeight > body.clientHeight,
      };
    });
    // The launcher shows two rows of cells in full, and every item of them inside its panel.
    expect(boxes.scroll.height).toBeGreaterThanOrEqual(boxes.rowsHeight - 1);
    for (const item of boxes.items) expect(item.bottom).toBeLessThanOrEqual(boxes.scroll.bottom + 0.5);
    // The file browser takes what is left of the region and scrolls its 3,000 rows inside.
    expect(boxes.browser.top).toBeGreaterThanOrEqual(boxes.launcher.bottom);
    expect(boxes.browser.bottom).toBeLessThanOrEqual(boxes.region.bottom + 0.5);
    expect(boxes.browser.height).toBeGreaterThan(100 * boxes.zoom);
    expect(boxes.listScrolls).toBe(true);
    writeFileSync(join(screenshotDir(), 'launcher-beside-file-browser-dark.png'), await page.screenshot());
  });

  test('English texts; screenshots embedded and full screen with a folder open and a drag over the dock', async () => {
    await saveNatively(dock, session.root, { language: 'en' });
    await expect.poll(() => page.locator('.app-launcher-embedded .launcher-category').allTextContents()).toEqual(['All', 'Office', 'Design', 'Develo...', 'Commun...', 'Entert...', 'Tools', 'System', 'Other']);
    // The two shell folders under their English names.
    await expect.poll(labels).toEqual(expect.arrayContaining(['This PC', 'Trash']));
    await emptyArea();
    expect(await page.locator('.files-menu-item').allTextContents()).toEqual(['Refresh apps', 'Add application', 'New folder', 'New top category', 'Reset removed apps']);
    await page.keyboard.press('Escape');
    await saveNatively(dock, session.root, { language: 'zh' });
    await expect.poll(() => page.locator('.app-launcher-embedded .launcher-category').first().textContent()).toBe('全部');

    const gap = await dockGap(2);
    const shots = screenshotDir();
    for (const theme of ['dark', 'light'] as const) {
      await saveNatively(dock, session.root, { theme });
      await expect.poll(() => page.evaluate(() => document.body.className)).toContain(`theme-${theme}`);
      await page.click(item('会议'));
      await page.waitForSelector('.launcher-folder-card');
      await animationsDone(page);
      writeFileSync(join(shots, `launcher-folder-${theme}.png`), await page.screenshot());
      await page.keyboard.press('Escape');
      await page.waitForSelector('.launcher-folder-card', { state: 'detached' });

      // a drag held over the embedded dock, then taken away
      const from = await centerOf(page, `${item('Visual Studio Code')} .launcher-icon`);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      for (let i = 1; i <= 10; i += 1) await page.mouse.move(from.x + ((gap.x - from.x) * i) / 10, from.y + ((gap.y - from.y) * i) / 10);
      await expect.poll(() => page.evaluate(() => document.body.classList.contains('launcher-dragging-over-dock'))).toBe(true);
      writeFileSync(join(shots, `launcher-drag-over-dock-${theme}.png`), await page.screenshot());
      // released outside the grid and the dock: nothing changes
      for (let i = 1; i <= 5; i += 1) await page.mouse.move(gap.x - ((gap.x - 5) * i) / 5, gap.y - ((gap.y - 400) * i) / 5);
      await expect.poll(() => page.evaluate(() => document.body.classList.contains('launcher-dragging-over-dock'))).toBe(false);
      await page.mouse.up();
      // the drag library swallows clicks for 50 ms after a drop and shows no sign of it: the length of that
      await page.waitForTimeout(120);

      await page.click('.app-launcher-embedded .launcher-tool:text-is("全屏展示")');
      await page.waitForSelector('.launcher-fullscreen-overlay .launcher-item');
      await animationsDone(page);
      writeFileSync(join(shots, `launcher-fullscreen-${theme}.png`), await page.screenshot());
      await page.keyboard.press('Escape');
      await page.waitForSelector('.launcher-fullscreen-overlay', { state: 'detached' });
    }
    // the drag that was called off added nothing to the dock
    expect(await page.evaluate(() => localStorage.getItem('orvelane_dock_apps'))).not.toContain('Visual Studio Code');
  });
});
