// Listing the folders the columns show, with their icons in groups, and listing them again when the
// shell reports a change in one of them.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as api from '../api';
import type { DesktopEntry } from '../api';
import { browserPathKey, distinctFolders, type FileLocation } from './fileBrowserModel';
import { createIconLru } from './iconLru';
import { errorText } from './pageTexts';
import { useShellEvent } from './pageUi';
import { within } from './within';

const LIST_TIMEOUT_MS = 8000;
const ICON_TIMEOUT_MS = 5000;
const ICON_GROUP = 4;
const EMPTY_ICONS: ReadonlyMap<string, string> = new Map();

export interface FolderState {
  entries: DesktopEntry[];
  loading: boolean;
  error: string | null;
}

const cacheKey = (locationId: string, path: string) => `${locationId}|${browserPathKey(path)}`;

export function useFolderListing(location: FileLocation, columns: readonly (string | null)[]) {
  const [cache, setCache] = useState<Record<string, FolderState>>({});
  const [iconVersion, setIconVersion] = useState(0);
  const icons = useRef(new Map<string, Map<string, string>>());
  const lru = useRef(createIconLru(256));
  const requests = useRef(new Map<string, number>());
  const [unavailable, setUnavailable] = useState<Set<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setUnavailable((prev) => {
      if (prev.has(id) === on) return prev;
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const listFolder = useCallback(async (loc: FileLocation, path: string, silent: boolean) => {
    const key = cacheKey(loc.id, path);
    const seq = (requests.current.get(key) ?? 0) + 1;
    requests.current.set(key, seq);
    const current = () => live.current && requests.current.get(key) === seq;
    if (!silent) setCache((c) => ({ ...c, [key]: { entries: c[key]?.entries ?? [], loading: true, error: null } }));
    let listing;
    try {
      listing = await within(api.scanDirectory(path), LIST_TIMEOUT_MS, '读取文件夹');
    } catch (error) {
      if (!current()) return;
      setCache((c) => ({ ...c, [key]: { entries: [], loading: false, error: errorText(error) } }));
      if (loc.kind === 'custom' && loc.path && browserPathKey(loc.path) === browserPathKey(path)) mark(loc.id, true);
      return;
    }
    if (!current()) return;
    const found = new Map<string, string>();
    icons.current.set(key, found);
    const entries = listing.files.map((entry) => {
      const icon = entry.icon ?? lru.current.get(entry.path);
      if (icon) found.set(entry.path, icon);
      return entry;
    });
    setCache((c) => ({ ...c, [key]: { entries, loading: false, error: null } }));
    mark(loc.id, false);
    const missing = entries.filter((e) => !found.has(e.path));
    for (let i = 0; i < missing.length; i += ICON_GROUP) {
      const group = missing.slice(i, i + ICON_GROUP);
      const answers = await Promise.all(group.map((e) => within(api.getLocalFileIcon(e.path), ICON_TIMEOUT_MS, '读取文件图标').catch(() => null)));
      if (!current()) return;
      let any = false;
      group.forEach((e, j) => {
        const icon = answers[j];
        if (typeof icon === 'string' && icon) {
          found.set(e.path, icon);
          lru.current.set(e.path, icon);
          any = true;
        }
      });
      if (any) setIconVersion((v) => v + 1);
    }
  }, []);

  // Folders shown but not listed yet get listed.
  useEffect(() => {
    for (const path of columns) if (path !== null && !cache[cacheKey(location.id, path)] && !requests.current.has(cacheKey(location.id, path))) void listFolder(location, path, false);
  });

  return {
    cache,
    // The column's listing in this location; null for a folder not listed yet.
    listed: (path: string): FolderState | null => cache[cacheKey(location.id, path)] ?? null,
    iconsOf: (path: string | null): ReadonlyMap<string, string> => icons.current.get(path === null ? '' : cacheKey(location.id, path)) ?? EMPTY_ICONS,
    iconVersion,
    unavailable,
    mark,
    listFolder,
  };
}

export function useFolderWatch(location: FileLocation, columns: readonly (string | null)[], listFolder: (loc: FileLocation, path: string, silent: boolean) => Promise<void>) {
  const watched = useMemo(() => distinctFolders(columns), [columns.join('\n')]);
  const watchText = watched.map(browserPathKey).join('\n');
  useEffect(() => {
    api.setFileBrowserWatchPaths(watched).catch(() => {});
  }, [watchText]);
  useEffect(() => () => void api.setFileBrowserWatchPaths([]).catch(() => {}), []);
  const watchedRef = useRef({ location, watched });
  watchedRef.current = { location, watched };
  useShellEvent(api.EVENTS.fileBrowserDirectoriesChanged, (payload) => {
    const keys = new Set(Array.isArray((payload as { paths?: unknown })?.paths) ? ((payload as { paths: unknown[] }).paths.filter((p) => typeof p === 'string') as string[]) : []);
    const { location: loc, watched: shown } = watchedRef.current;
    for (const path of shown) if (keys.has(browserPathKey(path))) void listFolder(loc, path, true);
  });
}
