// The search box's query of the file-name index: asked again every 600 ms until the index is ready (an
// answer slower than 8 s counts as failed and is asked again too), only the newest query's answers
// taken, the counts of the last ready answer kept, and the next page appended without duplicates.
import type { LocalSearchResult, SearchCounts, SearchIndexStatus } from '../../api';
import { settleWithin, systemClock, type Clock, type Timer } from '../../common/clock';
import { INDEX_POLL_MS, INDEX_TIMEOUT_MS, PAGE_SIZE } from './searchLogic';

export const SEARCH_TIMEOUT_TEXT = '全局搜索超时';

export function withSearchTimeout<T>(promise: Promise<T>, ms = INDEX_TIMEOUT_MS, clock: Clock = systemClock): Promise<T> {
  return settleWithin(promise, ms, () => new Error(SEARCH_TIMEOUT_TEXT), clock);
}

export type SearchIndex = (query: string, category: string, offset: number, limit: number) => Promise<LocalSearchResult>;

export interface IndexQueryState {
  result: LocalSearchResult | null;
  // The counts of the last ready answer, by its query in lower case.
  remembered: { query: string; counts: SearchCounts } | null;
  status: SearchIndexStatus | null;
  searching: boolean;
  loadingMore: boolean;
}

const IDLE: IndexQueryState = { result: null, remembered: null, status: null, searching: false, loadingMore: false };

export function createIndexQuery(search: SearchIndex, clock: Clock) {
  let state = IDLE;
  let generation = 0;
  let timer: Timer | null = null;
  let loading = false;
  const listeners = new Set<() => void>();
  const set = (change: Partial<IndexQueryState>) => {
    state = { ...state, ...change };
    for (const l of listeners) l();
  };

  return {
    state: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    // A new query (trimmed) in the category the index is asked for.
    ask(query: string, category: string) {
      const gen = ++generation;
      set({ loadingMore: false });
      if (!query) {
        set({ result: null, remembered: null, status: null, searching: false });
        return;
      }
      set({ searching: true });
      const again = () => {
        timer = clock.later(INDEX_POLL_MS, ask);
      };
      const ask = () => {
        withSearchTimeout(search(query, category, 0, PAGE_SIZE), INDEX_TIMEOUT_MS, clock).then(
          (answer) => {
            if (gen !== generation) return;
            set({ status: answer.status });
            if (answer.status.phase === 'ready') {
              set({ result: answer, remembered: { query: answer.query.toLocaleLowerCase(), counts: answer.counts }, searching: false });
            } else if (answer.status.phase === 'error') {
              set({ result: null, searching: false });
            } else {
              set({ result: null });
              again();
            }
          },
          () => {
            if (gen === generation) again();
          },
        );
      };
      ask();
    },
    // Stops asking again; answers under way are still taken until the next query.
    stop() {
      clock.cancel(timer);
      timer = null;
    },
    loadMore(query: string, category: string) {
      const current = state.result;
      if (!query || !current || loading || current.items.length >= current.total) return;
      const gen = generation;
      loading = true;
      set({ loadingMore: true });
      withSearchTimeout(search(query, category, current.items.length, PAGE_SIZE), INDEX_TIMEOUT_MS, clock)
        .then((answer) => {
          if (gen !== generation) return;
          const held = state.result;
          if (!held || answer.query !== held.query) {
            set({ status: answer.status });
            return;
          }
          const loaded = new Set(held.items.map((i) => i.path.toLocaleLowerCase()));
          const extra = answer.items.filter((i) => !loaded.has(i.path.toLocaleLowerCase()));
          set({ status: answer.status, result: { ...answer, items: [...held.items, ...extra] } });
        })
        .catch(() => {})
        .finally(() => {
          loading = false;
          if (gen === generation) set({ loadingMore: false });
        });
    },
  };
}

export type IndexQuery = ReturnType<typeof createIndexQuery>;
