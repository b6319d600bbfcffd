// The bar's lists and order in the pages' shared storage: written a list at a time, and read from the
// `dock-items-updated` payload or from storage.
import { DOCK_APPS_KEY, DOCK_FILES_KEY, DOCK_PINNED_ORDER_KEY, DOCK_SYSTEM_TOOLS_KEY, DOCK_WEBLINKS_KEY } from '../common/dockKeys';
import { isRecord, writeJson } from '../common/storage';
import { normalizeDockSystemTools, readDockItems, readPinnedOrder, splitDockAppsAndFiles, type DockItem, type DockLists } from '../shared/dockDefaults';
import { orderEntries, toolSectionIds } from './dockModel';
import { asText } from '../common/values';


export function writeDockLists(lists: Partial<DockLists>): void {
  if (lists.webLinks) writeJson(DOCK_WEBLINKS_KEY, lists.webLinks);
  if (lists.apps) writeJson(DOCK_APPS_KEY, lists.apps);
  if (lists.files) writeJson(DOCK_FILES_KEY, lists.files);
  if (lists.systemTools) writeJson(DOCK_SYSTEM_TOOLS_KEY, lists.systemTools);
}

export const writeDockOrder = (order: readonly string[]) => writeJson(DOCK_PINNED_ORDER_KEY, order);

// The payload of `dock-items-updated`, else the stored lists (normalised ones written back).
export function loadDockLists(payload: unknown): { lists: DockLists; order: string[] } {
  let lists: DockLists;
  if (isRecord(payload)) {
    const asItems = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord).map((i) => ({ ...i, name: asText(i.name) }) as DockItem) : []);
    const split = splitDockAppsAndFiles(asItems(payload.apps), asItems(payload.files));
    lists = { webLinks: asItems(payload.webLinks), apps: split.apps, files: split.files, systemTools: normalizeDockSystemTools(payload.systemTools) };
    writeDockLists(lists);
  } else {
    lists = readDockItems();
    writeDockLists({ apps: lists.apps, files: lists.files });
  }
  lists = { ...lists, systemTools: normalizeDockSystemTools(lists.systemTools) };
  const order = orderEntries(readPinnedOrder(), toolSectionIds(lists.apps, lists.systemTools, lists.files));
  writeDockOrder(order);
  return { lists, order };
}
