// What the dock bar shows, as plain functions: entry keys and ids, the shared order, matching pinned
// applications to running ones, the sections along the bar, what a click does and the context menu.
import type { RunningApp } from '../api';
import { DOCK_SYSTEM_TOOLS, dockAppNameKey, dockPathKey, MAIN_SURFACE_PATH, type DockItem, type SystemToolId } from './dockDefaults';

export type ListSection = 'webLinks' | 'apps' | 'files';
export const TOOLS_DROP_ID = 'dock-section:apps';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// ---- keys and ids ----

export function itemKey(item: DockItem, index: number): string {
  return text(item.url) || text(item.path) || `${text(item.name)}:${index}`;
}

export const listEntryId = (section: ListSection, item: DockItem, index: number) =>
  `dock:${section}:${encodeURIComponent(itemKey(item, index))}`;
export const runningEntryId = (identity: string) => `dock:running:${encodeURIComponent(identity)}`;
export const systemToolEntryId = (toolId: string) => `dock:system-tool:${encodeURIComponent(toolId)}`;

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

// ---- the shared order of applications, tools and files ----

export function toolSectionIds(apps: readonly DockItem[], tools: readonly string[], files: readonly DockItem[]): string[] {
  return [...apps.map((a, i) => listEntryId('apps', a, i)), ...tools.map(systemToolEntryId), ...files.map((f, i) => listEntryId('files', f, i))];
}

export function orderEntries(stored: unknown, present: readonly string[]): string[] {
  const known = new Set(present);
  const order: string[] = [];
  for (const id of Array.isArray(stored) ? stored : []) {
    if (typeof id === 'string' && known.has(id) && !order.includes(id)) order.push(id);
  }
  for (const id of present) if (!order.includes(id)) order.push(id);
  return order;
}

// The shared order with one entry placed at an index of it: a drop on the tool section.
export function orderWithEntryAt(stored: unknown, present: readonly string[], id: string, index: number): string[] {
  const order = orderEntries(stored, present).filter((o) => o !== id);
  order.splice(Math.max(0, Math.min(order.length, Math.round(index))), 0, id);
  return order;
}

// ---- running applications ----

export const pathForm = dockPathKey;
export const nameForm = dockAppNameKey;

// Pinned application index → the running application it stands for.
export function matchRunningApps(apps: readonly DockItem[], running: readonly RunningApp[], pathMap: ReadonlyMap<string, string>): Map<number, RunningApp> {
  const matches = new Map<number, RunningApp>();
  const taken = new Set<RunningApp>();
  apps.forEach((app, index) => {
    const identity = pathMap.get(text(app.path).trim());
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
      pathMap.get(text(item.path).trim()) === app.identity,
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
      return text(entry.item.url) ? { do: 'openUrl', url: text(entry.item.url), bounce: true } : { do: 'nothing' };
    case 'app': {
      const path = text(entry.item.path);
      if (path.trim().toLowerCase() === MAIN_SURFACE_PATH) return { do: 'toggleMain', hidePreview: true };
      if (entry.running) return { do: 'toggleRunning', appId: entry.running.id, hidePreview: true };
      if (!path) return { do: 'nothing' };
      return { do: 'openOrFocus', path, targetPath: text(entry.item.targetPath) || null, bounce: true };
    }
    case 'file':
      return text(entry.item.path) ? { do: 'openPath', path: text(entry.item.path), bounce: true } : { do: 'nothing' };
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
  const appPath = target.kind === 'app' ? text(target.item.path) : target.kind === 'running' ? target.app.executablePath : '';
  if (opensNewInstance(appPath)) entries.push({ id: 'newInstance', label: 'dock.context.open.new.instance' });
  if ((target.kind === 'app' || target.kind === 'file') && text(target.item.path).trim().toLowerCase() === 'shell:recyclebinfolder') {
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
