// The launcher's changes to the dock's stored lists: sending an application there, taking it off, and
// following a renamed application.
import type { MutableRefObject } from 'react';
import * as api from '../api';
import { DOCK_APPS_KEY, DOCK_PINNED_ORDER_KEY } from '../common/dockKeys';
import { readDockItems, readPinnedOrder } from '../shared/dockDefaults';
import { writeJson } from '../common/storage';
import { addToDock, launcherIdOf, recordDockChange, removeFromDock, renamedEntry, showsRenamedApp } from './launcherDock';
import { updateApp, type LayoutApp, type LayoutItem } from './launcherLayout';
import type { CommitLayout } from './useLauncherLayout';

export function useLauncherDock(layoutRef: MutableRefObject<LayoutItem[] | null>, commitLayout: CommitLayout, iconOf: (app: LayoutApp) => LayoutApp, onRefreshDock: () => void) {
  const writeDock = (apps: unknown[], order: string[]) => {
    writeJson(DOCK_APPS_KEY, apps);
    writeJson(DOCK_PINNED_ORDER_KEY, order);
    api.emitDockItemsUpdated().catch(() => {});
    onRefreshDock();
  };
  const sendToDock = (app: LayoutApp, index: number | null) => {
    const change = addToDock(readDockItems(), readPinnedOrder(), iconOf(app), index);
    if (!change) return;
    recordDockChange(app, []);
    writeDock(change.apps, change.order);
    if (!app.launcherId && layoutRef.current) commitLayout(updateApp(layoutRef.current, app.id, { launcherId: launcherIdOf(app) })).catch(() => {});
  };
  const takeOffDock = (app: LayoutApp) => {
    const change = removeFromDock(readDockItems(), readPinnedOrder(), app);
    recordDockChange(null, change.removed);
    writeDock(change.apps, change.order);
  };
  // An entry that names the application otherwise still follows when it runs the same program.
  const renameDockEntries = async (before: LayoutApp, after: LayoutApp) => {
    const lists = readDockItems();
    const identity = (path: string) => api.resolveRunningAppIdentity(path).catch(() => null);
    const newIdentity = await identity(after.path);
    let changed = false;
    const nextApps = await Promise.all(
      lists.apps.map(async (entry) => {
        let same = showsRenamedApp(entry, before, after);
        if (!same && newIdentity && typeof entry.path === 'string') same = (await identity(entry.path)) === newIdentity;
        if (!same) return entry;
        changed = true;
        return renamedEntry(entry, before, after);
      }),
    );
    if (changed) writeDock(nextApps, readPinnedOrder());
  };
  return { sendToDock, takeOffDock, renameDockEntries };
}
