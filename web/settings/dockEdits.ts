// The dock tab's list changes as plain functions over the four lists: saving a web bookmark or a file
// entry, removing an item, toggling a system tool, taking in a `dock-items-updated` payload and the
// one-shot edit request of the dock page.
import { dequal } from 'dequal';
import {
  DOCK_APPS_KEY,
  DOCK_FILES_KEY,
  DOCK_SYSTEM_TOOLS_KEY,
  DOCK_WEBLINKS_KEY,
} from '../common/dockKeys';
import {
  builtinWebLinkIcon,
  isDockAppEntry,
  normalizeDockSystemTools,
  splitDockAppsAndFiles,
  type DockItem,
  type DockLists,
  type SystemToolId,
} from '../shared/dockDefaults';
import { isRecord } from '../common/storage';
import { displayName, dockPathCompareKey, webAddressKey } from './dockKeys';

export type IconMode = 'auto' | 'manual';

export type SaveOutcome<T> = { status: 'ignored' } | { status: 'duplicate' } | { status: 'saved'; value: T };

// The name to store: a field left as it was filled keeps the item's own name, which for built-in
// items is a text key rather than the text shown.
function nameToStore(typed: string, initial: string, edited: DockItem | null, shape: (text: string) => string): string {
  return edited && typed.trim() === initial.trim() ? edited.name : shape(typed);
}

function withIcon(entry: DockItem, icon: string | null | undefined): DockItem {
  const result = { ...entry };
  if (icon) result.icon = icon;
  else delete result.icon;
  return result;
}

export interface WebLinkDraft {
  // Position of the edited bookmark, or null when adding.
  index: number | null;
  url: string;
  name: string;
  // What the name field was filled with when the dialog opened.
  initialName: string;
  iconMode: IconMode;
  manualIcon: string | null;
}

export async function saveWebLink(
  links: readonly DockItem[],
  draft: WebLinkDraft,
  fetchFavicon: (url: string) => Promise<string | null>,
): Promise<SaveOutcome<DockItem[]>> {
  const url = draft.url.trim();
  if (!url || !draft.name.trim()) return { status: 'ignored' };
  const key = webAddressKey(url);
  if (links.some((link, i) => i !== draft.index && webAddressKey(String(link.url ?? '')) === key)) {
    return { status: 'duplicate' };
  }
  let icon: string | null;
  if (draft.iconMode === 'auto') {
    icon = builtinWebLinkIcon(url) ?? (await fetchFavicon(url).catch(() => null));
  } else {
    icon = draft.manualIcon;
  }
  const edited = draft.index !== null ? (links[draft.index] ?? null) : null;
  const entry: DockItem = {
    name: nameToStore(draft.name, draft.initialName, edited, (text) => text.trim()),
    url,
    iconName: draft.iconMode === 'auto' ? 'Globe' : 'Sparkles',
  };
  if (icon) entry.icon = icon;
  const next = [...links];
  if (edited && draft.index !== null) next[draft.index] = { ...edited, ...entry };
  else next.push(entry);
  return { status: 'saved', value: next };
}

export interface FileDraft {
  // The edited item, or null when adding.
  editing: { section: 'apps' | 'files'; index: number } | null;
  path: string;
  name: string;
  initialName: string;
  iconMode: IconMode;
  autoIcon: string | null;
  manualIcon: string | null;
}

export interface FileSaveResult {
  apps: DockItem[];
  files: DockItem[];
  // The entry when it went to the applications (it is then no longer a removed taskbar application).
  addedApp: DockItem | null;
}

