// The settings dialog in the real main page on the commands test shell: real settings and the wired
// commands on the simulated session, scripted answers for the commands other subsystems have not wired.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { animationsDone, buildDir, launchBrowser, type Browser } from './lib/browser';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { waitFor } from './lib/shell';
import { appDataDir, closeDialog, openDialog, saveNatively as saveAll, settingsDialogScript, switchOf, toast } from './lib/settings-dialog';

let root: string;
let shell: ScriptedShell;
let browser: Browser;
let page: Page;
let control: PageBridge;
let defaults: Record<string, unknown>;

const settingsFile = () => join(appDataDir(root), 'settings.json');
const stored = () => JSON.parse(readFileSync(settingsFile(), 'utf8')) as Record<string, unknown>;
const storedKey = (key: string) => () => (existsSync(settingsFile()) ? stored()[key] : undefined);

const saveNatively = (change: Record<string, unknown>) => saveAll(control, root, change);

async function freshMainPage(): Promise<Page> {
  await page?.close();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1180, height: 760 });
  await page.goto(shell.windowUrl('main'));
  await page.waitForSelector('.titlebar-button[title="系统设置"]', { timeout: 60_000 });
  return page;
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-settings-session-'));
  shell = await startScriptedShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
    script: settingsDialogScript(),
  });
  browser = await launchBrowser();
  const controlPage = await browser.context.newPage();
  await controlPage.goto(shell.windowUrl('dock-window'));
  control = await connectPage(controlPage);
  // No settings.json yet: this is the default record.
  defaults = (await control.invoke('load_settings')).value as Record<string, unknown>;
  expect(existsSync(settingsFile())).toBe(false);
  await freshMainPage();
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('features', () => {
  test('desktop icons, the taskbar time-out and an unwired command', async () => {
    await saveNatively({ hideSystemTaskbar: false });
    await openDialog(page, '功能');

    // Explorer answers with the state unchanged and no message.
    shell.patchScript({ set_desktop_icon_visible: { value: { supported: true, visible: true, message: '' } } });
    await switchOf(page, '双击左键隐藏/显示桌面图标').click();
    await expect.poll(() => toast(page).textContent()).toBe('桌面图标操作失败，详情已写入 desktop-icon.log');
    expect(await toast(page).getAttribute('class')).toContain('is-error');
    const log = join(appDataDir(root), 'logs', 'desktop-icon.log');
    await waitFor('the desktop-icon log line', () => existsSync(log) && readFileSync(log, 'utf8').includes('Windows Explorer 未返回预期状态'));
    expect(stored().autoHideDesktopIcons).toBe(false);
    expect(await switchOf(page, '双击左键隐藏/显示桌面图标').getAttribute('aria-checked')).toBe('false');

    // The taskbar command never answers: the setting is stored first and stays.
    shell.patchScript({ set_system_taskbar_visible: { never: true } });
    // The switch shows what was stored natively above, whatever the page saved meanwhile.
    await expect.poll(() => switchOf(page, '隐藏系统任务栏').getAttribute('aria-checked')).toBe('false');
    await switchOf(page, '隐藏系统任务栏').click();
    await waitFor('hideSystemTaskbar stored', storedKey('hideSystemTaskbar'));
    await expect.poll(() => toast(page).textContent(), { timeout: 15_000 }).toBe('系统任务栏操作失败，请稍后重试');
    // A normal toast, not the error style.
    expect(await toast(page).getAttribute('class')).not.toContain('is-error');
    expect(stored().hideSystemTaskbar).toBe(true);
    expect(await switchOf(page, '隐藏系统任务栏').getAttribute('aria-checked')).toBe('true');

    // A failing command turns its switch back; its text goes to the console, not to a toast.
    shell.setScript(settingsDialogScript({ set_floating_ball_visible: { error: 'Command set_floating_ball_visible not found' } }));
    const warned = page.waitForEvent('console', (m) => m.text().includes('Command set_floating_ball_visible not found'));
    await switchOf(page, '辅助悬浮球').click();
    await warned;
    await expect.poll(() => switchOf(page, '辅助悬浮球').getAttribute('aria-checked')).toBe('false');
    expect(await page.locator('.settings-toast', { hasText: 'Command set_floating_ball_visible not found' }).count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('orvelane_floatball_enabled'))).toBe('false');
    shell.setScript(settingsDialogScript());
    await closeDialog(page);
  });
});

