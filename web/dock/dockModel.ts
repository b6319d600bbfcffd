// What the dock bar shows, as plain functions: entry ids (the keys and the shared order are
// shared/dockOrder's, which the launcher keeps too), matching pinned applications to running ones, the
// sections along the bar, what a click does and the context menu.
import type { RunningApp } from '../api';
import { DOCK_SYSTEM_TOOLS, dockAppNameKey, dockPathKey, MAIN_SURFACE_PATH, systemToolLabelKey, type DockItem, type DockLists, type SystemToolId } from '../shared/dockDefaults';
import { asText } from '../common/values';
import { listEntryId, orderEntries, orderWithEntryAt, runningEntryId, systemToolEntryId, toolSectionIds, type ListSection } from '../shared/dockOrder';

export { itemKey, listEntryId, orderEntries, orderWithEntryAt, runningEntryId, systemToolEntryId, toolSectionIds, type ListSection } from '../shared/dockOrder';
export const TOOLS_DROP_ID = 'dock-section:apps';

// ---- ids ----

export type ParsedEntryId =
  | { kind: 'list'; section: ListSection; key: string }
  | { kind: 'running'; identity: string }
  | { kind: 'system-tool'; toolId: SystemToolId };

export function parseEntryId(id: unknown): ParsedEntryId | null {
  if (typeof id !== 'string') return null;
  const [prefix, kind, ...rest] = id.split(':');
  if (prefix !== 'dock' || rest.length === 0) return null;
  let value: string;
  try {
    value = decodeURIComponent(rest.join(':'));
  } catch {
    return null;
  }
  if (kind === 'webLinks' || kind === 'apps' || kind === 'files') return { kind: 'list', section: kind, key: value };
  if (kind === 'running') return { kind: 'running', identity: value };
  if (kind === 'system-tool' && DOCK_SYSTEM_TOOLS.some((tool) => tool.id === value)) return { kind: 'system-tool', toolId: value as SystemToolId };
  return null;
}

// ---- running applications ----

export const pathForm = dockPathKey;
export const nameForm = dockAppNameKey;

// Pinned application index → the running application it stands for.
export function matchRunningApps(apps: readonly DockItem[], running: readonly RunningApp[], pathMap: ReadonlyMap<string, string>): Map<number, RunningApp> {
  const matches = new Map<number, RunningApp>();
  const taken = new Set<RunningApp>();
  apps.forEach((app, index) => {
    const identity = pathMap.get(asText(app.path).trim());
    const found = identity ? running.find((r) => r.identity === identity || r.id === identity) : undefined;
    if (found) {
      matches.set(index, found);
      taken.add(found);
    }
  });
  const pinnedNames = apps.map((app) => nameForm(app.name));
  apps.forEach((_, index) => {
    if (matches.has(index)) return;
    const name = pinnedNames[index];
    if (!name || pinnedNames.filter((n) => n === name).length > 1) return;
    const candidates = running.filter((r) => !taken.has(r) && nameForm(r.name) === name);
    if (candidates.length === 1) {
      matches.set(index, candidates[0]);
      taken.add(candidates[0]);
    }
  });
  return matches;
}

export function unpinnedRunningApps(apps: readonly DockItem[], running: readonly RunningApp[], matches: ReadonlyMap<number, RunningApp>): RunningApp[] {
  const matched = new Set(matches.values());
  const names = new Set(apps.map((app) => nameForm(app.name)).filter((n) => n !== ''));
  return running.filter((r) => !matched.has(r) && !names.has(nameForm(r.name)));
}

// Whether a running application dropped on the tools would add nothing: its executable is pinned
// already (as path or target) or a pinned application maps to its identity.
export function isRunningAppPinned(app: RunningApp, pinned: readonly DockItem[], pathMap: ReadonlyMap<string, string>): boolean {
  const exe = pathForm(app.executablePath);
  return pinned.some(
    (item) =>
      (exe !== '' && (pathForm(item.path) === exe || pathForm(item.targetPath) === exe)) ||
      pathMap.get(asText(item.path).trim()) === app.identity,
  );
}

export function badgeText(badge: unknown): string | null {
  if (badge === null || badge === undefined) return null;
  return String(badge);
}

export function runningAccessibleName(name: string, badge: string | null): string {
  return badge ? `${name}，${badge} 条未读通知` : name;
}

