// The dock's entry ids and the one order of its applications, tools and files, as the dock bar and
// the launcher (which drops applications into that order) both keep it in local storage.
import type { DockItem } from './dockDefaults';
import { asText } from '../common/values';

export type ListSection = 'webLinks' | 'apps' | 'files';

// ---- keys and ids ----

export function itemKey(item: DockItem, index: number): string {
  return asText(item.url) || asText(item.path) || `${asText(item.name)}:${index}`;
}

export const listEntryId = (section: ListSection, item: DockItem, index: number) =>
  `dock:${section}:${encodeURIComponent(itemKey(item, index))}`;
export const runningEntryId = (identity: string) => `dock:running:${encodeURIComponent(identity)}`;
export const systemToolEntryId = (toolId: string) => `dock:system-tool:${encodeURIComponent(toolId)}`;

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

// Where a drop at `position` lands among entries whose centres (along the bar) are `centres`.
export function insertIndexAt(centres: readonly number[], position: number): number {
  const index = centres.findIndex((c) => c > position);
  return index < 0 ? centres.length : index;
}
