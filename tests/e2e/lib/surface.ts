// A script of the main surface's start-up commands for the scripted shell, and small readers of the page.
import type { Page } from 'playwright-core';
import type { Script } from './scripted-shell';

export const SETTINGS = {
  autoHideDesktopIcons: false,
  hideSystemTaskbar: false,
  launchAtStartup: false,
  defaultSearchEngine: 'Bing',
  dockAutoHide: false,
  opacity: 0.96,
  theme: 'dark',
  language: 'zh',
  wallpaper: 'mist',
  enableEscapeClose: false,
  desktopMode: 'office',
};

export const REMOTE_FALLBACK_POLICY = {
  minSupportedVersion: '0.1.0',
  forceUpdate: false,
  message: null,
  hotUpdateVersion: null,
  hotUpdateUrl: null,
  hotUpdateForce: null,
  hotUpdateMessage: null,
  source: 'fallback',
};

export function surfaceScript(over: Script = {}, settings: Record<string, unknown> = {}): Script {
  return {
    get_app_status: { value: { app_name: '岚狸桌面', version: '0.4.1', platform: 'windows' } },
    load_settings: { value: { ...SETTINGS, ...settings } },
    get_desktop_icon_state: { value: { supported: true, visible: true, message: 'Windows 桌面图标控制可用' } },
    set_desktop_icon_visible: { value: { supported: true, visible: true, message: 'Windows 桌面图标控制可用' } },
    scan_desktop_files: { value: [] },
    get_installed_apps: { value: [] },
    get_local_file_icon: { value: null },
    load_update_policy: { value: REMOTE_FALLBACK_POLICY },
    get_dock_window_visible: { value: true },
    hide_main_window: { value: null },
    minimize_main_window: { value: null },
    finish_main_window_show_animation_preparation: { value: null, emit: [{ event: 'main-window-show-animation-requested', to: 'main' }] },
    ...over,
  };
}

export const frameIds = (page: Page) =>
  page.$$eval('.desktop-widget-frame', (els) => els.map((e) => (e as HTMLElement).dataset.widgetIdentity ?? ''));

export const storedLayout = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_widgets_layout') ?? 'null') as { id: string; size?: string; enabled: boolean }[]);

export async function centerOf(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`no box for ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
