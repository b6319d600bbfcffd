// The launcher's arrangement: which installed applications it shows, the layout stored in the setting
// `launcherLayout` (built, pruned and kept in step with the list), the view of one category, and the
// edits the grid and the menus make. All functions return new values; none throws on stored text.
import type { AppEntry } from '../api';
import { ALL_CATEGORY, categoryOf, type Assignments } from './launcherCategories';
import { isRecord } from '../common/storage';

export interface LayoutApp {
  id: string;
  name: string;
  path: string;
  icon: string | null;
  targetPath: string | null;
  type: 'app';
  manual?: boolean;
  launcherId?: string;
}
export interface LayoutFolder {
  id: string;
  name: string;
  type: 'folder';
  children: LayoutApp[];
}
export type LayoutItem = LayoutApp | LayoutFolder;

export const MEETINGS_FOLDER_ID = 'folder_meetings';
export const MEETINGS_FOLDER_NAME = '会议';
export const NEW_FOLDER_NAME = '新建文件夹';
const FRONT_PATHS = ['shell:mycomputerfolder', 'shell:recyclebinfolder'];
const MEETING_WORDS = ['meeting', '会议', 'teams', 'zoom'];
const TARGET_EXTENSIONS = new Set(['appref-ms', 'bat', 'cmd', 'com', 'cpl', 'exe', 'lnk', 'msc', 'msi', 'ps1', 'url']);
export const LAUNCHABLE_EXTENSIONS = TARGET_EXTENSIONS;

export const launcherPathKey = (path: unknown): string =>
  typeof path === 'string' ? path.trim().replace(/\//g, '\\').toLowerCase() : '';

export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// Names that are text keys ("this.pc", "system.app.notepad") are shown translated.
export const isTextKey = (name: string) => /^[a-z]+(\.[A-Za-z]+)+$/.test(name);

export const isRecycleBin = (item: { path: string }) => launcherPathKey(item.path) === 'shell:recyclebinfolder';

// Not search-only, and a shortcut only when its target is something that starts.
export function isLauncherApp(app: AppEntry): boolean {
  if (app.searchOnly) return false;
  if (extensionOf(app.path) !== 'lnk' || !app.targetPath) return true;
  return TARGET_EXTENSIONS.has(extensionOf(app.targetPath));
}

export const appItem = (app: AppEntry): LayoutApp => ({
  id: app.name,
  name: app.name,
  path: app.path,
  icon: app.icon ?? null,
  targetPath: app.targetPath ?? null,
  type: 'app',
});

// ---- stored text ----

const optionalText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function parseApp(value: unknown): LayoutApp | null {
  if (!isRecord(value) || typeof value.id !== 'string' || !value.id || typeof value.name !== 'string') return null;
  if (value.type !== undefined && value.type !== 'app') return null;
  const app: LayoutApp = {
    id: value.id,
    name: value.name,
    path: typeof value.path === 'string' ? value.path : '',
    icon: optionalText(value.icon),
    targetPath: optionalText(value.targetPath),
    type: 'app',
  };
  if (value.manual === true) app.manual = true;
  if (typeof value.launcherId === 'string' && value.launcherId) app.launcherId = value.launcherId;
  return app;
}

function parseItem(value: unknown): LayoutItem | null {
  if (isRecord(value) && value.type === 'folder') {
    if (typeof value.id !== 'string' || !value.id || typeof value.name !== 'string' || !Array.isArray(value.children)) return null;
    const children = value.children.map(parseApp).filter((child): child is LayoutApp => child !== null);
    return { id: value.id, name: value.name, type: 'folder', children };
  }
  return parseApp(value);
}

// null when there is no usable layout (missing, unparsable, or not a list); malformed entries are dropped.
export function parseLayout(text: unknown): LayoutItem[] | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  return value.map(parseItem).filter((item): item is LayoutItem => item !== null);
}

// Installed applications carry their icons in the list; only hand-added ones keep theirs in the text.
export function serializeLayout(layout: readonly LayoutItem[]): string {
  const strip = (app: LayoutApp) => (app.manual ? app : { ...app, icon: null });
  return JSON.stringify(layout.map((item) => (item.type === 'folder' ? { ...item, children: item.children.map(strip) } : strip(item))));
}

// ---- building ----

export interface BuildResult {
  layout: LayoutItem[];
  // Text to save, or null when the stored text already says this.
  save: string | null;
}

function firstRunLayout(apps: readonly AppEntry[]): LayoutItem[] {
  const meetings: LayoutApp[] = [];
  const rest: LayoutApp[] = [];
  for (const app of apps) {
    const lower = app.name.toLowerCase();
    (MEETING_WORDS.some((word) => lower.includes(word)) ? meetings : rest).push(appItem(app));
  }
  return meetings.length > 0 ? [{ id: MEETINGS_FOLDER_ID, name: MEETINGS_FOLDER_NAME, type: 'folder', children: meetings }, ...rest] : rest;
}

