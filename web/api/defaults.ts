import { defaultSetting, type FileCategorySetting, type FileLocationSetting } from './settingsTable';

// Default lists shared by the settings dialog, the launcher and the file browser: the declaration's.
export const DEFAULT_LAUNCHER_CATEGORIES: readonly string[] = defaultSetting('launcherCategories');
export const DEFAULT_FILE_CATEGORIES: readonly FileCategorySetting[] = defaultSetting('fileCategories');
export const DEFAULT_FILE_LOCATIONS: readonly FileLocationSetting[] = defaultSetting('fileLocations');
