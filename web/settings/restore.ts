// Restoring the defaults. The six system changes run together; the default record is then saved and the
// local values reset. Success is reported only when the save and all six commands succeeded: a failed
// save stops before anything is written locally, and a failed command leaves the user the confirmation
// to run the restore again.
import type { AppSettings, DesktopIconState } from '../api';
import { DEFAULT_HOTKEY, FLOATBALL_ENABLED_KEY, GLOBAL_HOTKEY_KEY, SCALE_MULTIPLIER_KEY, restoreDefaultsRecord } from './settingsRecord';

export interface RestorePorts {
  setLaunchAtStartupEnabled(enabled: boolean): Promise<unknown>;
  setDesktopIconVisible(visible: boolean): Promise<DesktopIconState>;
  setSystemTaskbarVisible(visible: boolean): Promise<unknown>;
  setFloatingBallVisible(visible: boolean): Promise<unknown>;
  setDockWindowVisible(visible: boolean): Promise<unknown>;
  updateGlobalHotkey(hotkey: string): Promise<unknown>;
  onDesktopIconStateChange(state: DesktopIconState): void;
  // Resolves with the stored record; rejects with the command's text.
  saveSettings(record: AppSettings): Promise<AppSettings>;
  writeStorage(key: string, value: string): void;
  // The dialog's own values; the floating-ball and dock switches take what their commands did.
  resetWorkingValues(outcome: { floatingBallHidden: boolean; dockShown: boolean }): void;
  setScaleMultiplier(value: number): void;
  onRefreshWidgets(): void;
  refreshDock(): void;
}

export interface RestoreResult {
  ok: boolean;
  // Texts of what failed, in the order of the steps.
  failures: string[];
}

const text = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export async function restoreDefaults(ports: RestorePorts): Promise<RestoreResult> {
  const record = restoreDefaultsRecord();
  const [startup, icons, taskbar, ball, dock, hotkey] = await Promise.allSettled([
    ports.setLaunchAtStartupEnabled(true),
    ports.setDesktopIconVisible(true),
    ports.setSystemTaskbarVisible(false),
    ports.setFloatingBallVisible(false),
    ports.setDockWindowVisible(true),
    ports.updateGlobalHotkey(DEFAULT_HOTKEY),
  ]);
  const failures = [startup, icons, taskbar, ball, dock, hotkey]
    .filter((outcome): outcome is PromiseRejectedResult => outcome.status === 'rejected')
    .map((outcome) => text(outcome.reason));
  if (icons.status === 'fulfilled') ports.onDesktopIconStateChange(icons.value);

  try {
    await ports.saveSettings(record);
  } catch (reason) {
    return { ok: false, failures: [...failures, text(reason)] };
  }

  try {
    ports.writeStorage(SCALE_MULTIPLIER_KEY, '1');
    ports.writeStorage(GLOBAL_HOTKEY_KEY, DEFAULT_HOTKEY);
    if (ball.status === 'fulfilled') ports.writeStorage(FLOATBALL_ENABLED_KEY, 'false');
    ports.resetWorkingValues({ floatingBallHidden: ball.status === 'fulfilled', dockShown: dock.status === 'fulfilled' });
    ports.setScaleMultiplier(1);
    ports.onRefreshWidgets();
    ports.refreshDock();
  } catch (reason) {
    failures.push(text(reason));
  }
  return { ok: failures.length === 0, failures };
}