function refreshFromList(item: LayoutApp, byPath: Map<string, AppEntry>, byName: Map<string, AppEntry>): LayoutApp {
  const app = byPath.get(launcherPathKey(item.path)) ?? byName.get(item.name) ?? byName.get(item.id);
  if (!app) return item;
  const icon = app.icon ?? item.icon;
  const targetPath = app.targetPath ?? item.targetPath;
  return icon === item.icon && targetPath === item.targetPath ? item : { ...item, icon, targetPath };
}

export function buildLayout(apps: readonly AppEntry[], storedText: unknown): BuildResult {
  const stored = parseLayout(storedText);
  let layout: LayoutItem[];
  if (stored === null) {
    layout = firstRunLayout(apps);
  } else {
    const pathKeys = new Set(apps.map((app) => launcherPathKey(app.path)));
    const targetKeys = new Set(apps.map((app) => launcherPathKey(app.targetPath)).filter(Boolean));
    const installed = (app: LayoutApp) =>
      app.manual === true || pathKeys.has(launcherPathKey(app.path)) || (app.targetPath !== null && targetKeys.has(launcherPathKey(app.targetPath)));
    const seenIds = new Set<string>();
    const seenPaths = new Set<string>();
    const firstTime = (app: LayoutApp) => {
      const key = launcherPathKey(app.path);
      if (seenIds.has(app.id) || (key && seenPaths.has(key))) return false;
      seenIds.add(app.id);
      if (key) seenPaths.add(key);
      return true;
    };
    layout = [];
    for (const item of stored) {
      if (item.type === 'folder') {
        if (seenIds.has(item.id)) continue;
        seenIds.add(item.id);
        const children = item.children.filter((child) => installed(child) && firstTime(child));
        if (children.length > 0 || item.children.length === 0) layout.push({ ...item, children });
      } else if (installed(item) && firstTime(item)) {
        layout.push(item);
      }
    }
    const names = new Set<string>();
    for (const app of flattenApps(layout)) {
      names.add(app.name);
      names.add(app.id);
    }
    const front: LayoutApp[] = [];
    const back: LayoutApp[] = [];
    for (const app of apps) {
      const key = launcherPathKey(app.path);
      if (names.has(app.name) || seenPaths.has(key)) continue;
      names.add(app.name);
      seenPaths.add(key);
      (FRONT_PATHS.includes(key) ? front : back).push(appItem(app));
    }
    layout = [...front, ...layout, ...back];
  }
  const byPath = new Map<string, AppEntry>();
  const byName = new Map<string, AppEntry>();
  for (const app of apps) {
    if (!byPath.has(launcherPathKey(app.path))) byPath.set(launcherPathKey(app.path), app);
    if (!byName.has(app.name)) byName.set(app.name, app);
  }
  layout = layout.map((item) =>
    item.type === 'folder'
      ? { ...item, children: item.children.map((child) => refreshFromList(child, byPath, byName)) }
      : refreshFromList(item, byPath, byName),
  );
  const text = serializeLayout(layout);
  return { layout, save: text === storedText ? null : text };
}

// ---- views ----

export function flattenApps(layout: readonly LayoutItem[]): LayoutApp[] {
  return layout.flatMap((item) => (item.type === 'folder' ? item.children : [item]));
}

export function categoryView(
  layout: readonly LayoutItem[],
  category: string,
  assignments: Assignments,
  removed: ReadonlySet<string>,
  filter = '',
): LayoutItem[] {
  const query = filter.trim().toLowerCase();
  const shown = (app: LayoutApp) => !removed.has(app.name) && (query === '' || app.name.toLowerCase().includes(query));
  if (category === ALL_CATEGORY && query === '') {
    const result: LayoutItem[] = [];
    for (const item of layout) {
      if (item.type === 'app') {
        if (shown(item)) result.push(item);
      } else {
        const children = item.children.filter(shown);
        if (children.length > 0 || item.children.length === 0) result.push(children.length === item.children.length ? item : { ...item, children });
      }
    }
    return result;
  }
  return flattenApps(layout).filter((app) => shown(app) && (category === ALL_CATEGORY || categoryOf(app.name, assignments) === category));
}

// ---- edits ----

export function findItem(layout: readonly LayoutItem[], id: string): { item: LayoutItem; folder: LayoutFolder | null } | null {
  for (const item of layout) {
    if (item.id === id) return { item, folder: null };
    if (item.type === 'folder') {
      const child = item.children.find((c) => c.id === id);
      if (child) return { item: child, folder: item };
    }
  }
  return null;
}

// The layout without the app (from the top level or a folder); a folder it leaves empty disappears.
function without(layout: readonly LayoutItem[], id: string): LayoutItem[] {
  const result: LayoutItem[] = [];
  for (const item of layout) {
    if (item.id === id) continue;
    if (item.type === 'folder' && item.children.some((c) => c.id === id)) {
      const children = item.children.filter((c) => c.id !== id);
      if (children.length > 0) result.push({ ...item, children });
    } else {
      result.push(item);
    }
  }
  return result;
}

