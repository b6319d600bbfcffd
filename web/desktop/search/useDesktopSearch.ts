// The search hook: the index query (indexQuery), the suggestion rows from every source, the counts,
// result icons and paging.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { getLocalFileIcon, searchLocalIndex } from '../../api';
import type { AppEntry, DesktopEntry, SearchIndexStatus } from '../../api';
import { systemClock } from '../../common/clock';
import { readDockLists, type DockLists } from '../../shared/dockDefaults';
import type { Translate } from '../../common/i18n';
import { createIconLoader, type IconLoader } from './iconWorkers';
import { createIndexQuery } from './indexQuery';
import {
  buildSuggestions,
  categoryCounts as countsOf,
  searchEngineOf,
  type CategoryCounts,
  type SearchSuggestion,
  type SearchTab,
} from './searchLogic';

const EMPTY_DOCK: DockLists = { webLinks: [], apps: [], files: [], systemTools: [] };
function readDockSafely(): DockLists {
  try {
    return readDockLists();
  } catch {
    return EMPTY_DOCK;
  }
}

const normalizedQuery = (q: string) => q.trim().split(/\s+/u).filter(Boolean).join(' ').toLocaleLowerCase();

// Page-wide: kept across queries and mounts.
let pageIcons: IconLoader | null = null;
export function searchIcons(): IconLoader {
  pageIcons ??= createIconLoader({ lookup: (path) => getLocalFileIcon(path) });
  return pageIcons;
}

export interface DesktopSearchInput {
  query: string;
  apps: AppEntry[];
  desktopFiles: DesktopEntry[];
  defaultSearchEngine: unknown;
  dockVersion: number;
  category?: SearchTab;
  expanded: boolean;
  t: Translate;
}

export interface DesktopSearch {
  suggestions: SearchSuggestion[];
  categoryCounts: CategoryCounts;
  indexStatus: SearchIndexStatus | null;
  hasMore: boolean;
  isLoadingMore: boolean;
  loadMore: () => void;
  isSearchingFiles: boolean;
}

export function useDesktopSearch(input: DesktopSearchInput): DesktopSearch {
  const { query, apps, desktopFiles, dockVersion, expanded, t } = input;
  const category = input.category ?? 'all';
  const trimmed = query.trim();
  const sentCategory = category === 'app' ? 'all' : category;

  const [dock, setDock] = useState<DockLists>(readDockSafely);
  useEffect(() => setDock(readDockSafely()), [dockVersion]);

  const index = useMemo(() => createIndexQuery((q, c, offset, limit) => searchLocalIndex(q, c, offset, limit), systemClock), []);
  const { result, remembered, status, searching, loadingMore } = useSyncExternalStore(index.subscribe, index.state);
  useEffect(() => {
    index.ask(trimmed, sentCategory);
    return () => index.stop();
  }, [index, trimmed, sentCategory]);

  const engine = searchEngineOf(input.defaultSearchEngine);
  const built = useMemo(
    () => buildSuggestions({ query, apps, dock, desktopFiles, indexItems: result ? result.items : null, tab: category, expanded, engine, t }),
    [query, apps, dock, desktopFiles, result, category, expanded, engine, t],
  );

  // Icons for the rows that have none; each icon found draws the rows again.
  const [iconVersion, setIconVersion] = useState(0);
  useEffect(() => {
    const paths = built.rows.filter((r) => r.type === 'path' && !r.icon && r.path).map((r) => r.path!);
    return searchIcons().load(paths, () => setIconVersion((v) => v + 1));
  }, [built]);
  const suggestions = useMemo(() => {
    const icons = searchIcons();
    return built.rows.map((r) => (r.type === 'path' && !r.icon && r.path && icons.cached(r.path) ? { ...r, icon: icons.cached(r.path) } : r));
    // iconVersion: the cache changed.
  }, [built, iconVersion]);

  const base = remembered && remembered.query === normalizedQuery(trimmed) ? remembered.counts : result ? result.counts : null;
  const counts = countsOf(trimmed ? base : null, trimmed ? built.appCount : 0, trimmed && base ? built.dropped : {});

  const hasMore = category !== 'app' && !!result && result.items.length < result.total;
  const loadMore = useCallback(() => {
    if (category !== 'app') index.loadMore(trimmed, sentCategory);
  }, [index, category, trimmed, sentCategory]);

  return { suggestions, categoryCounts: counts, indexStatus: status, hasMore, isLoadingMore: loadingMore, loadMore, isSearchingFiles: searching };
}
