// The settings declaration (app/settings/settings_table.json, from which the native record is generated
// too): the record's keys and kinds, its defaults, how each switch reads, and the pages' own records.
import declaration from '../../app/settings/settings_table.json';
import type { AppSettings, SettingKey, SettingKind, SettingsRecord } from './settingsRecord';

// Where a page's own record differs from the defaults: left out (false) or another value. The dock's
// fallback holds only the keys that name it.
type PageRule = false | true | { value: unknown };
export interface DeclaredSetting {
  key: SettingKey;
  kind: SettingKind;
  default: unknown;
  absent?: 'required';
  on?: 'unlessFalse' | 'onlyIfTrue';
  normalise?: string;
  surface?: PageRule;
  restore?: PageRule;
  dock?: PageRule;
}
export const DECLARED_SETTINGS = declaration.settings as readonly DeclaredSetting[];

// JSON values only, so a copy through JSON is whole; every call gives fresh lists.
const copyOf = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export type SettingsPage = 'surface' | 'restore' | 'dock';

// The record a page works with while the program's is not there (surface, dock), or the dialog's
// restore-defaults record.
export function pageSettings(page: SettingsPage): AppSettings {
  // Each value is the declaration's own, of its key's kind (settingsTable.test.ts holds them to it).
  const record: Partial<Record<SettingKey, unknown>> = {};
  for (const setting of DECLARED_SETTINGS) {
    const rule = setting[page];
    if (page === 'dock' ? rule === undefined || rule === false : rule === false) continue;
    record[setting.key] = copyOf(typeof rule === 'object' ? rule.value : setting.default);
  }
  return record as AppSettings;
}

export function defaultSetting<K extends SettingKey>(key: K): SettingsRecord[K] {
  const setting = DECLARED_SETTINGS.find((s) => s.key === key);
  return copyOf(setting?.default) as SettingsRecord[K];
}

const ON_ONLY_IF_TRUE: ReadonlySet<string> = new Set(DECLARED_SETTINGS.filter((s) => s.on === 'onlyIfTrue').map((s) => s.key));

// How a page reads a switch of a record that may be partial or damaged: an "onlyIfTrue" switch is on only
// when true, every other one unless it is false.
export function isSettingOn(settings: AppSettings | null | undefined, key: SettingKey): boolean {
  const value = settings?.[key];
  return ON_ONLY_IF_TRUE.has(key) ? value === true : value !== false;
}