// ---- the sections along the bar ----

export type BarPart = 'webLinks' | 'tools' | 'running' | 'system' | 'divider';

export interface SystemButtons {
  menu: boolean;
  search: boolean;
  network: boolean;
  sound: boolean;
  tray: boolean;
}

export function barLayout(p: {
  webLinks: number;
  toolEntries: number;
  running: number;
  system: SystemButtons;
  externalInsert: boolean;
  draggingRunning: boolean;
}): BarPart[] {
  const tools = p.toolEntries > 0 || p.externalInsert || p.draggingRunning;
  const system = p.system.menu || p.system.search || p.system.network || p.system.sound || p.system.tray;
  const parts: BarPart[] = [];
  if (p.webLinks > 0) parts.push('webLinks');
  if (p.webLinks > 0 && (tools || p.running > 0 || system)) parts.push('divider');
  if (tools) parts.push('tools');
  if (p.running > 0) {
    if (parts.length > 0 && parts[parts.length - 1] !== 'divider') parts.push('divider');
    parts.push('running');
  }
  if (system) {
    if (parts.length > 0 && parts[parts.length - 1] !== 'divider') parts.push('divider');
    parts.push('system');
  }
  return parts;
}

// ---- entries and what they do ----

export type BarEntry =
  | { kind: 'webLink'; item: DockItem; index: number }
  | { kind: 'app'; item: DockItem; index: number; running: RunningApp | null }
  | { kind: 'file'; item: DockItem; index: number }
  | { kind: 'tool'; toolId: SystemToolId }
  | { kind: 'running'; app: RunningApp };

export type ClickAction =
  | { do: 'openUrl'; url: string; bounce: true }
  | { do: 'toggleMain'; hidePreview: true }
  | { do: 'toggleRunning'; appId: string; hidePreview: true }
  | { do: 'openOrFocus'; path: string; targetPath: string | null; bounce: true }
  | { do: 'openPath'; path: string; bounce: true }
  | { do: 'systemTool'; toolId: SystemToolId }
  | { do: 'nothing' };

export function clickAction(entry: BarEntry): ClickAction {
  switch (entry.kind) {
    case 'webLink':
      return asText(entry.item.url) ? { do: 'openUrl', url: asText(entry.item.url), bounce: true } : { do: 'nothing' };
    case 'app': {
      const path = asText(entry.item.path);
      if (path.trim().toLowerCase() === MAIN_SURFACE_PATH) return { do: 'toggleMain', hidePreview: true };
      if (entry.running) return { do: 'toggleRunning', appId: entry.running.id, hidePreview: true };
      if (!path) return { do: 'nothing' };
      return { do: 'openOrFocus', path, targetPath: asText(entry.item.targetPath) || null, bounce: true };
    }
    case 'file':
      return asText(entry.item.path) ? { do: 'openPath', path: asText(entry.item.path), bounce: true } : { do: 'nothing' };
    case 'tool':
      return { do: 'systemTool', toolId: entry.toolId };
    case 'running':
      return { do: 'toggleRunning', appId: entry.app.id, hidePreview: true };
  }
}

// ---- the context menu ----

export type MenuEntryId = 'pin' | 'close' | 'newInstance' | 'emptyRecycleBin' | 'edit' | 'delete' | 'settings';

export interface MenuEntry {
  id: MenuEntryId;
  // A text key of the tables, or the text itself.
  label: string;
}

const NEW_INSTANCE_EXTENSIONS = ['appref-ms', 'bat', 'cmd', 'com', 'cpl', 'exe', 'lnk', 'msc', 'msi', 'ps1'];

export function opensNewInstance(path: string): boolean {
  const p = path.trim().toLowerCase();
  if (!p || p === MAIN_SURFACE_PATH || p.startsWith('shell:')) return false;
  return NEW_INSTANCE_EXTENSIONS.some((ext) => p.endsWith(`.${ext}`));
}

