import { beforeEach, describe, expect, test } from 'vitest';
import { DOCK_REMOVED_TASKBAR_APPS_KEY } from '../common/dockKeys';
import { readRemovedTaskbarApps, type DockLists } from '../shared/dockDefaults';
import { listEntryId, orderWithEntryAt, toolSectionIds } from '../shared/dockOrder';
import { memoryStorage } from '../../tests/web/memoryStorage';
import { addToDock, isOnDock, recordDockChange, removeFromDock, renamedEntry, showsRenamedApp } from './launcherDock';
import type { LayoutApp } from './launcherLayout';

const notepad: LayoutApp = { id: 'Notepad', name: 'Notepad', path: 'C:\\Apps\\Notepad.lnk', icon: 'i', targetPath: 'C:\\Windows\\notepad.exe', type: 'app' };
const lists = (apps: DockLists['apps'] = []): DockLists => ({
  webLinks: [],
  apps,
  files: [{ name: 'Doc', path: 'C:\\d.txt' }],
  systemTools: ['file-manager', 'app-dock', 'clock'],
});

beforeEach(() => {
  Object.defineProperty(globalThis, 'localStorage', { value: memoryStorage(), configurable: true });
});

describe('dock keys', () => {
  // A name-only key is encoded whole, index and all, as the bar reads it back.
  test.each([
    [{ name: 'x', url: 'https://a.b/?q=1' }, 'dock:apps:https%3A%2F%2Fa.b%2F%3Fq%3D1'],
    [{ name: 'x', path: 'C:\\A B\\x.exe' }, 'dock:apps:C%3A%5CA%20B%5Cx.exe'],
    [{ name: '记 事' }, 'dock:apps:%E8%AE%B0%20%E4%BA%8B%3A3'],
  ])('key of %j', (item, key) => expect(listEntryId('apps', item, 3)).toBe(key));

  test('the stored order is kept, gone keys dropped, new ones appended as the bar does, or put at the index', () => {
    const l = lists([{ name: 'A', path: 'a' }]);
    const present = toolSectionIds(l.apps, l.systemTools, l.files);
    const order = orderWithEntryAt(['dock:system-tool:clock', 'dock:apps:gone', 'dock:apps:a'], present, 'dock:files:C%3A%5Cd.txt', 1);
    expect(order).toEqual(['dock:system-tool:clock', 'dock:files:C%3A%5Cd.txt', 'dock:apps:a', 'dock:system-tool:file-manager', 'dock:system-tool:app-dock']);
    expect(orderWithEntryAt(order, present, 'dock:apps:a', 0)[0]).toBe('dock:apps:a');
    expect(orderWithEntryAt(order, present, 'dock:apps:a', 99).at(-1)).toBe('dock:apps:a');
  });
});

describe('adding to the dock', () => {
  test.each([
    ['same launcher id', { name: 'Other', path: 'x', launcherId: 'Notepad' }, true],
    ['same path as its target', { name: 'Other', path: 'c:/windows/NOTEPAD.exe' }, true],
    ['same name without a launcher id', { name: 'Notepad', path: 'y' }, true],
    ['same name but another launcher id', { name: 'Notepad', path: 'y', launcherId: 'z' }, false],
  ])('%s', (_, entry, present) => expect(isOnDock([entry], notepad)).toBe(present));

  test('appended with AppWindow, its key at the index, off the removed list', () => {
    const change = addToDock(lists(), ['dock:system-tool:file-manager', 'dock:system-tool:app-dock', 'dock:system-tool:clock'], notepad, 2)!;
    expect(change.apps).toEqual([{ name: 'Notepad', path: notepad.path, icon: 'i', iconName: 'AppWindow', launcherId: 'Notepad' }]);
    expect(change.order[2]).toBe(listEntryId('apps', change.apps[0], 0));
    expect(addToDock({ ...lists(), apps: change.apps }, change.order, notepad, 0)).toBeNull();

    const removed = removeFromDock({ ...lists(), apps: change.apps }, change.order, notepad);
    expect(removed.apps).toEqual([]);
    expect(removed.order).not.toContain(change.order[2]);
    recordDockChange(null, removed.removed);
    expect(readRemovedTaskbarApps()).toEqual([{ name: 'Notepad', path: notepad.path }]);
    recordDockChange(notepad, []);
    expect(localStorage.getItem(DOCK_REMOVED_TASKBAR_APPS_KEY)).toBeNull();
  });
});

describe('renaming', () => {
  const after: LayoutApp = { ...notepad, name: 'Editor', path: 'C:\\Apps\\Editor.lnk' };
  test.each([
    ['its launcher id', { name: 'Other', path: 'x', launcherId: 'Notepad' }, true],
    ['the old path', { name: 'Other', path: 'c:/apps/notepad.lnk' }, true],
    ['the new path', { name: 'Other', path: 'C:\\Apps\\Editor.lnk' }, true],
    ['the old target', { name: 'Other', path: 'C:\\Windows\\notepad.exe' }, true],
    ['the old name', { name: 'Notepad', path: 'y', launcherId: 'z' }, true],
    ['nothing of it', { name: 'Other', path: 'y', launcherId: 'z' }, false],
    ['no path at all', { name: 'Other' }, false],
  ])('an entry with %s follows: %s', (_, entry, follows) => expect(showsRenamedApp(entry, notepad, after)).toBe(follows));

  test('the entry takes the new name and path, keeps an icon of its own, and gets the launcher id', () => {
    expect(renamedEntry({ name: 'Notepad', path: 'y', icon: 'own', iconName: 'AppWindow' }, { ...notepad, icon: null }, { ...after, icon: null })).toEqual({
      name: 'Editor',
      path: 'C:\\Apps\\Editor.lnk',
      icon: 'own',
      iconName: 'AppWindow',
      launcherId: 'Notepad',
    });
    expect(renamedEntry({ name: 'Notepad' }, notepad, after).icon).toBe('i');
  });
});
