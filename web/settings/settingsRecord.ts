// What the dialog reads from the settings record: the record it restores, the defaults its controls
// fall back to, and the fixed option lists of its drop-downs.
import { defaultSetting, pageSettings, type AppSettings } from '../api';

// The default record without `desktopMode` and `launcherLayout`: the native reader fills those two, so a
// saved restore equals the default record. Every call gives fresh lists.
export const restoreDefaultsRecord = (): AppSettings => pageSettings('restore');

export interface Option {
  value: string;
  // A text key, or with `fixed` the text itself.
  label: string;
  fixed?: boolean;
}

export const LANGUAGE_OPTIONS: readonly Option[] = [
  { value: 'zh', label: '简体中文', fixed: true },
  { value: 'en', label: 'English', fixed: true },
];

export const DEFAULT_HOTKEY = defaultSetting('globalHotkey');
export const HOTKEY_OPTIONS: readonly Option[] = [
  { value: 'middle_mouse', label: '双击 鼠标中键', fixed: true },
  { value: 'left_alt', label: '双击 左Alt', fixed: true },
  { value: 'right_alt', label: '双击 右Alt', fixed: true },
  { value: 'left_ctrl', label: '双击 左Ctrl', fixed: true },
  { value: 'right_ctrl', label: '双击 右Ctrl', fixed: true },
];

// Engine ids; the default record's query address is none of them and shows as the first.
export const SEARCH_ENGINE_OPTIONS: readonly Option[] = [
  { value: 'Baidu', label: 'search.engine.baidu' },
  { value: 'Bing', label: 'search.engine.bing' },
  { value: 'Google', label: 'search.engine.google' },
  { value: '360', label: 'search.engine.360' },
  { value: 'Sogou', label: 'search.engine.sogou' },
];

export const DOCK_POSITION_OPTIONS: readonly Option[] = [
  { value: 'bottom', label: 'settings.dock.position.bottom' },
  { value: 'left', label: 'settings.dock.position.left' },
  { value: 'right', label: 'settings.dock.position.right' },
];

// The option a drop-down shows: the one whose value equals the current value, else the first.
export function shownOption(options: readonly Option[], value: unknown): Option {
  return options.find((option) => option.value === value) ?? options[0];
}

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// The hotkey held by the record, else the one kept in local storage.
export function heldHotkey(globalHotkey: unknown, stored: string | null): string | null {
  return nonEmptyText(globalHotkey) ?? nonEmptyText(stored);
}

// The hotkey shown: the one held, else the default.
export const hotkeyOf = (globalHotkey: unknown, stored: string | null): string => heldHotkey(globalHotkey, stored) ?? DEFAULT_HOTKEY;

export const numberOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export interface WorkingValues {
  glassOpacity: number;
  interfaceScale: number;
  dockWindowScale: number;
  dockWindowOpacity: number;
  dockIconScale: number;
  dockMagnification: number;
}

export const DOCK_SLIDER_DEFAULTS = {
  dockWindowScale: defaultSetting('dockWindowScale'),
  dockWindowOpacity: defaultSetting('dockWindowOpacity'),
  dockIconScale: defaultSetting('dockIconScale'),
  dockMagnification: defaultSetting('dockMagnification'),
} as const;

export function workingValuesOf(record: AppSettings, scaleMultiplier: number): WorkingValues {
  return {
    glassOpacity: numberOr(record.opacity, defaultSetting('opacity')),
    interfaceScale: scaleMultiplier,
    dockWindowScale: numberOr(record.dockWindowScale, DOCK_SLIDER_DEFAULTS.dockWindowScale),
    dockWindowOpacity: numberOr(record.dockWindowOpacity, DOCK_SLIDER_DEFAULTS.dockWindowOpacity),
    dockIconScale: numberOr(record.dockIconScale, DOCK_SLIDER_DEFAULTS.dockIconScale),
    dockMagnification: numberOr(record.dockMagnification, DOCK_SLIDER_DEFAULTS.dockMagnification),
  };
}

// Local storage keys of the dialog.
export const GLOBAL_HOTKEY_KEY = 'orvelane_global_hotkey';
export const FLOATBALL_ENABLED_KEY = 'orvelane_floatball_enabled';
export const SCALE_MULTIPLIER_KEY = 'orvelane_scale_multiplier';
export { DOCK_EDIT_REQUEST_KEY } from '../common/dockKeys';
