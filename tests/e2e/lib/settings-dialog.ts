// The settings dialog on the commands test shell: scripted answers for the commands whose bodies other
// subsystems have not wired yet (answering as those bodies will), and readers of the dialog.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { PageBridge } from './page-bridge';
import { waitFor } from './shell';
import { REMOTE_FALLBACK_POLICY } from './surface';
import type { Script } from './scripted-shell';

export function settingsDialogScript(over: Script = {}): Script {
  return {
    // what the main surface needs to come up
    get_installed_apps: { value: [] },
    scan_desktop_files: { value: [] },
    get_local_file_icon: { value: null },
    get_current_app_info: { error: 'no icon' },
    get_taskbar_pinned_apps: { value: { apps: [], missingApps: [] } },
    load_update_policy: { value: REMOTE_FALLBACK_POLICY },
    finish_main_window_show_animation_preparation: {
      value: null,
      emit: [{ event: 'main-window-show-animation-requested', to: 'main' }],
    },
    hide_main_window: { value: null },
    minimize_main_window: { value: null },
    // the floating ball, the hotkey and the top bar
    get_floating_ball_visible: { value: false },
    set_floating_ball_visible: { value: null },
    update_global_hotkey: { value: null },
    show_top_bar_window: { value: null },
    hide_top_bar_window: { value: null },
    sync_top_bar_z_order: { value: true },
    get_website_favicon_cached: { value: null },
    ...over,
  };
}

// Where the simulated session keeps the program's files.
export const appDataDir = (sessionRoot: string) => join(sessionRoot, 'C', 'Users', 'user', 'AppData', 'Roaming', 'com.orvelane.rireririv');

// A change saved from another window (`control`), as native code does after changing the settings on
// the user's behalf. The main page stores the launcher's own layout whenever the stored one is missing
// or not its own; a whole record saved from elsewhere meanwhile would race that save, so it waits first.
export async function saveNatively(control: PageBridge, sessionRoot: string, change: Record<string, unknown>): Promise<void> {
  const file = join(appDataDir(sessionRoot), 'settings.json');
  await waitFor("the launcher's layout stored", () => {
    const layout = existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>).launcherLayout : undefined;
    return typeof layout === 'string' && layout.startsWith('[');
  });
  const loaded = await control.invoke('load_settings');
  const saved = await control.invoke('save_settings', { settings: { ...(loaded.value as object), ...change } });
  if (!saved.ok) throw new Error(String(saved.value));
  await control.invoke('plugin:event|emit', { event: 'settings-updated', payload: saved.value });
}

export const SETTINGS_BUTTON = '.titlebar-button[title="系统设置"]';

export async function openDialog(page: Page, tab?: string): Promise<void> {
  if ((await page.locator('.settings-modal').count()) === 0) await page.click(SETTINGS_BUTTON);
  await page.waitForSelector('.settings-modal');
  if (tab) await page.click(`.settings-tab-button:has-text("${tab}")`);
}

export async function closeDialog(page: Page): Promise<void> {
  while ((await page.locator('.settings-modal-overlay:not(.modal-exiting)').count()) > 0) await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-modal', { state: 'detached' });
}

export const switchOf = (page: Page, label: string) => page.locator(`button[role="switch"][aria-label="${label}"]`);
export const toast = (page: Page) => page.locator('.settings-toast');
