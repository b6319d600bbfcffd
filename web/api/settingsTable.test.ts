// The pages' side of app/settings/settings_table.json: the record type generated from it is current,
// each page's own record is the one its description gives, and switches read by the declaration.
import { describe, expect, it } from 'vitest';
import declaration from '../../app/settings/settings_table.json';
import { SETTING_KINDS } from './settingKinds';
import type { AppSettings } from './settingsRecord';
import { DECLARED_SETTINGS, defaultSetting, isSettingOn, pageSettings } from './settingsTable';

const TOP_BAR_KEYS = Object.keys(SETTING_KINDS).filter((key) => key.startsWith('topBar'));

describe('settings declaration', () => {
  it('the generated kinds are the table, in its order', () => {
    expect(Object.entries(SETTING_KINDS)).toEqual(declaration.settings.map((s) => [s.key, s.kind]));
    expect(new Set(DECLARED_SETTINGS.map((s) => s.key)).size).toBe(DECLARED_SETTINGS.length);
    for (const s of DECLARED_SETTINGS) expect(s.kind === 'bool', s.key).toBe(s.on !== undefined);
  });

  it('the surface falls back to the defaults but for the engine and opacity, without three keys', () => {
    const surface = pageSettings('surface');
    for (const key of ['launcherLayout', 'globalHotkey', 'desktopMode']) expect(surface).not.toHaveProperty(key);
    expect(surface).toMatchObject({ defaultSearchEngine: 'Baidu', opacity: 0.9, hideSystemTaskbar: true, wallpaper: 'mist', dockMagnification: 110.5 });
    expect(surface.fileCategories).toEqual(['all', 'archive', 'folder', 'document', 'image', 'video', 'other'].map((id) => ({ id, custom: false })));
    expect(surface.fileLocations).toEqual([{ id: 'desktop', name: 'desktop', kind: 'desktop' }]);
    expect(Object.keys(surface)).toHaveLength(DECLARED_SETTINGS.length - 3);
  });

  it('the restore record is the default record without desktopMode and launcherLayout', () => {
    const restore = pageSettings('restore');
    expect(Object.keys(restore)).toEqual(DECLARED_SETTINGS.map((s) => s.key).filter((k) => k !== 'desktopMode' && k !== 'launcherLayout'));
    expect(restore).toMatchObject({ defaultSearchEngine: 'https://www.baidu.com/s?wd=', opacity: 0.96, globalHotkey: 'middle_mouse', enableEscapeClose: false });
  });

  it('the dock falls back to its own record', () => {
    expect(pageSettings('dock')).toEqual({
      autoHideDesktopIcons: false,
      hideSystemTaskbar: false,
      launchAtStartup: true,
      defaultSearchEngine: 'Baidu',
      dockAutoHide: false,
      opacity: 0.9,
      theme: 'dark',
      language: 'zh',
      customAppCategories: {},
      launcherCategories: ['全部', '办公', '设计', '开发', '沟通', '娱乐', '工具', '系统', '其他'],
      fileCategories: ['all', 'archive', 'folder', 'document', 'image', 'video', 'other'].map((id) => ({ id, custom: false })),
      fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop' }],
      customFileCategories: {},
      removedApps: [],
      dockWindowScale: 1,
      dockWindowOpacity: 0,
      dockIconScale: 1,
      dockMagnification: 110.5,
      showDockReflections: false,
      showSystemTray: true,
      showSystemMenu: true,
      showDockSearch: true,
      showSystemNetwork: true,
      showSystemSound: true,
      dockSnapToEdge: true,
      dockPreventMaximizedOverlap: true,
      dockAlwaysOnTop: true,
      dockDragLocked: true,
      dockPosition: 'bottom',
    });
  });

  it('every call gives fresh lists', () => {
    const a = pageSettings('restore');
    (a.launcherCategories as string[]).push('x');
    expect(pageSettings('restore').launcherCategories).toHaveLength(9);
    expect(defaultSetting('fileCategories')).not.toBe(defaultSetting('fileCategories'));
  });

  it.each([
    [undefined, true, false],
    [true, true, true],
    [false, false, false],
    [null, true, false],
    ['yes', true, false],
  ])('%j reads as on unless false %s, on only if true %s', (value, unlessFalse, onlyIfTrue) => {
    // A damaged record: a switch that holds no boolean.
    expect(isSettingOn({ showSystemTray: value } as AppSettings, 'showSystemTray')).toBe(unlessFalse);
    expect(isSettingOn({ dockAlwaysOnTop: value } as AppSettings, 'dockAlwaysOnTop')).toBe(onlyIfTrue);
  });

  it('the switches that count as on only when true', () => {
    const onlyIfTrue = DECLARED_SETTINGS.filter((s) => !isSettingOn({}, s.key)).map((s) => s.key);
    expect(onlyIfTrue).toEqual([
      'autoHideDesktopIcons',
      'hideSystemTaskbar',
      'launchAtStartup',
      'dockAutoHide',
      'showDockReflections',
      'dockAlwaysOnTop',
      'dockDragLocked',
      'enableEscapeClose',
    ]);
    for (const key of TOP_BAR_KEYS) expect(isSettingOn({}, key as never), key).toBe(true);
  });
});
