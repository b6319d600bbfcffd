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
  // Sends one record; answers the record as stored.
  save(record: AppSettings): Promise<AppSettings>;
  // Makes an answer the surface's latest record.
  store(saved: AppSettings): void;
}

export const applyUpdate = (record: AppSettings, update: SettingsUpdate): AppSettings =>
  typeof update === 'function' ? update(record) : update;

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// The keys whose values differ between two records.
function changedKeys(from: AppSettings, to: AppSettings): string[] {
  return [...new Set([...Object.keys(from), ...Object.keys(to)])].filter((key) => !same(from[key], to[key]));
}

export function createSettingsSaves(ports: SettingsSavePorts): SaveSettings {
  let pending: { update: SettingsUpdate; resolve: (s: AppSettings) => void; reject: (e: unknown) => void }[] = [];
  let running = false;

  async function pump(): Promise<void> {
    running = true;
    while (pending.length > 0) {
      const batch = pending;
      pending = [];
      try {
        const base = ports.latest();
        if (!base) throw new Error(SETTINGS_NOT_LOADED);
        const record = batch.reduce((acc, { update }) => applyUpdate(acc, update), base);
        const saved = await ports.save(record);
        // Another window's save announced while ours ran was not in our record, and whichever of the
        // two the file kept lacks the other's changes: its own changes go again on top of ours.
        const heard = ports.latest();
        ports.store(saved);
        if (heard && heard !== base) {
          const ours = new Set(changedKeys(base, record));
          const theirs = changedKeys(base, heard).filter((key) => !ours.has(key) && !same(saved[key], heard[key]));
          if (theirs.length > 0) {
            const restore = Object.fromEntries(theirs.map((key) => [key, heard[key]]));
            pending.unshift({ update: (s) => ({ ...s, ...restore }), resolve: () => {}, reject: () => {} });
          }
        }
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
