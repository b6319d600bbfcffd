import type { AppSettings } from './types';

// Default lists shared by the settings dialog, the launcher and the file browser (equal to the native defaults).
export const DEFAULT_LAUNCHER_CATEGORIES = ['全部', '办公', '设计', '开发', '沟通', '娱乐', '工具', '系统', '其他'] as const;

export interface FileCategoryDefault {
  id: string;
  custom: false;
}
export const DEFAULT_FILE_CATEGORIES: readonly FileCategoryDefault[] = [
  'all',
  'archive',
  'folder',
  'document',
  'image',
  'video',
  'other',
].map((id) => ({ id, custom: false as const }));

export const DEFAULT_FILE_LOCATIONS = [{ id: 'desktop', name: 'desktop', kind: 'desktop' }] as const;

// The keys of the default record whose values the settings dialog's restore and the surface's fallback
// share: the dock's looks and behaviour, the top bar's switches and the wallpaper.
export function defaultLooksAndSwitches(): Partial<AppSettings> {
  const on = true;
  return {
    dockWindowScale: 1,
    dockWindowOpacity: 0,
    showDockReflections: false,
    showSystemTray: on,
    showSystemMenu: on,
    showDockSearch: on,
    showSystemNetwork: on,
    showSystemSound: on,
    topBarEnabled: on,
    topBarLeftEnabled: on,
    topBarCenterEnabled: on,
    topBarRightEnabled: on,
    topBarLeftAppearance: on,
    topBarLeftSettings: on,
    topBarLeftStickyNote: on,
    topBarLeftBrand: on,
    topBarRightTime: on,
    topBarRightDate: on,
    topBarRightBrightness: on,
    topBarRightSound: on,
    topBarRightNetwork: on,
    topBarRightBluetooth: on,
    topBarRightTray: on,
    topBarRightInputMethod: on,
    topBarRightBattery: on,
    dockSnapToEdge: on,
    dockPreventMaximizedOverlap: on,
    dockAlwaysOnTop: on,
    dockDragLocked: on,
    dockPosition: 'bottom',
    wallpaper: 'mist',
  };
}
