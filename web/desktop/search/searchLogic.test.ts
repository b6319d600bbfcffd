import { describe, expect, test } from 'vitest';
import type { AppEntry, DesktopEntry, IndexedItem } from '../../api';
import { translate, type Translate } from '../../common/i18n';
import {
  buildSuggestions,
  categoryCounts,
  indexPreparing,
  mergeSuggestions,
  normalizeAppNameKey,
  scoreSearchMatch,
  searchCategoryOfFile,
  searchEngineOf,
  searchEngineUrl,
  type ScoredSuggestion,
  type SuggestionInputs,
} from './searchLogic';

const t: Translate = (key, params) => translate('zh', key, params);
const app = (name: string, path = `C:\\Apps\\${name}.exe`, targetPath: string | null = null): AppEntry => ({ name, path, icon: null, targetPath, searchOnly: false });
const indexed = (path: string, kind: IndexedItem['kind'] = 'document'): IndexedItem => ({ name: path.split('\\').pop()!, path, kind, size: 1, modifiedAt: null });
const inputs = (over: Partial<SuggestionInputs>): SuggestionInputs => ({
  query: '',
  apps: [],
  dock: { webLinks: [], apps: [], files: [], systemTools: [] },
  desktopFiles: [],
  indexItems: null,
  tab: 'all',
  expanded: false,
  engine: searchEngineOf('Baidu'),
  t,
  ...over,
});

describe('scoreSearchMatch', () => {
  test.each([
    ['Word', '', 'word', 1000],
    ['WordPad', '', 'word', 793],
    ['Microsoft Word', '', 'word', 590],
    ['notes', 'C:\\work\\report\\notes.txt', 'report', 292],
    ['notes', 'C:\\year\\plan', 'plan year', 400],
    ['notes', '', '', -1],
    ['notes', '', 'zzz', -1],
  ])('%s / %s / %s', (name, path, query, score) => {
    expect(scoreSearchMatch(name, path, query)).toBe(score);
  });
});

test('normalizeAppNameKey folds editions and extensions', () => {
  expect(normalizeAppNameKey('Visual Studio Code (User)')).toBe(normalizeAppNameKey('visual studio code'));
  expect(normalizeAppNameKey('Tool (x64).lnk')).toBe('tool');
  expect(normalizeAppNameKey('PyCharm IDE')).toBe('pycharm');
});

test('mergeSuggestions keeps the best row per key and carries icons over', () => {
  const row = (key: string, score: number, icon: string | null, text = key): ScoredSuggestion => ({ type: 'path', key, text, label: '', iconKind: 'file', score, icon });
  const merged = mergeSuggestions([row('a', 1, 'i1'), row('a', 5, null), row('b', 5, null, 'Alpha'), null, row('b', 1, 'i2')]);
  expect(merged.map((r) => [r.key, r.score, r.icon])).toEqual([
    ['a', 5, 'i1'],
    ['b', 5, 'i2'],
  ]);
});

test('searchCategoryOfFile by kind, then by extension', () => {
  expect(searchCategoryOfFile('video', 'x')).toBe('audioVideo');
  expect(searchCategoryOfFile('shortcut', 'C:\\a.txt')).toBe('executable');
  expect(searchCategoryOfFile('other', 'C:\\A.PDF')).toBe('document');
  expect(searchCategoryOfFile('other', 'C:\\a.tar.gz')).toBe('archive');
  expect(searchCategoryOfFile('other', 'C:\\README')).toBe('other');
});

test('engines: unknown settings fall back to Baidu', () => {
  expect(searchEngineOf('https://example.com').id).toBe('Baidu');
  expect(searchEngineOf('bing').id).toBe('Bing');
  expect(searchEngineUrl(searchEngineOf('Sogou'), 'a b')).toBe('https://www.sogou.com/web?query=a%20b');
});

