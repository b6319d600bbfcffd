// @vitest-environment jsdom
// The search box's dropdown over a large answer: the first row is chosen with every new query (the
// first ArrowDown goes to the second row), and "显示全部" counts in the tabs' number format.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { I18nProvider } from '../../common/i18n';
import type { SearchSuggestion } from './searchLogic';

vi.mock('../../api', () => ({ getSearchIndexStatus: vi.fn(async () => null) }));
const rowsFor = (query: string): SearchSuggestion[] =>
  Array.from({ length: 60 }, (_, i) => ({ type: 'path', key: `path:${query}-${i}`, text: `${query}-${i}`, path: `C:\\${query}-${i}`, label: '文档', iconKind: 'file' }));
vi.mock('./useDesktopSearch', () => ({
  useDesktopSearch: ({ query }: { query: string }) => ({
    suggestions: query ? rowsFor(query) : [],
    categoryCounts: { all: 2500, app: 0, document: 2500, folder: 0, image: 0, audioVideo: 0, archive: 0, executable: 0, other: 0 },
    indexStatus: null,
    hasMore: true,
    isLoadingMore: false,
    loadMore: () => {},
    isSearchingFiles: false,
  }),
}));

import { SearchBox } from './SearchBox';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(async () => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <I18nProvider locale="zh" setLocale={() => {}}>
        <SearchBox apps={[]} desktopFiles={[]} settings={undefined} saveSettings={async () => ({})} dockVersion={0} fullscreenSearchToken={undefined} focusRequest={undefined} scale={1} />
      </I18nProvider>,
    ),
  );
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

const box = () => container.querySelector('.search-box-input') as HTMLInputElement;
const type = (value: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(box(), value);
    box().dispatchEvent(new Event('input', { bubbles: true }));
  });
const key = (k: string) => act(async () => box().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
const selected = () => [...container.querySelectorAll('.search-row.selected')].map((r) => r.querySelector('.search-row-text')?.textContent);

test('the first row is chosen with each query; the count of "显示全部" is grouped', async () => {
  await act(async () => box().focus());
  await type('report');
  expect(selected()).toEqual(['report-0']);
  await key('ArrowDown');
  expect(selected()).toEqual(['report-1']);
  await key('ArrowUp');
  await key('ArrowUp');
  expect(selected()).toEqual(['report-51']);
  await type('plan');
  expect(selected()).toEqual(['plan-0']);
  expect(container.querySelector('.search-show-all')?.textContent).toBe('显示全部 2,500');
  expect(container.querySelector('.search-tab-count')?.textContent).toBe('2,500');
});
