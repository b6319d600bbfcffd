// The search hook: the index query (generation-guarded, 8 s time-out, asked again every 600 ms until
// the index is ready), the suggestion rows from every source, the counts, result icons and paging.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getLocalFileIcon, searchLocalIndex } from '../../api';
import type { AppEntry, DesktopEntry, LocalSearchResult, SearchCounts, SearchIndexStatus } from '../../api';
import { readDockLists, type DockLists } from '../../dock/dockDefaults';
import type { Translate } from '../../common/i18n';
import { createIconLoader, type IconLoader } from './iconWorkers';
import {
  INDEX_POLL_MS,
  INDEX_TIMEOUT_MS,
  PAGE_SIZE,
  buildSuggestions,
  categoryCounts as countsOf,
  searchEngineOf,
  type CategoryCounts,
  type SearchSuggestion,
  type SearchTab,
} from './searchLogic';

export const SEARCH_TIMEOUT_TEXT = '全局搜索超时';

export function withSearchTimeout<T>(promise: Promise<T>, ms = INDEX_TIMEOUT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(SEARCH_TIMEOUT_TEXT)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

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
export function resetSearchIconsForTests(loader: IconLoader | null) {
  pageIcons = loader;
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

  const [result, setResult] = useState<LocalSearchResult | null>(null);
  const [remembered, setRemembered] = useState<{ query: string; counts: SearchCounts } | null>(null);
  const [status, setStatus] = useState<SearchIndexStatus | null>(null);
  const [searching, setSearching] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    const gen = ++generation.current;
    let timer: ReturnType<typeof setTimeout> | undefined;
    setLoadingMore(false);
    if (!trimmed) {
      setResult(null);
      setRemembered(null);
      setStatus(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const again = () => {
      timer = setTimeout(ask, INDEX_POLL_MS);
    };
    const ask = () => {
      withSearchTimeout(searchLocalIndex(trimmed, sentCategory, 0, PAGE_SIZE)).then(
        (answer) => {
          if (gen !== generation.current) return;
          setStatus(answer.status);
          if (answer.status.phase === 'ready') {
            setResult(answer);
            setRemembered({ query: answer.query.toLocaleLowerCase(), counts: answer.counts });
            setSearching(false);
          } else if (answer.status.phase === 'error') {
            setResult(null);
            setSearching(false);
          } else {
            setResult(null);
            again();
          }
        },
        () => {
          if (gen === generation.current) again();
        },
      );
    };
    ask();
    return () => clearTimeout(timer);
  }, [trimmed, sentCategory]);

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
  const resultRef = useRef(result);
  resultRef.current = result;
  const loadingRef = useRef(false);
  const loadMore = useCallback(() => {
    const current = resultRef.current;
    if (category === 'app' || !trimmed || !current || loadingRef.current || current.items.length >= current.total) return;
    const gen = generation.current;
    loadingRef.current = true;
    setLoadingMore(true);
    withSearchTimeout(searchLocalIndex(trimmed, sentCategory, current.items.length, PAGE_SIZE))
      .then((answer) => {
        if (gen !== generation.current) return;
        setStatus(answer.status);
        setResult((held) => {
          if (!held || answer.query !== held.query) return held;
          const loaded = new Set(held.items.map((i) => i.path.toLocaleLowerCase()));
          const extra = answer.items.filter((i) => !loaded.has(i.path.toLocaleLowerCase()));
          return { ...answer, items: [...held.items, ...extra] };
        });
      })
      .catch(() => {})
      .finally(() => {
        loadingRef.current = false;
        if (gen === generation.current) setLoadingMore(false);
      });
  }, [category, trimmed, sentCategory]);

  return { suggestions, categoryCounts: counts, indexStatus: status, hasMore, isLoadingMore: loadingMore, loadMore, isSearchingFiles: searching };
}