export function menuEntries(target: BarEntry | 'bar'): MenuEntry[] {
  if (target === 'bar') return [{ id: 'settings', label: '设置' }];
  const entries: MenuEntry[] = [];
  const running = target.kind === 'running' ? target.app : target.kind === 'app' ? target.running : null;
  if (target.kind === 'running' && target.app.executablePath.trim()) entries.push({ id: 'pin', label: 'dock.context.pin' });
  if (running) entries.push({ id: 'close', label: running.windows.length > 1 ? 'dock.context.close.all.windows' : 'dock.context.close.window' });
  const appPath = target.kind === 'app' ? asText(target.item.path) : target.kind === 'running' ? target.app.executablePath : '';
  if (opensNewInstance(appPath)) entries.push({ id: 'newInstance', label: 'dock.context.open.new.instance' });
  if ((target.kind === 'app' || target.kind === 'file') && asText(target.item.path).trim().toLowerCase() === 'shell:recyclebinfolder') {
    entries.push({ id: 'emptyRecycleBin', label: 'dock.context.empty.recycle.bin' });
  }
  if (target.kind === 'webLink' || target.kind === 'app' || target.kind === 'file') {
    entries.push({ id: 'edit', label: '修改' }, { id: 'delete', label: '删除' });
  }
  return entries;
}

export const MENU_WIDTH = 150;
export const MENU_INSET = 8;

export function menuPosition(x: number, y: number, pageWidth: number, pageHeight: number, entries: number): { left: number; top: number } {
  const height = 22 + 34 * Math.max(1, entries);
  return {
    left: Math.max(MENU_INSET, Math.min(x, pageWidth - MENU_WIDTH)),
    top: Math.max(MENU_INSET, Math.min(y, pageHeight - height)),
  };
}

// ---- the bar's entries ----

export interface ToolEntry {
  id: string;
  entry: BarEntry;
}

// The tool section in the stored order: applications (with their running window), system tools, files.
export function toolEntries(lists: DockLists, order: readonly string[], matches: ReadonlyMap<number, RunningApp>): ToolEntry[] {
  const byId = new Map<string, BarEntry>();
  lists.apps.forEach((item, index) => byId.set(listEntryId('apps', item, index), { kind: 'app', item, index, running: matches.get(index) ?? null }));
  lists.systemTools.forEach((toolId) => byId.set(systemToolEntryId(toolId), { kind: 'tool', toolId }));
  lists.files.forEach((item, index) => byId.set(listEntryId('files', item, index), { kind: 'file', item, index }));
  return order.filter((id) => byId.has(id)).map((id) => ({ id, entry: byId.get(id)! }));
}

export const webLinkIds = (webLinks: readonly DockItem[]) => webLinks.map((l, i) => listEntryId('webLinks', l, i));

export function entryIdOf(target: BarEntry): string {
  switch (target.kind) {
    case 'webLink':
      return listEntryId('webLinks', target.item, target.index);
    case 'app':
      return listEntryId('apps', target.item, target.index);
    case 'file':
      return listEntryId('files', target.item, target.index);
    case 'tool':
      return systemToolEntryId(target.toolId);
    case 'running':
      return runningEntryId(target.app.identity);
  }
}

export function findEntry(id: string, tools: readonly ToolEntry[], webLinks: readonly DockItem[], unpinned: readonly RunningApp[]): BarEntry | null {
  const tool = tools.find((e) => e.id === id);
  if (tool) return tool.entry;
  const web = webLinkIds(webLinks).indexOf(id);
  if (web >= 0) return { kind: 'webLink', item: webLinks[web], index: web };
  const app = unpinned.find((r) => runningEntryId(r.identity) === id);
  return app ? { kind: 'running', app } : null;
}

export const runningAppOf = (target: BarEntry): RunningApp | null =>
  target.kind === 'running' ? target.app : target.kind === 'app' ? target.running : null;

// The stored list an entry belongs to; tools and unpinned running applications have none.
export function listSectionOf(target: BarEntry): ListSection | null {
  return target.kind === 'webLink' ? 'webLinks' : target.kind === 'app' ? 'apps' : target.kind === 'file' ? 'files' : null;
}

// ---- edits of the lists ----

export interface ListsAndOrder {
  lists: DockLists;
  order: string[];
}

export function withoutEntry(current: ListsAndOrder, section: ListSection, index: number, id: string): ListsAndOrder {
  const lists = { ...current.lists, [section]: current.lists[section].filter((_, i) => i !== index) };
  const order = orderEntries(current.order.filter((o) => o !== id), toolSectionIds(lists.apps, lists.systemTools, lists.files));
  return { lists, order };
}

