// One page's settings saves, one at a time. Each change is a function of the latest stored record (the
// last answer, or a record heard from elsewhere), so two changes close together never undo each other;
// changes made while a save runs go together with the next one.
import type { AppSettings } from '../api';

export const SETTINGS_NOT_LOADED = '设置尚未加载，未保存';

export type SettingsChange = (settings: AppSettings) => AppSettings;

export interface SettingsQueue {
  // The stored record as another window or the surface now knows it; undefined while only the surface's
  // fallback is known (then nothing is saved).
  take(record: AppSettings | undefined): void;
  change(fn: SettingsChange): Promise<AppSettings>;
}

export function createSettingsQueue(save: (settings: AppSettings) => Promise<AppSettings>): SettingsQueue {
  let latest: AppSettings | undefined;
  let pending: { fn: SettingsChange; resolve: (s: AppSettings) => void; reject: (e: unknown) => void }[] = [];
  let running = false;

  async function pump(): Promise<void> {
    running = true;
    while (pending.length > 0) {
      const batch = pending;
      pending = [];
      try {
        if (!latest) throw new Error(SETTINGS_NOT_LOADED);
        const record = batch.reduce((acc, { fn }) => fn(acc), latest);
        const saved = await save(record);
        latest = saved;
        batch.forEach(({ resolve }) => resolve(saved));
      } catch (error) {
        batch.forEach(({ reject }) => reject(error));
      }
    }
    running = false;
  }

  return {
    take(record) {
      latest = record;
    },
    change(fn) {
      return new Promise<AppSettings>((resolve, reject) => {
        pending.push({ fn, resolve, reject });
        if (!running) void pump();
      });
    },
  };
}
