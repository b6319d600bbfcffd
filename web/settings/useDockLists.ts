// The dialog's copy of the four dock lists while it is open: brought up to date by the store's bootstrap,
// by other windows' `dock-items-updated`, and by favicons fetched for bookmarks without an icon. Every
// change made here is written whole and followed by the dock refresh.
import { useCallback, useEffect, useRef, useState } from 'react';
import { emitDockItemsUpdated, getWebsiteFaviconCached, onDockItemsUpdated } from '../api';
import {
  DOCK_APPS_KEY,
  DOCK_FILES_KEY,
  DOCK_SYSTEM_TOOLS_KEY,
  DOCK_WEBLINKS_KEY,
} from '../common/dockKeys';
import { bootstrapDockItems, dockListsStored, readDockItems, type DockLists } from '../shared/dockDefaults';
import { listenWhileMounted } from '../common/listenWhileMounted';
import { writeJson } from '../common/storage';
import { listsDiffer, takeDockItemsPayload } from './dockEdits';

const LIST_KEYS: Readonly<Record<keyof DockLists, string>> = {
  webLinks: DOCK_WEBLINKS_KEY,
  apps: DOCK_APPS_KEY,
  files: DOCK_FILES_KEY,
  systemTools: DOCK_SYSTEM_TOOLS_KEY,
};

export interface DockListsState {
  lists: DockLists;
  listsRef: { readonly current: DockLists };
  // Writes the changed lists, takes them and runs the dock refresh.
  commit: (change: Partial<DockLists>) => void;
  // `onRefreshDock`, then a `dock-items-updated` broadcast (a failed broadcast is ignored).
  refreshDock: () => void;
}

export function useDockLists(isOpen: boolean, onRefreshDock: () => void, reloadOn: readonly unknown[]): DockListsState {
  const [lists, setLists] = useState<DockLists>(readDockItems);
  const listsRef = useRef(lists);
  const refreshRef = useRef(onRefreshDock);
  refreshRef.current = onRefreshDock;

  const take = useCallback((next: DockLists) => {
    listsRef.current = next;
    setLists(next);
  }, []);

  const refreshDock = useCallback(() => {
    refreshRef.current();
    emitDockItemsUpdated().catch(() => {});
  }, []);

  const commit = useCallback(
    (change: Partial<DockLists>) => {
      for (const [key, list] of Object.entries(change) as [keyof DockLists, unknown[]][]) writeJson(LIST_KEYS[key], list);
      take({ ...listsRef.current, ...change });
      refreshDock();
    },
    [take, refreshDock],
  );

  useEffect(() => {
    if (!isOpen) return undefined;
    let live = true;
    // Lists a fresh storage starts with are its defaults: the dock hears of them, other windows do not.
    const stored = dockListsStored();
    bootstrapDockItems({}).then(
      (next) => {
        if (!live) return;
        const changed = listsDiffer(next, listsRef.current);
        take(next);
        if (changed) (stored ? refreshDock : refreshRef.current)();
      },
      () => {
        if (live) take(readDockItems());
      },
    );
    return () => {
      live = false;
    };
  }, [isOpen, take, refreshDock, ...reloadOn]);

  useEffect(() => {
    if (!isOpen) return undefined;
    return listenWhileMounted(() =>
      onDockItemsUpdated((payload) => {
        const next = takeDockItemsPayload(payload, listsRef.current, writeJson);
        if (!next) return;
        take(next);
        refreshRef.current();
      }),
    );
  }, [isOpen, take]);

  // Favicons for bookmarks that have an address and no icon; a newer list drops older answers.
  const { webLinks } = lists;
  useEffect(() => {
    if (!isOpen) return undefined;
    const wanted = webLinks.map((link, index) => ({ link, index })).filter(({ link }) => link.url && !link.icon);
    if (wanted.length === 0) return undefined;
    let live = true;
    void Promise.all(wanted.map(({ link }) => getWebsiteFaviconCached(String(link.url)).catch(() => null))).then((icons) => {
      if (!live || !icons.some((icon) => typeof icon === 'string' && icon !== '')) return;
      const next = [...listsRef.current.webLinks];
      wanted.forEach(({ index }, i) => {
        const icon = icons[i];
        if (typeof icon === 'string' && icon !== '' && next[index]) next[index] = { ...next[index], icon };
      });
      commit({ webLinks: next });
    });
    return () => {
      live = false;
    };
  }, [isOpen, webLinks, commit]);

  return { lists, listsRef, commit, refreshDock };
}
