// Navigation history of one location: the root (null for the Desktop listing, else the location's
// path) and the folders opened from it; the columns show entries 0..index.
import { browserPathKey, renamedPath } from './fileBrowserModel';

export interface History {
  entries: (string | null)[];
  index: number;
}

export const newHistory = (root: string | null): History => ({ entries: [root], index: 0 });

export const shownColumns = (h: History) => h.entries.slice(0, h.index + 1);

const same = (a: string | null, b: string | null) => (a === null || b === null ? a === b : browserPathKey(a) === browserPathKey(b));

// Opening from column `column` drops what followed it, unless the folder is already the next entry.
export function openFrom(h: History, column: number, path: string): History {
  const next = h.entries[column + 1];
  if (next !== undefined && same(next, path)) return { entries: h.entries, index: column + 1 };
  return { entries: [...h.entries.slice(0, column + 1), path], index: column + 1 };
}

export const back = (h: History): History => (h.index > 0 ? { ...h, index: h.index - 1 } : h);
export const forward = (h: History): History => (h.index < h.entries.length - 1 ? { ...h, index: h.index + 1 } : h);
export const canBack = (h: History) => h.index > 0;
export const canForward = (h: History) => h.index < h.entries.length - 1;

// An earlier entry with that path becomes current; otherwise the path is appended.
export function toBreadcrumb(h: History, path: string | null): History {
  for (let i = 0; i <= h.index; i += 1) if (same(h.entries[i], path)) return { entries: h.entries, index: i };
  if (path === null) return h;
  return { entries: [...h.entries.slice(0, h.index + 1), path], index: h.index + 1 };
}

// A folder renamed (or moved) from `from` to `to`: the entries that are it or lie inside it follow, so
// its open column keeps showing it. null when no entry changes.
export function renamedHistory(h: History, from: string, to: string): History | null {
  let changed = false;
  const entries = h.entries.map((entry) => {
    const moved = entry === null ? null : renamedPath(entry, from, to);
    if (moved === null) return entry;
    changed = true;
    return moved;
  });
  return changed ? { entries, index: h.index } : null;
}
