// The settings record's type, built from the kinds generated from app/settings/settings_table.json
// (settingKinds.ts): one key per declared setting, of its kind's type, so a save, a read or a fallback
// that names an undeclared key does not compile.
import type { SETTING_KINDS } from './settingKinds';

export interface FileCategorySetting {
  id: string;
  name?: string | null;
  custom: boolean;
}
export interface FileLocationSetting {
  id: string;
  name: string;
  kind: string;
  path?: string | null;
}

interface KindValues {
  bool: boolean;
  number: number;
  string: string;
  optional_string: string | null;
  string_list: string[];
  string_map: Record<string, string>;
  file_categories: FileCategorySetting[];
  file_locations: FileLocationSetting[];
}
type Kinds = typeof SETTING_KINDS;
export type SettingKey = keyof Kinds;
export type SettingKind = Kinds[SettingKey];
// The whole record as the program answers it.
export type SettingsRecord = { [K in SettingKey]: KindValues[Kinds[K]] };
// The record as sent or kept by a page: any of the declared keys, none other.
// An interface, so that it keeps its name where a type is printed (the command and event table tests).
export interface AppSettings extends Partial<SettingsRecord> {}
