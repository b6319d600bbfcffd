// The dock's contents in the pages' shared local storage: default lists, one-time migrations from
// earlier layouts, the application/file split, removed taskbar applications and the taskbar-pin import.
import { emitDockItemsUpdated, getCurrentAppInfo, getTaskbarPinnedApps } from '../api';
import {
  DOCK_APPS_KEY,
  DOCK_DEFAULTS_BOOTSTRAPPED_KEY,
  DOCK_FILES_KEY,
  DOCK_PINNED_ORDER_KEY,
  DOCK_REMOVED_TASKBAR_APPS_KEY,
  DOCK_SYSTEM_TOOLS_KEY,
  DOCK_SYSTEM_TOOLS_MIGRATED_KEY,
  DOCK_WEBLINKS_KEY,
  EARLIER_BOOTSTRAP_KEYS,
  TASKBAR_PINNED_SEEN_KEY,
} from '../common/dockKeys';
import { isRecord, readJson, readText, removeKey, writeJson, writeText } from '../common/storage';
import { asText } from '../common/values';

export { FileText, FolderOpen, Globe, Monitor, Search } from 'lucide-react';

export interface DockItem {
  name: string;
  path?: string;
  targetPath?: string | null;
  url?: string;
  iconName?: string;
  icon?: string | null;
  [extra: string]: unknown;
}

export interface RemovedTaskbarApp {
  name: string;
  path?: string;
  targetPath?: string;
}

export const DOCK_SYSTEM_TOOLS = [
  { id: 'file-manager', label: '文件管理', labelKey: 'settings.dock.system.tool.file_manager' },
  { id: 'app-dock', label: '程序坞', labelKey: 'settings.dock.system.tool.app_dock' },
  { id: 'clock', label: '时间', labelKey: 'settings.dock.system.tool.clock' },
  { id: 'weather', label: '天气', labelKey: 'settings.dock.system.tool.weather' },
  { id: 'calendar', label: '日历', labelKey: 'settings.dock.system.tool.calendar' },
  { id: 'sticky-note', label: '便签', labelKey: 'settings.dock.system.tool.sticky_note' },
  { id: 'todo', label: '待办', labelKey: 'settings.dock.system.tool.todo' },
] as const;
export type SystemToolId = (typeof DOCK_SYSTEM_TOOLS)[number]['id'];
const SYSTEM_TOOL_IDS: readonly SystemToolId[] = DOCK_SYSTEM_TOOLS.map((tool) => tool.id);
export const DEFAULT_SYSTEM_TOOLS: readonly SystemToolId[] = SYSTEM_TOOL_IDS.filter((id) => id !== 'weather');
export const systemToolLabelKey = (id: SystemToolId): string => DOCK_SYSTEM_TOOLS.find((tool) => tool.id === id)!.labelKey;
const WIDGET_SYSTEM_TOOLS: readonly string[] = ['clock', 'weather', 'calendar', 'sticky-note', 'todo'];

export interface DockLists {
  webLinks: DockItem[];
  apps: DockItem[];
  files: DockItem[];
  systemTools: SystemToolId[];
}

const DOUBAO_DOMAIN = 'doubao.com';
const DOUBAO_URL = 'https://www.doubao.com/';
const DOUBAO_ICON = '/doubao.png';
const FORMER_DEFAULT_WEB_LINKS = ['https://www.baidu.com/', 'https://www.bilibili.com/', 'https://www.douyin.com/'];

export const DEFAULT_WEB_LINKS: readonly DockItem[] = [{ name: 'doubao', iconName: 'Globe', url: DOUBAO_URL, icon: DOUBAO_ICON }];

export const MAIN_SURFACE_PATH = 'orvelane://main';

export const DEFAULT_APPS: readonly DockItem[] = [
  { name: 'recycle.bin', iconName: 'Trash2', path: 'shell:RecycleBinFolder' },
  { name: 'this.pc', iconName: 'Monitor', path: 'shell:MyComputerFolder' },
  { name: 'app.fallbackName', iconName: 'Sparkles', path: MAIN_SURFACE_PATH },
  { name: 'system.app.settings', iconName: 'Settings', path: 'ms-settings:' },
  { name: 'edge.browser', iconName: 'Globe', path: 'microsoft-edge:' },
];