const topApp = (layout: readonly LayoutItem[], id: string) => {
  const found = findItem(layout, id);
  return found && found.item.type === 'app' ? found.item : null;
};

export function mergeIntoNewFolder(layout: readonly LayoutItem[], draggedId: string, targetId: string, now: number): LayoutItem[] {
  const dragged = topApp(layout, draggedId);
  const target = layout.find((item) => item.id === targetId);
  if (!dragged || !target || target.type !== 'app' || draggedId === targetId) return [...layout];
  const folder: LayoutFolder = { id: `folder_${now}`, name: NEW_FOLDER_NAME, type: 'folder', children: [target, dragged] };
  return without(layout, draggedId).map((item) => (item.id === targetId ? folder : item));
}

export function moveIntoFolder(layout: readonly LayoutItem[], appIds: readonly string[], folderId: string): LayoutItem[] {
  const folder = layout.find((item) => item.id === folderId);
  if (!folder || folder.type !== 'folder') return [...layout];
  const moving = appIds.map((id) => topApp(layout, id)).filter((app): app is LayoutApp => app !== null && !folder.children.some((c) => c.id === app.id));
  let next: LayoutItem[] = [...layout];
  for (const app of moving) next = without(next, app.id);
  return next.map((item) => (item.id === folderId && item.type === 'folder' ? { ...item, children: [...item.children, ...moving] } : item));
}

export function moveOutOfFolder(layout: readonly LayoutItem[], folderId: string, appId: string): LayoutItem[] {
  const index = layout.findIndex((item) => item.id === folderId);
  const folder = layout[index];
  if (!folder || folder.type !== 'folder') return [...layout];
  const app = folder.children.find((c) => c.id === appId);
  if (!app) return [...layout];
  const children = folder.children.filter((c) => c.id !== appId);
  const next = [...layout];
  next.splice(index, 1, ...(children.length > 0 ? [{ ...folder, children }] : []), app);
  return next;
}

export function moveToEnd(layout: readonly LayoutItem[], id: string): LayoutItem[] {
  const found = findItem(layout, id);
  if (!found) return [...layout];
  return [...without(layout, id), found.item];
}

// The dragged top-level item takes the target's place.
export function reorder(layout: readonly LayoutItem[], draggedId: string, targetId: string): LayoutItem[] {
  const from = layout.findIndex((item) => item.id === draggedId);
  const to = layout.findIndex((item) => item.id === targetId);
  if (from < 0 || to < 0 || from === to) return [...layout];
  const next = [...layout];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function dissolveFolder(layout: readonly LayoutItem[], folderId: string): LayoutItem[] {
  return layout.flatMap((item) => (item.id === folderId && item.type === 'folder' ? item.children : [item]));
}

export function addFolderAtFront(layout: readonly LayoutItem[], name: string, now: number): LayoutItem[] {
  return [{ id: `folder_${now}`, name: name.trim() || NEW_FOLDER_NAME, type: 'folder', children: [] }, ...layout];
}

export function updateApp(layout: readonly LayoutItem[], id: string, patch: Partial<LayoutApp>): LayoutItem[] {
  const apply = (app: LayoutApp) => (app.id === id ? { ...app, ...patch } : app);
  return layout.map((item) => (item.type === 'folder' ? { ...item, children: item.children.map(apply) } : apply(item)));
}

export function renameFolder(layout: readonly LayoutItem[], id: string, name: string): LayoutItem[] {
  return layout.map((item) => (item.id === id && item.type === 'folder' ? { ...item, name } : item));
}

export type AddOutcome = { kind: 'present'; layout: LayoutItem[]; item: LayoutApp } | { kind: 'added'; layout: LayoutItem[]; item: LayoutApp };

// A file picked by hand: a file already in the layout leaves it as it is; an installed application with
// that path or target becomes a manual item; anything else a new manual item named after the file.
export function addManualApp(layout: readonly LayoutItem[], apps: readonly AppEntry[], path: string, icon: string | null): AddOutcome {
  const key = launcherPathKey(path);
  const present = flattenApps(layout).find((app) => launcherPathKey(app.path) === key || (app.targetPath !== null && launcherPathKey(app.targetPath) === key));
  if (present) return { kind: 'present', layout: [...layout], item: present };
  const installed = apps.find((app) => launcherPathKey(app.path) === key || launcherPathKey(app.targetPath) === key);
  const fileName = path.split(/[\\/]/).pop() ?? path;
  const dot = fileName.lastIndexOf('.');
  const item: LayoutApp = installed
    ? { ...appItem(installed), manual: true }
    : { id: `manual:${key}`, name: dot > 0 ? fileName.slice(0, dot) : fileName, path, icon, targetPath: null, type: 'app', manual: true };
  return { kind: 'added', layout: [...layout, item], item };
}
