// The main surface's one way to save the settings. Every part of the surface (dialog, launcher, file
// browser, search box, language) hands in a change; each save applies the changes waiting at that moment
// to the latest stored record (the last answer, or a record another window announced), so two changes
// close together never carry each other's old values. One save runs at a time.
import type { AppSettings } from '../api';

export const SETTINGS_NOT_LOADED = '设置尚未加载，未保存';

export type SettingsChange = (settings: AppSettings) => AppSettings;
// A whole record replaces the stored one (restoring the defaults); anything else should be a change.
export type SettingsUpdate = SettingsChange | AppSettings;
export type SaveSettings = (update: SettingsUpdate) => Promise<AppSettings>;

export interface SettingsSavePorts {
  // The stored record as the surface now knows it; undefined while only its fallback is known.
  latest(): AppSettings | undefined;
  save(record: AppSettings): Promise<AppSettings>;
}

export const applyUpdate = (record: AppSettings, update: SettingsUpdate): AppSettings =>
  typeof update === 'function' ? update(record) : update;

export function createSettingsSaves(ports: SettingsSavePorts): SaveSettings {
  let pending: { update: SettingsUpdate; resolve: (s: AppSettings) => void; reject: (e: unknown) => void }[] = [];
  let running = false;

  async function pump(): Promise<void> {
    running = true;
    while (pending.length > 0) {
      const batch = pending;
      pending = [];
      try {
        const latest = ports.latest();
        if (!latest) throw new Error(SETTINGS_NOT_LOADED);
        const saved = await ports.save(batch.reduce((record, { update }) => applyUpdate(record, update), latest));
        batch.forEach(({ resolve }) => resolve(saved));
      } catch (error) {
        batch.forEach(({ reject }) => reject(error));
      }
    }
    running = false;
  }

  return (update) =>
    new Promise<AppSettings>((resolve, reject) => {
      pending.push({ update, resolve, reject });
      if (!running) void pump();
    });
}