const FORMER_DEFAULT_APP_PATHS = ['terminal', 'file.manager', 'app.store', 'system.settings', 'browser'];

const APPLICATION_PATHS = new Set(
  [
    ...FORMER_DEFAULT_APP_PATHS,
    'wechat',
    'meeting',
    'teams',
    'word',
    'excel',
    'chrome',
    'shell:RecycleBinFolder',
    'shell:MyComputerFolder',
    'ms-settings:',
    'microsoft-edge:',
    MAIN_SURFACE_PATH,
  ].map((path) => path.toLowerCase()),
);
const EXECUTABLE_EXTENSIONS = new Set(['appref-ms', 'bat', 'cmd', 'com', 'cpl', 'exe', 'lnk', 'msc', 'msi', 'ps1']);
const APPS_FOLDER_PREFIX = 'shell:appsfolder\\';

// ---- keys of dock items ----

export function dockPathKey(path: unknown): string {
  return asText(path).trim().replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

export function dockAppNameKey(name: unknown): string {
  const key = asText(name)
    .trim()
    .replace(/\.(exe|lnk)$/i, '')
    .replace(/\s+/g, ' ')
    .toLowerCase();
  return key === '腾讯qq' ? 'qq' : key;
}

function shortcutNameKey(name: unknown): string {
  return asText(name).trim().replace(/\.lnk$/i, '').toLowerCase();
}

export function dockPathExtension(path: unknown): string {
  const withoutQuery = asText(path).split(/[?#]/, 1)[0];
  const segment = withoutQuery.split(/[/\\]/).pop() ?? '';
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? '' : segment.slice(dot + 1).toLowerCase();
}

export function isExecutableDockItem(item: Pick<DockItem, 'path'> | null | undefined): boolean {
  return EXECUTABLE_EXTENSIONS.has(dockPathExtension(item?.path));
}

export function isDockAppEntry(item: Pick<DockItem, 'path'> | null | undefined): boolean {
  const path = asText(item?.path).trim();
  if (!path) return false;
  return dockPathKey(path).startsWith(APPS_FOLDER_PREFIX) || APPLICATION_PATHS.has(path.toLowerCase()) || isExecutableDockItem(item);
}

// Applications first, then files; an item whose path key (or, for applications, name key) was seen
// before is dropped, so the first occurrence wins.
export function splitDockAppsAndFiles(apps: readonly DockItem[], files: readonly DockItem[]): { apps: DockItem[]; files: DockItem[] } {
  const seenPaths = new Set<string>();
  const seenNames = new Set<string>();
  const result = { apps: [] as DockItem[], files: [] as DockItem[] };
  for (const item of [...apps, ...files]) {
    const isApp = isDockAppEntry(item);
    const pathKey = dockPathKey(item.path);
    const nameKey = isApp ? dockAppNameKey(item.name) : '';
    if ((pathKey && seenPaths.has(pathKey)) || (nameKey && seenNames.has(nameKey))) continue;
    if (pathKey) seenPaths.add(pathKey);
    if (nameKey) seenNames.add(nameKey);
    (isApp ? result.apps : result.files).push(item);
  }
  return result;
}

function appPathKeys(item: { path?: unknown; targetPath?: unknown }): string[] {
  return [dockPathKey(item.path), dockPathKey(item.targetPath)].filter((key) => key !== '');
}

export function sameDockApp(a: { name?: unknown; path?: unknown; targetPath?: unknown }, b: { name?: unknown; path?: unknown; targetPath?: unknown }): boolean {
  const bKeys = appPathKeys(b);
  if (appPathKeys(a).some((key) => bKeys.includes(key))) return true;
  const aName = shortcutNameKey(a.name);
  return aName !== '' && aName === shortcutNameKey(b.name);
}

// ---- the dock's order (its entry ids are built in dockModel.ts) ----

export function readPinnedOrder(): string[] {
  const stored = readJson(DOCK_PINNED_ORDER_KEY);
  return stored.present && stored.ok && Array.isArray(stored.value) ? stored.value.filter((key): key is string => typeof key === 'string') : [];
}

// ---- system tools ----

export function normalizeDockSystemTools(list: unknown): SystemToolId[] {
  if (!Array.isArray(list)) return [];
  const result: SystemToolId[] = [];
  for (const id of list) {
    if ((SYSTEM_TOOL_IDS as readonly unknown[]).includes(id) && !result.includes(id as SystemToolId)) result.push(id as SystemToolId);
  }
  return result;
}

export function isWidgetSystemTool(id: unknown): boolean {
  return typeof id === 'string' && WIDGET_SYSTEM_TOOLS.includes(id);
}

// ---- web links ----

export function builtinWebLinkIcon(url: unknown): string | undefined {
  const raw = asText(url).trim();
  if (!raw) return undefined;
  try {
    const host = new URL(raw.includes('://') ? raw : `https://${raw}`).hostname.toLowerCase();
    return host === DOUBAO_DOMAIN || host.endsWith(`.${DOUBAO_DOMAIN}`) ? DOUBAO_ICON : undefined;
  } catch {
    return undefined;
  }
}

function webLinkKey(url: unknown): string {
  return asText(url).trim().toLowerCase().replace(/\/+$/, '');
}

const FORMER_WEB_LINK_KEYS = new Set(FORMER_DEFAULT_WEB_LINKS.map(webLinkKey));
const isFormerDefaultWebLink = (item: DockItem) => FORMER_WEB_LINK_KEYS.has(webLinkKey(item.url));

function withDefaultIcon(item: DockItem): DockItem {
  if (item.icon) return item;
  const icon = builtinWebLinkIcon(item.url);
  return icon ? { ...item, icon } : item;
}

// ---- stored lists ----

// Missing gives `null`; unreadable or not an array gives an empty list; entries that are not objects are dropped.
function readItemList(key: string): DockItem[] | null {
  const stored = readJson(key);
  if (!stored.present) return null;
  if (!stored.ok || !Array.isArray(stored.value)) return [];
  return stored.value.filter(isRecord).map((item) => ({ ...item, name: asText(item.name) }) as DockItem);
}

function readToolList(): unknown[] | null {
  const stored = readJson(DOCK_SYSTEM_TOOLS_KEY);
  if (!stored.present) return null;
  return stored.ok && Array.isArray(stored.value) ? stored.value : [];
}

export function readDockItems(): DockLists {
  const split = splitDockAppsAndFiles(readItemList(DOCK_APPS_KEY) ?? [], readItemList(DOCK_FILES_KEY) ?? []);
  const tools = readToolList();
  return {
    webLinks: (readItemList(DOCK_WEBLINKS_KEY) ?? []).map(withDefaultIcon),
    apps: split.apps,
    files: split.files,
    systemTools: tools === null ? [...DEFAULT_SYSTEM_TOOLS] : normalizeDockSystemTools(tools),
  };
}

// The main surface's name for the same reading.
export const readDockLists = readDockItems;

// ---- removed taskbar applications ----

export function readRemovedTaskbarApps(): RemovedTaskbarApp[] {
  const stored = readJson(DOCK_REMOVED_TASKBAR_APPS_KEY);
  if (!stored.present || !stored.ok || !Array.isArray(stored.value)) return [];
  const result: RemovedTaskbarApp[] = [];
  for (const entry of stored.value) {
    if (!isRecord(entry)) continue;
    const fields = [entry.name, entry.path, entry.targetPath];
    if (fields.some((field) => field !== undefined && typeof field !== 'string')) continue;
    const app = removedEntry(entry);
    if (app) result.push(app);
  }
  return result;
}

function removedEntry(item: { name?: unknown; path?: unknown; targetPath?: unknown }): RemovedTaskbarApp | null {
  const name = asText(item.name).trim();
  const path = asText(item.path).trim();
  const targetPath = asText(item.targetPath).trim();
  if (!name && !path && !targetPath) return null;
  return { name, ...(path ? { path } : {}), ...(targetPath ? { targetPath } : {}) };
}

function writeRemovedTaskbarApps(list: RemovedTaskbarApp[]): void {
  if (list.length === 0) removeKey(DOCK_REMOVED_TASKBAR_APPS_KEY);
  else writeJson(DOCK_REMOVED_TASKBAR_APPS_KEY, list);
}

export function rememberRemovedTaskbarApp(item: { name?: unknown; path?: unknown; targetPath?: unknown }): void {
  const entry = removedEntry(item);
  if (!entry) return;
  const list = readRemovedTaskbarApps();
  const index = list.findIndex((removed) => sameDockApp(removed, entry));
  if (index < 0) list.push(entry);
  else list[index] = { ...list[index], ...Object.fromEntries(Object.entries(entry).filter(([, value]) => value !== '')) };
  writeRemovedTaskbarApps(list);
}

export function forgetRemovedTaskbarApp(item: { name?: unknown; path?: unknown; targetPath?: unknown }): void {
  const list = readRemovedTaskbarApps();
  const kept = list.filter((removed) => !sameDockApp(removed, item));
  if (kept.length !== list.length) writeRemovedTaskbarApps(kept);
}

// ---- bootstrap ----

const TASKBAR_IMPORT_LIMIT_MS = 8000;
let taskbarImportStarted = false;

function withTimeout<T>(promise: Promise<T>, label: string, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export async function importTaskbarPins(apps: readonly DockItem[]): Promise<DockItem[]> {
  let answer: unknown;
  try {
    const hints = apps.map((app) => ({ name: app.name, path: asText(app.path), targetPath: asText(app.targetPath) }));
    answer = await withTimeout(getTaskbarPinnedApps(hints), 'getTaskbarPinnedApps', TASKBAR_IMPORT_LIMIT_MS);
  } catch {
    return [...apps];
  }
  removeKey(TASKBAR_PINNED_SEEN_KEY);
  const missing = isRecord(answer) && Array.isArray(answer.missingApps) ? answer.missingApps : [];
  if (missing.length === 0) return [...apps];

  const removed = readRemovedTaskbarApps();
  const result = [...apps];
  const names = new Set(result.map((app) => shortcutNameKey(app.name)).filter((key) => key !== ''));
  const paths = new Set(result.flatMap(appPathKeys));
  for (const entry of missing) {
    if (!isRecord(entry) || typeof entry.name !== 'string' || typeof entry.path !== 'string') continue;
    if (removed.some((app) => sameDockApp(app, entry))) continue;
    const nameKey = shortcutNameKey(entry.name);
    const keys = appPathKeys(entry);
    if ((nameKey && names.has(nameKey)) || keys.some((key) => paths.has(key))) continue;
    const targetPath = typeof entry.targetPath === 'string' ? entry.targetPath : null;
    const icon = typeof entry.icon === 'string' ? entry.icon : null;
    result.push({ name: entry.name, path: entry.path, targetPath, icon, iconName: 'AppWindow' });
    if (nameKey) names.add(nameKey);
    keys.forEach((key) => paths.add(key));
  }
  return result;
}

function pathsAre(list: readonly DockItem[], paths: readonly string[]): boolean {
  return list.length === paths.length && list.every((item, i) => asText(item.path) === paths[i]);
}

const lowerPath = (item: { path?: unknown }) => asText(item.path).trim().toLowerCase();
const DEFAULT_APP_PATHS = new Set(DEFAULT_APPS.map(lowerPath));

function migrateWebLinks(stored: DockItem[] | null): DockItem[] {
  if (!stored || stored.length === 0 || stored.every(isFormerDefaultWebLink)) return DEFAULT_WEB_LINKS.map((link) => ({ ...link }));
  const kept = stored.filter((link) => !isFormerDefaultWebLink(link)).map(withDefaultIcon);
  const present = new Set(kept.map((link) => webLinkKey(link.url)));
  const missingDefaults = DEFAULT_WEB_LINKS.filter((link) => !present.has(webLinkKey(link.url))).map((link) => ({ ...link }));
  return [...missingDefaults, ...kept];
}

function migrateSystemTools(stored: unknown[] | null): SystemToolId[] {
  const normalized = stored === null ? null : normalizeDockSystemTools(stored);
  if (normalized === null || (normalized.length === 1 && normalized[0] === 'clock')) return [...DEFAULT_SYSTEM_TOOLS];
  return ['file-manager', 'app-dock', ...normalized.filter((id) => id !== 'file-manager' && id !== 'app-dock')];
}

async function mainSurfaceIcon(apps: readonly DockItem[]): Promise<string | null> {
  if (!apps.some((app) => asText(app.path) === MAIN_SURFACE_PATH)) return null;
  try {
    const info: unknown = await getCurrentAppInfo();
    const icon = isRecord(info) ? info.icon : undefined;
    return typeof icon === 'string' && icon ? icon : null;
  } catch {
    return null;
  }
}

// Whether this page's storage already holds the dock's lists (a page of a fresh storage has only the
// defaults it is about to make).
export const dockListsStored = (): boolean => readText(DOCK_DEFAULTS_BOOTSTRAPPED_KEY) === 'true';

// The first run's defaults and the migrations are read and written before anything is awaited; the
// main surface's icon and the taskbar's pins arrive later and go into the lists as stored by then, so
// an item another page (or the user) removed meanwhile is not written back. Only a page whose storage
// held the lists before announces the pins it added: a fresh storage's lists are its defaults, which
// must not replace what pages of another storage keep.
export async function bootstrapDockItems(options: { syncTaskbarPins?: boolean } = {}): Promise<DockLists> {
  const runImport = options.syncTaskbarPins === true && !taskbarImportStarted;
  if (runImport) taskbarImportStarted = true;

  const done7 = dockListsStored();
  const earlier = EARLIER_BOOTSTRAP_KEYS.some((key) => readText(key) === 'true');
  const storedApps = readItemList(DOCK_APPS_KEY);
  let apps = storedApps ?? [];

  const resetApps =
    pathsAre(apps, FORMER_DEFAULT_APP_PATHS) ||
    (!done7 &&
      (apps.length === 0 ||
        (earlier && apps.length <= 3 && !apps.some((app) => DEFAULT_APP_PATHS.has(lowerPath(app))))));

  if (!done7) writeJson(DOCK_WEBLINKS_KEY, migrateWebLinks(readItemList(DOCK_WEBLINKS_KEY)));

  const removed = readRemovedTaskbarApps();
  const notRemoved = DEFAULT_APPS.filter((app) => !removed.some((entry) => sameDockApp(entry, app))).map((app) => ({ ...app }));
  if (resetApps) {
    if (notRemoved.length > 0) apps = notRemoved;
  } else if (!done7) {
    const present = new Set(apps.map(lowerPath));
    apps = [...apps, ...notRemoved.filter((app) => !present.has(lowerPath(app)))];
  }

  if (readText(DOCK_SYSTEM_TOOLS_MIGRATED_KEY) !== 'true') {
    writeJson(DOCK_SYSTEM_TOOLS_KEY, migrateSystemTools(readToolList()));
    writeText(DOCK_SYSTEM_TOOLS_MIGRATED_KEY, 'true');
  }

  const split = splitDockAppsAndFiles(apps, readItemList(DOCK_FILES_KEY) ?? []);
  writeJson(DOCK_APPS_KEY, split.apps);
  writeJson(DOCK_FILES_KEY, split.files);
  writeText(DOCK_DEFAULTS_BOOTSTRAPPED_KEY, 'true');
  EARLIER_BOOTSTRAP_KEYS.forEach(removeKey);

  const icon = await mainSurfaceIcon(split.apps);
  if (icon) {
    const now = readItemList(DOCK_APPS_KEY) ?? [];
    writeJson(DOCK_APPS_KEY, now.map((app) => (asText(app.path) === MAIN_SURFACE_PATH ? { ...app, icon } : app)));
  }
  let importChanged = false;
  if (runImport) {
    const before = readItemList(DOCK_APPS_KEY) ?? [];
    const pins = (await importTaskbarPins(before)).slice(before.length);
    const now = readItemList(DOCK_APPS_KEY) ?? [];
    const removedNow = readRemovedTaskbarApps();
    const added = pins.filter((pin) => !now.some((app) => sameDockApp(app, pin)) && !removedNow.some((app) => sameDockApp(app, pin)));
    if (added.length > 0) {
      writeJson(DOCK_APPS_KEY, [...now, ...added]);
      importChanged = true;
    }
  }

  const lists = readDockItems();
  if (importChanged && done7) {
    try {
      await emitDockItemsUpdated();
    } catch {
      // other windows re-read the lists on their next storage event
    }
  }
  return lists;
}