describe('buildSuggestions', () => {
  test('AI and web rows first, then the apps by text, then files', () => {
    const built = buildSuggestions(
      inputs({ query: 'wor', apps: [app('Word'), app('WordPad'), app('Microsoft Word')], indexItems: [indexed('C:\\d\\work.txt')] }),
    );
    expect(built.rows.map((r) => r.text)).toEqual(['wor - 问 AI', 'wor - 百度', 'Microsoft Word', 'Word', 'WordPad', 'work.txt']);
    expect(built.rows[1].url).toBe('https://www.baidu.com/s?wd=wor');
    expect(built.appCount).toBe(3);
  });

  test('a shortcut with an app of the same name is left out, even when the app does not match', () => {
    const built = buildSuggestions(inputs({ query: 'lnk', apps: [app('Word')], indexItems: [indexed('C:\\d\\Word.lnk', 'executable'), indexed('C:\\d\\other.lnk', 'executable')] }));
    expect(built.rows.map((r) => r.path).filter(Boolean)).toEqual(['C:\\d\\other.lnk']);
  });

  test('counts leave out the index items the rows leave out, per tab', () => {
    // The Start menu's shortcut is the installed app itself; a copy elsewhere is the same app by name.
    const excel = app('Excel', 'C:\\Start Menu\\Excel.lnk');
    const items = [indexed('C:\\Start Menu\\Excel.lnk', 'executable'), indexed('C:\\Users\\u\\Desktop\\Excel.lnk', 'executable'), indexed('C:\\d\\excel-notes.txt')];
    const index = { all: 3, document: 1, folder: 0, image: 0, audioVideo: 0, archive: 0, executable: 2, other: 0 };
    for (const tab of ['all', 'executable', 'document'] as const) {
      // The index answers a file tab with that category's items only.
      const answer = items.filter((i) => tab === 'all' || searchCategoryOfFile(i.kind, i.path) === tab);
      const built = buildSuggestions(inputs({ query: 'Excel', tab, apps: [excel], indexItems: answer }));
      const counts = categoryCounts(index, built.appCount, built.dropped);
      const rows = built.rows.filter((r) => r.type === 'path').length;
      expect(counts[tab], tab).toBe(rows);
    }
    expect(categoryCounts(index, 1, buildSuggestions(inputs({ query: 'Excel', apps: [excel], indexItems: items })).dropped)).toMatchObject({ all: 2, app: 1, executable: 0, document: 1 });
  });

  test('duplicate applications count once; the app tab has no files and no AI row', () => {
    const built = buildSuggestions(
      inputs({ query: 'code', tab: 'app', apps: [app('Visual Studio Code (User)'), app('visual studio code', 'C:\\b.exe')], indexItems: [indexed('C:\\code.txt')] }),
    );
    expect(built.rows.map((r) => r.text)).toEqual(['Visual Studio Code (User)']);
    expect(categoryCounts({ all: 4, document: 1, folder: 3, image: 0, audioVideo: 0, archive: 0, executable: 0, other: 0 }, built.appCount)).toMatchObject({ all: 5, app: 1, folder: 3 });
  });

  test('tabs filter desktop entries and dock files; dock web links only on all', () => {
    const desktop: DesktopEntry = { name: 'plan.png', path: 'C:\\Desktop\\plan.png', extension: 'png', kind: 'image', shortcutTargetKind: null, shortcutTargetExtension: null, shortcutTargetPath: null, shortcutTargetSize: null, size: 1, modifiedAt: null, icon: 'data:x' };
    const dock = { webLinks: [{ name: 'Planner', url: 'https://plan.example/' }], apps: [], files: [{ name: 'plan.docx', path: 'C:\\plan.docx' }], systemTools: [] };
    const texts = (tab: SuggestionInputs['tab']) => buildSuggestions(inputs({ query: 'plan', tab, dock, desktopFiles: [desktop] })).rows.map((r) => r.text);
    expect(texts('all')).toEqual(['plan - 问 AI', 'plan - 百度', 'plan.docx', 'Planner', 'plan.png']);
    expect(texts('image')).toEqual(['plan.png']);
    expect(texts('document')).toEqual(['plan.docx']);
  });

  test.each(['zh', 'en'])('%s: application and web-link rows carry their fixed Chinese tags', (locale) => {
    const dock = { webLinks: [{ name: 'Planner', url: 'https://plan.example/' }], apps: [], files: [], systemTools: [] };
    const rows = buildSuggestions(inputs({ query: 'plan', dock, apps: [app('PlanTool')], t: (key, params) => translate(locale, key, params) })).rows;
    expect(rows.filter((r) => r.type !== 'ai' && !r.key.startsWith('web:')).map((r) => [r.text, r.label])).toEqual([
      ['PlanTool', '本地应用'],
      ['Planner', '常用网页'],
    ]);
  });

  test('expanded shows as many file rows as index items are loaded', () => {
    const items = Array.from({ length: 120 }, (_, i) => indexed(`C:\\f\\note${i}.txt`));
    expect(buildSuggestions(inputs({ query: 'note', tab: 'document', indexItems: items })).rows).toHaveLength(50);
    expect(buildSuggestions(inputs({ query: 'note', tab: 'document', indexItems: items, expanded: true })).rows).toHaveLength(120);
  });
});

describe('indexPreparing', () => {
  const status = (phase: string) => ({ phase, indexedCount: 0, updatedAt: null, truncated: false, rootCount: 1, error: null });
  test('the panel waits for a status that says the index is not ready; before any, the spinner', () => {
    expect(indexPreparing(null)).toBe(false);
    for (const phase of ['empty', 'loading', 'building']) expect(indexPreparing(status(phase))).toBe(true);
    for (const phase of ['ready', 'error']) expect(indexPreparing(status(phase))).toBe(false);
  });
});
