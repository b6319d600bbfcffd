// The main surface's one way to save the settings. Every part of the surface (dialog, launcher, file
// browser, search box, language) hands in a change; each save applies the changes waiting at that moment
// to the latest stored record (the last answer, or a record another window announced), so two changes
// close together never carry each other's old values. One save runs at a time.
import { dequal } from 'dequal';
import type { AppSettings, SettingKey } from '../api';

export const SETTINGS_NOT_LOADED = '设置尚未加载，未保存';

export type SettingsChange = (settings: AppSettings) => AppSettings;
// A whole record replaces the stored one (restoring the defaults); anything else should be a change.
export type SettingsUpdate = SettingsChange | AppSettings;
// A change names only declared keys too: TypeScript checks no extra key of a spread by itself, so a
// key a change's record holds beyond the settings must be absent.
type OnlyDeclared<R> = R & { [K in Exclude<keyof R, SettingKey>]: never };
export interface SaveSettings {
  <R extends AppSettings>(change: (settings: AppSettings) => OnlyDeclared<R>): Promise<AppSettings>;
  (record: AppSettings): Promise<AppSettings>;
}

export interface SettingsSavePorts {
  // The stored record as the surface now knows it; undefined while only its fallback is known.
  latest(): AppSettings | undefined;
  // Sends one record; answers the record as stored.
  save(record: AppSettings): Promise<AppSettings>;
  // Makes an answer the surface's latest record.
  store(saved: AppSettings): void;
}

export interface SettingsSaves {
  save: SaveSettings;
  // A record another window (or this one's own save) announced through `settings-updated`.
  heard(record: AppSettings): void;
}

export const applyUpdate = (record: AppSettings, update: SettingsUpdate): AppSettings =>
  typeof update === 'function' ? update(record) : update;

// By value: a record that went through the bridge comes back with its keys in another order.
const same = dequal;

// The values of `to` that differ from `from`.
function changes(from: AppSettings, to: AppSettings): AppSettings {
  const keys = [...new Set([...Object.keys(from), ...Object.keys(to)])] as SettingKey[];
  return Object.fromEntries(keys.filter((key) => !same(from[key], to[key])).map((key) => [key, to[key]]));
}

// The save file keeps whole records, so when another window's save overlaps ours (its record is heard
// while ours runs) the file keeps one of the two, and that one lacks the other's changes: theirs go again
// on top of ours. A record heard only after our answer cannot be told from a later, deliberate change.
export function createSettingsSaves(ports: SettingsSavePorts): SettingsSaves {
  let pending: { update: SettingsUpdate; resolve: (s: AppSettings) => void; reject: (e: unknown) => void }[] = [];
  let running = false;
  let heardDuringSave: AppSettings[] | null = null;

  async function pump(): Promise<void> {
    running = true;
    while (pending.length > 0) {
      const batch = pending;
      pending = [];
      try {
        const base = ports.latest();
        if (!base) throw new Error(SETTINGS_NOT_LOADED);
        const record = batch.reduce((acc, { update }) => applyUpdate(acc, update), base);
        const heard: AppSettings[] = [];
        heardDuringSave = heard;
        const saved = await ports.save(record).finally(() => (heardDuringSave = null));
        ports.store(saved);
        const ours = changes(base, record);
        // Our own record heard back is not another window's.
        const theirs = heard.filter((other) => !same(other, saved)).reduce<AppSettings>((acc, other) => ({ ...acc, ...changes(base, other) }), {});
        const restore = Object.fromEntries(Object.entries(theirs).filter(([key, value]) => !(key in ours) && !same(saved[key as SettingKey], value)));
        if (Object.keys(restore).length > 0) pending.unshift({ update: (s) => ({ ...s, ...restore }), resolve: () => {}, reject: () => {} });
        batch.forEach(({ resolve }) => resolve(saved));
      } catch (error) {
        batch.forEach(({ reject }) => reject(error));
      }
    }
    running = false;
  }

  return {
    save: (update: SettingsUpdate) =>
      new Promise<AppSettings>((resolve, reject) => {
        pending.push({ update, resolve, reject });
        if (!running) void pump();
      }),
    heard(record) {
      heardDuringSave?.push(record);
    },
  };
}
