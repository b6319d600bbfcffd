// The launcher's icons by path, apart from its layout: the surface fills the icons of the list in
// batches, and each batch tells only the cells whose icon changed, so the grid is neither rebuilt nor
// drawn again for it. A batch is a new list whose unchanged entries are the same objects, so it costs an
// identity check per entry, not a pass over every name.
import { useCallback, useSyncExternalStore } from 'react';
import type { AppEntry } from '../api';
import { launcherPathKey } from './launcherLayout';

export interface LauncherIcons {
  get(path: string): string | undefined;
  // Takes the list's icons (entries that are the same objects as in the last list were taken then);
  // returns the paths (as keys) whose icon changed.
  update(apps: readonly AppEntry[]): string[];
  subscribe(path: string, listener: () => void): () => void;
}

export function createLauncherIcons(): LauncherIcons {
  const icons = new Map<string, string>();
  const listeners = new Map<string, Set<() => void>>();
  let seen: readonly AppEntry[] = [];
  return {
    get: (path) => icons.get(launcherPathKey(path)),
    update(apps) {
      const changed: string[] = [];
      const last = seen;
      seen = apps;
      for (let i = 0; i < apps.length; i += 1) {
        const app = apps[i];
        if (app === last[i] || !app.icon) continue;
        const key = launcherPathKey(app.path);
        if (!key || !app.icon || icons.get(key) === app.icon) continue;
        icons.set(key, app.icon);
        changed.push(key);
      }
      for (const key of changed) for (const l of listeners.get(key) ?? []) l();
      return changed;
    },
    subscribe(path, listener) {
      const key = launcherPathKey(path);
      let set = listeners.get(key);
      if (!set) listeners.set(key, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) listeners.delete(key);
      };
    },
  };
}

// True when `next` holds the applications of `last` in the same order and only icons differ.
export function onlyIconsChanged(last: readonly AppEntry[], next: readonly AppEntry[]): boolean {
  if (last.length !== next.length) return false;
  for (let i = 0; i < next.length; i += 1) {
    const a = last[i];
    const b = next[i];
    if (a !== b && (a.name !== b.name || a.path !== b.path || a.targetPath !== b.targetPath || a.searchOnly !== b.searchOnly)) return false;
  }
  return true;
}

// The icon the list has for `path`, or the one the layout kept (a hand-added application's).
export function useLauncherIcon(store: LauncherIcons, path: string, kept: string | null): string | null {
  const subscribe = useCallback((listener: () => void) => store.subscribe(path, listener), [store, path]);
  return useSyncExternalStore(subscribe, () => store.get(path) ?? kept);
}