export async function saveFileEntry(
  lists: { apps: readonly DockItem[]; files: readonly DockItem[] },
  draft: FileDraft,
  fetchIcon: (path: string) => Promise<string | null>,
): Promise<SaveOutcome<FileSaveResult>> {
  const path = draft.path.trim();
  if (!path || !draft.name.trim() || !displayName(draft.name)) return { status: 'ignored' };
  const { editing } = draft;
  const key = dockPathCompareKey(path);
  const clashes = (section: 'apps' | 'files', items: readonly DockItem[]) =>
    items.some(
      (item, i) => !(editing?.section === section && editing.index === i) && dockPathCompareKey(String(item.path ?? '')) === key,
    );
  if (clashes('apps', lists.apps) || clashes('files', lists.files)) return { status: 'duplicate' };

  const edited = editing ? (lists[editing.section][editing.index] ?? null) : null;
  let icon: string | null | undefined;
  if (draft.iconMode === 'auto') {
    icon = draft.autoIcon ?? (await fetchIcon(path).catch(() => null)) ?? edited?.icon;
  } else {
    icon = draft.manualIcon ?? edited?.icon;
  }
  const name = nameToStore(draft.name, draft.initialName, edited, displayName);
  const entry = withIcon(
    { ...(edited ?? {}), name, path, iconName: draft.iconMode === 'auto' ? 'FileText' : 'AppWindow' },
    icon,
  );

  const apps = lists.apps.filter((_, i) => !(editing?.section === 'apps' && editing.index === i));
  const files = lists.files.filter((_, i) => !(editing?.section === 'files' && editing.index === i));
  let addedApp: DockItem | null = null;
  if (isDockAppEntry(entry)) {
    addedApp = { ...entry, iconName: 'AppWindow' };
    apps.push(addedApp);
  } else {
    files.push(entry);
  }
  const split = splitDockAppsAndFiles(apps, files);
  return { status: 'saved', value: { ...split, addedApp } };
}

export const removeAt = <T>(list: readonly T[], index: number): T[] => list.filter((_, i) => i !== index);

export function toggleSystemTool(tools: readonly SystemToolId[], id: SystemToolId): SystemToolId[] {
  return normalizeDockSystemTools(tools.includes(id) ? tools.filter((tool) => tool !== id) : [...tools, id]);
}

export const listsDiffer = (a: DockLists, b: DockLists): boolean => !dequal(a, b);

const itemsOf = (list: unknown[]): DockItem[] =>
  list.filter(isRecord).map((item) => ({ ...item, name: typeof item.name === 'string' ? item.name : '' }) as DockItem);

// Another window's lists: only those that are arrays are stored and taken (a missing or malformed list
// leaves the stored one as it is); the applications and files are split again.
export function takeDockItemsPayload(
  payload: unknown,
  current: DockLists,
  write: (key: string, list: unknown[]) => void,
): DockLists | null {
  if (!isRecord(payload)) return null;
  const next: DockLists = { ...current };
  if (Array.isArray(payload.webLinks)) {
    write(DOCK_WEBLINKS_KEY, payload.webLinks);
    next.webLinks = itemsOf(payload.webLinks);
  }
  let apps = current.apps;
  let files = current.files;
  if (Array.isArray(payload.apps)) {
    write(DOCK_APPS_KEY, payload.apps);
    apps = itemsOf(payload.apps);
  }
  if (Array.isArray(payload.files)) {
    write(DOCK_FILES_KEY, payload.files);
    files = itemsOf(payload.files);
  }
  if (Array.isArray(payload.systemTools)) {
    const tools = normalizeDockSystemTools(payload.systemTools);
    write(DOCK_SYSTEM_TOOLS_KEY, tools);
    next.systemTools = tools;
  }
  const split = splitDockAppsAndFiles(apps, files);
  next.apps = split.apps;
  next.files = split.files;
  return next;
}

export type EditTarget = { dialog: 'web'; index: number } | { dialog: 'file'; section: 'apps' | 'files'; index: number };

// The dock page's one-shot request {section, index}; an index outside its list opens nothing.
export function editTargetOf(text: string | null, lists: DockLists): EditTarget | null {
  if (text === null) return null;
  let request: unknown;
  try {
    request = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(request)) return null;
  const { section, index } = request;
  if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) return null;
  if (section === 'webLinks') return index < lists.webLinks.length ? { dialog: 'web', index } : null;
  const list = section === 'apps' ? 'apps' : 'files';
  return index < lists[list].length ? { dialog: 'file', section: list, index } : null;
}
