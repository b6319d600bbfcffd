// The pages' settings record names only declared keys: each line marked below must fail the type check
// (web.types), so a misspelt key in a save, a read or a fallback does not compile.
import { describe, expect, it } from 'vitest';
import { pageSettings, type AppSettings, type SettingKey } from '../api';
import type { SaveSettings, SettingsUpdate } from './settingsSaves';

describe('settings record type', () => {
  it('refuses undeclared keys in a save, a read and a fallback', () => {
    const saves: AppSettings[] = [];
    const save: SaveSettings = async (update: SettingsUpdate) => {
      const record = typeof update === 'function' ? update({}) : update;
      saves.push(record);
      return record;
    };
    // @ts-expect-error a misspelt key in a whole record
    void save({ dockAutoHid: true });
    // @ts-expect-error a misspelt key in a change
    void save((s) => ({ ...s, themee: 'light' }));
    // @ts-expect-error a value of another kind
    void save({ dockAutoHide: 'yes' });
    void save((s) => ({ ...s, theme: 'light' }));

    const fallback = pageSettings('surface');
    // @ts-expect-error a read of an undeclared key
    expect(fallback.wallpaperr).toBeUndefined();
    // @ts-expect-error an undeclared key as a setting's name
    const key: SettingKey = 'topBarRightClock';
    expect(key in fallback).toBe(false);
    expect(saves.map((s) => Object.keys(s))).toEqual([['dockAutoHid'], ['themee'], ['dockAutoHide'], ['theme']]);
  });
});
