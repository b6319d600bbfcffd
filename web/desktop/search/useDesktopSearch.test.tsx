// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { IndexedItem, LocalSearchResult, SearchIndexStatus } from '../../api';
import { translate, type Translate } from '../../common/i18n';
import { createIconLoader } from './iconWorkers';

const api = vi.hoisted(() => ({
  searchLocalIndex: vi.fn(),
  getLocalFileIcon: vi.fn(),
}));
vi.mock('../../api', () => api);

import type { DesktopSearch, DesktopSearchInput } from './useDesktopSearch';

// Each case is a fresh page load: the page-wide icon cache starts empty.
let useDesktopSearch: typeof import('./useDesktopSearch').useDesktopSearch;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const t: Translate = (key, params) => translate('zh', key, params);
const status = (phase: SearchIndexStatus['phase']): SearchIndexStatus => ({ phase, indexedCount: 0, updatedAt: null, truncated: false, rootCount: 1, error: null });
const item = (path: string): IndexedItem => ({ name: path.split('\\').pop()!, path, kind: 'document', size: 1, modifiedAt: null });
const counts = (all: number) => ({ all, document: all, folder: 0, image: 0, audioVideo: 0, archive: 0, executable: 0, other: 0 });
const answer = (query: string, phase: SearchIndexStatus['phase'], items: IndexedItem[] = [], total = items.length): LocalSearchResult => ({
  query,
  items,
  counts: counts(total),
  total,
  offset: 0,
  limit: 50,
  status: status(phase),
});

let root: Root;
let latest: DesktopSearch;
function Probe(props: DesktopSearchInput) {
  latest = useDesktopSearch(props);
  return null;
}
const input = (over: Partial<DesktopSearchInput>): DesktopSearchInput => ({
  query: '',
  apps: [],
  desktopFiles: [],
  defaultSearchEngine: 'Baidu',
  dockVersion: 0,
  expanded: false,
  t,
  ...over,
});
async function render(props: DesktopSearchInput) {
  await act(async () => root.render(<Probe {...props} />));
}
const settle = () => act(async () => {});

beforeEach(async () => {
  vi.useFakeTimers();
  api.searchLocalIndex.mockReset();
  api.getLocalFileIcon.mockReset().mockResolvedValue(null);
  vi.resetModules();
  ({ useDesktopSearch } = await import('./useDesktopSearch'));
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

test('asks again every 600 ms until ready, keeping the last ready counts meanwhile', async () => {
  api.searchLocalIndex
    .mockResolvedValueOnce(answer('report', 'building'))
    .mockRejectedValueOnce(new Error('down'))
    .mockResolvedValueOnce(answer('report', 'ready', [item('C:\\report.txt')], 7));
  await render(input({ query: 'report' }));
  await settle();
  expect(latest.isSearchingFiles).toBe(true);
  expect(latest.indexStatus?.phase).toBe('building');
  expect(latest.categoryCounts.document).toBe(0);
  await act(async () => vi.advanceTimersByTime(599));
  expect(api.searchLocalIndex).toHaveBeenCalledTimes(1);
  await act(async () => vi.advanceTimersByTime(1));
  await act(async () => vi.advanceTimersByTime(600));
  await settle();
  expect(api.searchLocalIndex).toHaveBeenCalledTimes(3);
  expect(latest.isSearchingFiles).toBe(false);
  expect(latest.categoryCounts).toMatchObject({ all: 7, document: 7 });
  expect(latest.suggestions.map((s) => s.text)).toContain('report.txt');
  expect(latest.hasMore).toBe(true);
  expect(api.searchLocalIndex.mock.calls[0]).toEqual(['report', 'all', 0, 50]);
});

test('an answer for an older query is dropped; the app tab asks with all and has no more', async () => {
  let answerOld!: (r: LocalSearchResult) => void;
  api.searchLocalIndex
    .mockImplementationOnce(() => new Promise((resolve) => (answerOld = resolve)))
    .mockResolvedValueOnce(answer('new', 'ready', [item('C:\\new.txt')], 1));
  await render(input({ query: 'old' }));
  await render(input({ query: 'new', category: 'app' }));
  await settle();
  await act(async () => answerOld(answer('old', 'ready', [item('C:\\old.txt')], 1)));
  expect(api.searchLocalIndex.mock.calls[1]).toEqual(['new', 'all', 0, 50]);
  expect(latest.suggestions.map((s) => s.text)).not.toContain('old.txt');
  expect(latest.hasMore).toBe(false);
});

test('loadMore appends the next page without duplicates; a slow index times out and retries', async () => {
  const first = Array.from({ length: 50 }, (_, i) => item(`C:\\n${i}.txt`));
  api.searchLocalIndex
    .mockResolvedValueOnce(answer('n', 'ready', first, 60))
    .mockResolvedValueOnce({ ...answer('n', 'ready', [item('C:\\N49.txt'), item('C:\\n50.txt')], 60), offset: 50 });
  await render(input({ query: 'n', category: 'document', expanded: true }));
  await settle();
  await act(async () => latest.loadMore());
  await settle();
  expect(api.searchLocalIndex.mock.calls[1]).toEqual(['n', 'document', 50, 50]);
  expect(latest.suggestions).toHaveLength(51);
  expect(latest.isLoadingMore).toBe(false);

  api.searchLocalIndex.mockImplementation(() => new Promise(() => {}));
  await render(input({ query: 'slow' }));
  await act(async () => vi.advanceTimersByTime(8000));
  await act(async () => vi.advanceTimersByTime(600));
  expect(api.searchLocalIndex).toHaveBeenCalledTimes(4);
  expect(latest.isSearchingFiles).toBe(true);
});

test('icon workers: three at a time, shared look-ups, failures cached, at most 24 per list', async () => {
  vi.useRealTimers();
  const waiting: Array<() => void> = [];
  const lookup = vi.fn((path: string) => new Promise<string | null>((resolve) => waiting.push(() => resolve(path.endsWith('0') ? `icon:${path}` : null))));
  const icons = createIconLoader({ lookup, capacity: 4 });
  const paths = Array.from({ length: 30 }, (_, i) => `C:\\f${i}`);
  let found = 0;
  icons.load([...paths, 'c:\\F0'], () => (found += 1));
  expect(lookup).toHaveBeenCalledTimes(3);
  for (let round = 0; round < 8; round += 1) {
    waiting.splice(0).forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
  }
  expect(lookup).toHaveBeenCalledTimes(24);
  expect(found).toBe(3);  // f0, f10, f20
  expect(icons.cached('C:\\f20')).toBe('icon:C:\\f20');
  expect(icons.cached('C:\\f0')).toBeUndefined(); // the oldest left a cache of 4
  expect(icons.cached('C:\\f23')).toBeNull();
});
