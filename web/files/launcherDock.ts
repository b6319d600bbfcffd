// The launcher's side of the dock: whether an application is on it, adding one at an index, taking it
// off.
import { dockPathKey, rememberRemovedTaskbarApp, forgetRemovedTaskbarApp, type DockItem, type DockLists } from '../shared/dockDefaults';
import { listEntryId, orderEntries, orderWithEntryAt, toolSectionIds } from '../shared/dockOrder';
import { launcherPathKey, type LayoutApp } from './launcherLayout';

const keysOf = (item: { path?: unknown; targetPath?: unknown }) =>
  [dockPathKey(item.path), dockPathKey(item.targetPath)].filter((key) => key !== '');

export const launcherIdOf = (app: LayoutApp) => app.launcherId ?? app.id;

export function isOnDock(dockApps: readonly DockItem[], app: LayoutApp): boolean {
  const appKeys = keysOf(app);
  const id = launcherIdOf(app);
  return dockApps.some((entry) => {
    if (typeof entry.launcherId === 'string' && entry.launcherId === id) return true;
    if (keysOf(entry).some((key) => appKeys.includes(key))) return true;
    return entry.launcherId === undefined && entry.name === app.name;
  });
}

export interface DockChange {
  apps: DockItem[];
  order: string[];
}

// null when the dock already holds the application.
export function addToDock(lists: DockLists, storedOrder: readonly string[], app: LayoutApp, index: number | null): DockChange | null {
  if (isOnDock(lists.apps, app)) return null;
  const entry: DockItem = { name: app.name, path: app.path, icon: app.icon ?? null, iconName: 'AppWindow', launcherId: launcherIdOf(app) };
  const apps = [...lists.apps, entry];
  const present = toolSectionIds(apps, lists.systemTools, lists.files);
  const id = listEntryId('apps', entry, apps.length - 1);
  return { apps, order: index === null ? orderEntries(storedOrder, present) : orderWithEntryAt(storedOrder, present, id, index) };
}

export function removeFromDock(lists: DockLists, storedOrder: readonly string[], app: LayoutApp): DockChange & { removed: DockItem[] } {
  const removed = lists.apps.filter((entry) => isOnDock([entry], app));
  const apps = lists.apps.filter((entry) => !removed.includes(entry));
  return { apps, removed, order: orderEntries(storedOrder, toolSectionIds(apps, lists.systemTools, lists.files)) };
}

// The removed-taskbar list follows the dock: an added application leaves it, removed ones join it.
export function recordDockChange(added: LayoutApp | null, removed: readonly DockItem[]): void {
  if (added) forgetRemovedTaskbarApp(added);
  for (const entry of removed) rememberRemovedTaskbarApp(entry);
}

// A dock entry that stands for the application renamed from `before` to `after`: by launcher id, by a
// path it had or has, or by its old name. (Entries that only resolve to the same program are found by
// the caller, which asks the system.)
export function showsRenamedApp(entry: DockItem, before: LayoutApp, after: LayoutApp): boolean {
  const key = launcherPathKey(entry.path);
  const samePath = key !== '' && [before.path, after.path, before.targetPath].some((p) => p && launcherPathKey(p) === key);
  return entry.launcherId === launcherIdOf(before) || samePath || entry.name === before.name;
}

export const renamedEntry = (entry: DockItem, before: LayoutApp, after: LayoutApp): DockItem => ({
  ...entry,
  name: after.name,
  path: after.path,
  icon: after.icon ?? entry.icon ?? null,
  launcherId: launcherIdOf(before),
});
