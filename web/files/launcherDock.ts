// The launcher's side of the dock: whether an application is on it, adding one at an index, taking it
// off, and the insert index on the embedded dock bar.
import {
  dockPathKey,
  markTaskbarAppRemoved,
  rebuildPinnedOrder,
  dockEntryKey,
  unmarkTaskbarAppRemoved,
  type DockItem,
  type DockLists,
} from '../dock/dockDefaults';
import type { LayoutApp } from './launcherLayout';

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
  const next = { ...lists, apps };
  const key = dockEntryKey('apps', entry, apps.length - 1);
  const order = rebuildPinnedOrder(storedOrder, next, index === null ? undefined : { key, index });
  return { apps, order };
}

export function removeFromDock(lists: DockLists, storedOrder: readonly string[], app: LayoutApp): DockChange & { removed: DockItem[] } {
  const removed = lists.apps.filter((entry) => isOnDock([entry], app));
  const apps = lists.apps.filter((entry) => !removed.includes(entry));
  return { apps, removed, order: rebuildPinnedOrder(storedOrder, { ...lists, apps }) };
}

// The removed-taskbar list follows the dock: an added application leaves it, removed ones join it.
export function recordDockChange(added: LayoutApp | null, removed: readonly DockItem[]): void {
  if (added) unmarkTaskbarAppRemoved(added);
  for (const entry of removed) markTaskbarAppRemoved(entry);
}

// How many of the dock's tool entries lie left of the pointer.
export const insertIndexAt = (centers: readonly number[], pointerX: number) => centers.filter((x) => x < pointerX).length;
