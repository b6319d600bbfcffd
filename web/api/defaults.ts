import { defaultSetting } from './settingsTable';

// The launcher's default categories (the declaration's), shared by the dialog and the launcher.
export const DEFAULT_LAUNCHER_CATEGORIES: readonly string[] = defaultSetting('launcherCategories');