// The running application as a pinned one (its item), placed at `index` of the tool section.
export function withRunningPinned(current: ListsAndOrder, app: RunningApp, index: number): ListsAndOrder & { item: DockItem } {
  const item: DockItem = { name: app.name, path: app.executablePath, icon: app.icon, iconName: 'AppWindow' };
  const apps = [...current.lists.apps, item];
  const id = listEntryId('apps', item, apps.length - 1);
  const lists = { ...current.lists, apps };
  return { lists, item, order: orderWithEntryAt(current.order, toolSectionIds(apps, lists.systemTools, lists.files), id, index) };
}

export function movedWithin<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The same item (by url and path) with the icon it was given.
export const withItemIcon = (list: readonly DockItem[], item: DockItem, icon: string): DockItem[] =>
  list.map((i) => (asText(i.url) === asText(item.url) && asText(i.path) === asText(item.path) ? { ...i, icon } : i));

// ---- icons the bar asks for ----

// Shell folders keep their asked icon even when one is stored: the stored one may be a stale default.
const SPECIAL_ICON_PATHS = ['shell:recyclebinfolder', 'shell:mycomputerfolder'];

export interface IconRequest {
  section: ListSection;
  item: DockItem;
  // What the request is remembered by, once per page.
  askKey: string;
  from: { kind: 'favicon'; url: string } | { kind: 'currentApp' } | { kind: 'fileIcon'; path: string };
}

export function iconRequests(lists: Pick<DockLists, ListSection>): IconRequest[] {
  const out: IconRequest[] = [];
  for (const link of lists.webLinks) {
    const url = asText(link.url);
    if (!link.icon && url) out.push({ section: 'webLinks', item: link, askKey: `webLinks|${url}`, from: { kind: 'favicon', url } });
  }
  for (const section of ['apps', 'files'] as const) {
    for (const item of lists[section]) {
      const path = asText(item.path);
      if (!path) continue;
      const askKey = `${section}|${path}`;
      if (path.trim().toLowerCase() === MAIN_SURFACE_PATH) out.push({ section, item, askKey, from: { kind: 'currentApp' } });
      else if (!item.icon || SPECIAL_ICON_PATHS.includes(path.trim().toLowerCase())) out.push({ section, item, askKey, from: { kind: 'fileIcon', path } });
    }
  }
  return out;
}

// ---- dragging ----

export type DragKind = 'tool' | 'web' | 'running';

export function dragKind(id: string): DragKind {
  const parsed = parseEntryId(id);
  return parsed?.kind === 'running' ? 'running' : parsed?.kind === 'list' && parsed.section === 'webLinks' ? 'web' : 'tool';
}

// The order with the dragged tool moved to where it is over: onto another tool, or into the section at
// `insertIndex` among the other tools. Null when nothing moves.
export function draggedToolOrder(order: readonly string[], toolIds: readonly string[], dragged: string, overId: string, insertIndex: () => number): string[] | null {
  const from = order.indexOf(dragged);
  if (from < 0) return null;
  let to: number;
  if (overId === TOOLS_DROP_ID) {
    const ids = toolIds.filter((id) => id !== dragged);
    const index = insertIndex();
    to = order.indexOf(ids[Math.min(index, ids.length - 1)] ?? dragged);
  } else if (toolIds.includes(overId)) {
    to = order.indexOf(overId);
  } else {
    return null;
  }
  if (to < 0 || to === from) return null;
  return movedWithin(order, from, to);
}

// ---- how an entry is named ----

export interface EntryFace {
  label: string;
  ariaLabel: string;
  // The running application the entry stands for, whose marks it shows.
  running: RunningApp | null;
  badge: string | null;
}

export function entryFace(entry: BarEntry, t: (key: string) => string): EntryFace {
  let label: string;
  let ariaLabel: string;
  let running: RunningApp | null = null;
  switch (entry.kind) {
    case 'webLink':
    case 'file':
      label = ariaLabel = t(entry.item.name);
      break;
    case 'app':
      label = ariaLabel = t(entry.item.name);
      running = entry.running;
      break;
    case 'tool':
      label = t(systemToolLabelKey(entry.toolId));
      ariaLabel = `打开${label}`;
      break;
    case 'running':
      label = ariaLabel = entry.app.name;
      running = entry.app;
      break;
  }
  if (!running) return { label, ariaLabel, running, badge: null };
  const badge = badgeText(running.notificationBadge);
  return { label, ariaLabel: runningAccessibleName(label, badge), running, badge };
}
