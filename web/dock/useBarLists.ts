// The bar's lists and tool order: loaded from storage, reloaded on every change another page announces
// (not while an item is dragged), icons asked for the items without one, and the edits the bar makes.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import * as api from '../api';
import type { RunningApp } from '../api';
import { bootstrapDockItems, forgetRemovedTaskbarApp, readDockItems, rememberRemovedTaskbarApp, type DockLists } from '../shared/dockDefaults';
import { loadDockLists, writeDockLists, writeDockOrder } from './dockListStore';
import { iconRequests, isRunningAppPinned, listSectionOf, movedWithin, withItemIcon, withoutEntry, withRunningPinned, entryIdOf, type BarEntry, type IconRequest } from './dockModel';
import { warnWith } from '../common/log';

const announce = () => void api.emitDockItemsUpdated().catch(() => {});

export interface BarListsProps {
  // True while an item of the bar is dragged: a reload then would drop the drag's order.
  itemDragging: RefObject<boolean>;
}

export interface BarLists {
  lists: DockLists;
  order: string[];
  loaded: boolean;
  // The tool order while dragging, not stored.
  setOrder: (order: string[]) => void;
  storeOrder: (order: string[]) => void;
  deleteEntry: (target: BarEntry) => void;
  pinRunning: (app: RunningApp, index: number, pathMap: ReadonlyMap<string, string>) => void;
  moveWebLink: (from: number, to: number) => void;
}

function askIcon(request: IconRequest): Promise<string | null | undefined> {
  switch (request.from.kind) {
    case 'favicon':
      return api.getWebsiteFaviconCached(request.from.url);
    case 'currentApp':
      return api.getCurrentAppInfo().then((info) => info?.icon ?? null);
    case 'fileIcon':
      return api.getLocalFileIcon(request.from.path);
  }
}

export function useBarLists({ itemDragging }: BarListsProps): BarLists {
  const [lists, setLists] = useState<DockLists>({ webLinks: [], apps: [], files: [], systemTools: [] });
  const [order, setOrder] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);

  const reload = useCallback(
    (payload?: unknown) => {
      if (itemDragging.current) return;
      const next = loadDockLists(payload);
      setLists(next.lists);
      setOrder(next.order);
      setLoaded(true);
    },
    [itemDragging],
  );

  useEffect(() => {
    let live = true;
    reload();
    bootstrapDockItems({ syncTaskbarPins: true })
      .then(() => live && reload())
      .catch(warnWith('Failed to bootstrap Dock items:'));
    const onStorage = () => reload();
    window.addEventListener('storage', onStorage);
    const off = api.onDockItemsUpdated((payload) => reload(payload)).catch(() => () => {});
    return () => {
      live = false;
      window.removeEventListener('storage', onStorage);
      void off.then((f) => f());
    };
  }, [reload]);

  // Each icon is asked once per page; an answer goes into the stored list as it is now.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!loaded) return;
    for (const request of iconRequests(lists)) {
      if (asked.current.has(request.askKey)) continue;
      asked.current.add(request.askKey);
      const { section, item } = request;
      askIcon(request).then(
        (icon) => {
          if (typeof icon !== 'string' || !icon || icon === item.icon) return;
          writeDockLists({ [section]: withItemIcon(readDockItems()[section], item, icon) });
          setLists((prev) => ({ ...prev, [section]: withItemIcon(prev[section], item, icon) }));
        },
        () => {},
      );
    }
  }, [loaded, lists]);

  const storeOrder = (next: string[]) => {
    setOrder(next);
    writeDockOrder(next);
  };

  const deleteEntry = (target: BarEntry) => {
    const section = listSectionOf(target);
    if (!section || target.kind === 'tool' || target.kind === 'running') return;
    if (target.kind === 'app') rememberRemovedTaskbarApp(target.item);
    const next = withoutEntry({ lists, order }, section, target.index, entryIdOf(target));
    writeDockLists({ [section]: next.lists[section] });
    setLists(next.lists);
    storeOrder(next.order);
    announce();
  };

  const pinRunning = (app: RunningApp, index: number, pathMap: ReadonlyMap<string, string>) => {
    if (!app.executablePath.trim() || isRunningAppPinned(app, lists.apps, pathMap)) return;
    const next = withRunningPinned({ lists, order }, app, index);
    forgetRemovedTaskbarApp(next.item);
    writeDockLists({ apps: next.lists.apps });
    setLists(next.lists);
    storeOrder(next.order);
    announce();
  };

  const moveWebLink = (from: number, to: number) => {
    const webLinks = movedWithin(lists.webLinks, from, to);
    writeDockLists({ webLinks });
    setLists({ ...lists, webLinks });
    announce();
  };

  return { lists, order, loaded, setOrder, storeOrder, deleteEntry, pinRunning, moveWebLink };
}