describe('restore defaults', () => {
  test('a failing command keeps the confirmation open; a full restore leaves the default record', async () => {
    await saveNatively({ desktopMode: 'apps', launcherLayout: '{"pages":[]}', theme: 'light', topBarEnabled: false, dockMagnification: 60 });
    await openDialog(page, '基础');
    const confirm = async () => {
      await page.click('.settings-button:has-text("恢复默认")');
      await page.click('.settings-button:has-text("确认恢复")');
    };

    shell.patchScript({ set_dock_window_visible: { error: 'Command set_dock_window_visible not found' } });
    await confirm();
    await expect.poll(() => toast(page).textContent()).toBe('恢复默认设置失败');
    expect(await toast(page).getAttribute('class')).not.toContain('is-error');
    expect(await page.locator('.settings-reset-confirm-dialog').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.settings-reset-confirm-dialog', { state: 'detached' });

    // Without a recovery session the real taskbar command refuses to hide the taskbar; answer as it would.
    shell.setScript(settingsDialogScript({ set_system_taskbar_visible: { value: { supported: true, visible: false } } }));
    await confirm();
    await expect.poll(() => toast(page).textContent()).toBe('已恢复默认设置');
    await page.waitForSelector('.settings-reset-confirm-dialog', { state: 'detached' });
    // Once the layout is gone the launcher stores its first-run arrangement again.
    const { launcherLayout, ...after } = stored();
    const { launcherLayout: defaultLayout, ...rest } = defaults;
    expect(defaultLayout).toBeNull();
    expect(after).toEqual(rest);
    expect(after.desktopMode).toBe('office');
    expect(launcherLayout === null || (Array.isArray(JSON.parse(String(launcherLayout))) && !String(launcherLayout).includes('pages'))).toBe(true);
    expect(shell.calls('update_global_hotkey').at(-1)?.args).toEqual({ hotkey: 'middle_mouse' });
    expect(await page.evaluate(() => localStorage.getItem('orvelane_scale_multiplier'))).toBe('1');
    shell.setScript(settingsDialogScript());
    await closeDialog(page);
  });
});

describe('reconciliation, events and the top bar', () => {
  test('launch at startup, the floating-ball event and the top-bar dependencies', async () => {
    await saveNatively({ launchAtStartup: false });
    // Windows holds the launch-at-startup entry although the setting says no.
    expect((await control.invoke('set_launch_at_startup_enabled', { enabled: true })).ok).toBe(true);
    await openDialog(page, '基础');
    await waitFor('launchAtStartup reconciled', storedKey('launchAtStartup'));
    await expect.poll(() => switchOf(page, '开机自启').getAttribute('aria-checked')).toBe('true');

    await page.click('.settings-tab-button:has-text("功能")');
    await control.invoke('plugin:event|emit_to', { target: 'main', event: 'floating-ball-visibility-changed', payload: true });
    await expect.poll(() => switchOf(page, '辅助悬浮球').getAttribute('aria-checked')).toBe('true');
    expect(await page.evaluate(() => localStorage.getItem('orvelane_floatball_enabled'))).toBe('true');

    await page.click('.settings-tab-button:has-text("顶部信息栏")');
    const switches = page.locator('.settings-tab-top-bar button[role="switch"]');
    await switches.nth(0).click();
    await waitFor('topBarEnabled off', () => storedKey('topBarEnabled')() === false);
    await shell.waitForCall('hide_top_bar_window');
    const states = await switches.evaluateAll((all) => all.map((s) => [(s as HTMLButtonElement).disabled, s.getAttribute('aria-checked')]));
    expect(states.slice(1).every(([disabled, checked]) => disabled === true && checked === 'true')).toBe(true);
    await switches.nth(0).click();
    await shell.waitForCall('sync_top_bar_z_order');
    const order = shell.calls().map((c) => c.cmd).filter((c) => c.endsWith('top_bar_window') || c === 'sync_top_bar_z_order');
    expect(order.slice(-2)).toEqual(['show_top_bar_window', 'sync_top_bar_z_order']);
    await closeDialog(page);
  });
});

describe('widgets and the dock tab', () => {
  test('the same widget twice gives two instances', async () => {
    await openDialog(page, '组件');
    const add = page.locator('.settings-widget-card[data-widget="clock"] button[title="添加到桌面"]');
    await add.click();
    await add.click();
    await expect.poll(() => toast(page).textContent()).toBe('已成功添加到桌面');
    const clocks = await page.evaluate(() =>
      (JSON.parse(localStorage.getItem('orvelane_widgets_layout') ?? '[]') as { id: string; instanceId?: string; size: string }[]).filter(
        (entry) => entry.id === 'clock' && entry.instanceId?.startsWith('clock-1'),
      ),
    );
    expect(clocks).toHaveLength(2);
    expect(new Set(clocks.map((c) => c.instanceId)).size).toBe(2);
    expect(clocks.every((c) => c.size === 'large')).toBe(true);
    await closeDialog(page);
  });

  test('auto-hide on and off again gives the overlap guard back', async () => {
    await openDialog(page, 'Dock 栏');
    const autoHide = switchOf(page, '自动隐藏');
    const guard = switchOf(page, '防止最大化窗口覆盖 Dock');
    await expect.poll(() => guard.getAttribute('aria-checked')).toBe('true');
    await autoHide.click();
    await waitFor('auto-hide saved', async () => storedKey('dockAutoHide')() === true, 30_000);
    expect(storedKey('dockPreventMaximizedOverlap')()).toBe(false);
    await expect.poll(() => guard.getAttribute('aria-checked')).toBe('false');
    await autoHide.click();
    await waitFor('auto-hide off saved', async () => storedKey('dockAutoHide')() === false, 30_000);
    expect(storedKey('dockPreventMaximizedOverlap')()).toBe(true);
    await expect.poll(() => guard.getAttribute('aria-checked')).toBe('true');
    await closeDialog(page);
  });

  test('an edit request out of range opens nothing; Escape closes the shortcut picker first', async () => {
    await page.evaluate(() => localStorage.setItem('orvelane_dock_edit_request', JSON.stringify({ section: 'apps', index: 99 })));
    await control.invoke('plugin:event|emit', { event: 'open-dock-settings', payload: null });
    await page.waitForSelector('.settings-tab-dock');
    await page.waitForFunction(() => localStorage.getItem('orvelane_dock_edit_request') === null);
    // The request is taken on the next turn of the page's event loop; give it that turn and a frame.
    await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 0)));
    expect(await page.locator('.figma-dialog-card').count()).toBe(0);

    await page.click('button[aria-label="添加本地应用或文件"]');
    await page.click('button[aria-label="选择本地文件或应用程序"]');
    await page.waitForSelector('.desktop-shortcut-picker');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.desktop-shortcut-picker', { state: 'detached' });
    expect(await page.locator('.figma-dialog-card').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.figma-dialog-card', { state: 'detached' });
    expect(await page.locator('.settings-modal-overlay:not(.modal-exiting)').count()).toBe(1);
    await closeDialog(page);
  });
});

test('screenshots of the general and dock tabs in both themes', async () => {
  const shots = join(process.env.ORVELANE_BUILD_DIR ?? tmpdir(), 'e2e-screenshots');
  mkdirSync(shots, { recursive: true });
  for (const theme of ['dark', 'light'] as const) {
    await saveNatively({ theme });
    await expect.poll(() => page.evaluate(() => document.body.className)).toContain(`theme-${theme}`);
    for (const [tab, name] of [
      ['基础', 'general'],
      ['Dock 栏', 'dock'],
    ] as const) {
      await openDialog(page, tab);
      // The restore above showed the dock, so its controls are drawn.
      if (name === 'dock') await page.waitForSelector('.settings-dock-controls');
      await animationsDone(page);
      writeFileSync(join(shots, `settings-${name}-${theme}.png`), await page.screenshot());
    }
    await closeDialog(page);
  }
  expect(existsSync(join(shots, 'settings-dock-light.png'))).toBe(true);
});
