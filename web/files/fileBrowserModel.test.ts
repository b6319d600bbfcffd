import { describe, expect, test } from 'vitest';
import type { DesktopEntry } from '../api';
import { back, forward, newHistory, openFrom, renamedHistory, shownColumns, toBreadcrumb } from './fileHistory';
import {
  arrowIndex,
  browserPathKey,
  chooseSort,
  clickSelection,
  distinctFolders,
  keyColumn,
  openFolderSelection,
  renamedPath,
  renamedSelection,
  locationShowing,
  moveCategory,
  renamedAssignment,
  withAssignment,
  withoutAssignments,
  NO_SELECTION,
  type FileSelection,
  columnEntries,
  docSubcategoryCounts,
  formatModified,
  isPreviewable,
  normalizeFileCategories,
  normalizeLocations,
  parentFolder,
  parseSortState,
  selectedLocation,
  sortEntries,
  videoFrameTime,
  type ColumnView,
} from './fileBrowserModel';
import { createIconLru } from './iconLru';
import { batchSummary, batchTitle } from './pageTexts';

const entry = (name: string, extra: Partial<DesktopEntry> = {}): DesktopEntry => {
  const dot = name.lastIndexOf('.');
  return {
    name,
    path: `C:\\D\\${name}`,
    extension: dot > 0 ? name.slice(dot + 1) : null,
    kind: 'other',
    shortcutTargetKind: null,
    shortcutTargetExtension: null,
    shortcutTargetPath: null,
    shortcutTargetSize: null,
    size: 1,
    modifiedAt: null,
    icon: null,
    ...extra,
  };
};
const shortcut = (name: string, targetKind: DesktopEntry['kind'] | null, targetExt: string | null) =>
  entry(name, { kind: 'shortcut', extension: 'lnk', shortcutTargetKind: targetKind, shortcutTargetExtension: targetExt, shortcutTargetPath: targetExt ? `C:\\T\\x.${targetExt}` : null });

const view = (over: Partial<ColumnView> = {}): ColumnView => ({
  desktopRoot: false,
  locationRoot: true,
  recycling: new Set(),
  query: '',
  category: 'all',
  customCategoryIds: new Set(['custom:work']),
  docSub: 'all',
  assignments: {},
  sort: { sortBy: 'name', sortOrder: 'asc' },
  ...over,
});
const shown = (entries: DesktopEntry[], over: Partial<ColumnView>) => columnEntries(entries, view(over)).map((e) => e.name);

describe('paths and settings', () => {
  test.each([
    ['C:\\', 'c:\\'],
    ['C:', 'c:\\'],
    ['C:/Users/Me/', 'c:\\users\\me'],
    ['\\\\server\\share\\\\', '\\\\server\\share'],
  ])('path key of %j', (path, key) => expect(browserPathKey(path)).toBe(key));

  test('parents keep a drive root', () => {
    expect(parentFolder('C:\\a\\b.txt')).toBe('C:\\a');
    expect(parentFolder('C:\\a')).toBe('C:\\');
  });

  test.each([
    [undefined, ['desktop']],
    [[{ id: 'custom:1', kind: 'custom', path: 'D:\\Work', name: 'Work' }, { id: 'd2', kind: 'desktop', name: 'desktop' }], ['d2', 'custom:1']],
    [[{ id: 'custom:2', kind: 'custom' }, { id: 'custom:3', kind: 'custom', path: '  ' }, 'x'], ['desktop']],
  ])('locations %j', (value, ids) => expect(normalizeLocations(value).map((l) => l.id)).toEqual(ids));

  test.each([
    [undefined, ['all', 'archive', 'folder', 'document', 'image', 'video', 'other']],
    [[{ id: ' image ' }, { id: 'image' }, { id: '' }, { id: 'all' }, { id: 'custom:a', name: 'A', custom: true }], ['all', 'image', 'custom:a']],
    [[{ id: 'video' }], ['all', 'video']],
  ])('categories %j', (value, ids) => expect(normalizeFileCategories(value).map((c) => c.id)).toEqual(ids));

  test('a location id that no longer exists falls back to the Desktop', () => {
    const locations = normalizeLocations([{ id: 'custom:1', kind: 'custom', path: 'D:\\W' }]);
    expect(selectedLocation('custom:1', locations)).toBe('custom:1');
    expect(selectedLocation('custom:gone', locations)).toBe('desktop');
    expect(selectedLocation(null, locations)).toBe('desktop');
  });

  test.each([
    [null, { sortBy: 'date', sortOrder: 'desc', viewMode: 'grid', itemScale: 50 }],
    ['nope', { sortBy: 'date', sortOrder: 'desc', viewMode: 'grid', itemScale: 50 }],
    ['{"sortBy":"name","viewMode":"list","itemScale":70.6}', { sortBy: 'name', sortOrder: 'asc', viewMode: 'list', itemScale: 71 }],
    ['{"sortBy":"size","sortOrder":"up","viewMode":"tiles","itemScale":101}', { sortBy: 'date', sortOrder: 'desc', viewMode: 'grid', itemScale: 50 }],
  ])('stored sort %j', (text, state) => expect(parseSortState(text)).toEqual(state));

  test('choosing the active key flips it; another key takes its default order', () => {
    const start = parseSortState(null);
    expect(chooseSort(start, 'date').sortOrder).toBe('asc');
    expect(chooseSort(start, 'name')).toMatchObject({ sortBy: 'name', sortOrder: 'asc' });
    expect(chooseSort(chooseSort(start, 'name'), 'date')).toMatchObject({ sortBy: 'date', sortOrder: 'desc' });
  });
});

describe('columns', () => {
  const files = [
    entry('app.exe'),
    shortcut('app.lnk', 'other', 'exe'),
    shortcut('broken.lnk', null, null),
    shortcut('report.lnk', 'document', 'docx'),
    entry('notes.txt', { kind: 'document' }),
    entry('pic.PNG', { kind: 'image' }),
    entry('clip.mp4', { kind: 'video' }),
    entry('pack.zip', { kind: 'archive' }),
    entry('Folder', { kind: 'folder', extension: null }),
    entry('data.bin'),
    entry('work.xlsx', { kind: 'document' }),
  ];

  test('the Desktop root hides programs and unresolved shortcuts; a shortcut to a document is a document', () => {
    expect(shown(files, { desktopRoot: true, category: 'document' })).toEqual(['notes.txt', 'report.lnk', 'work.xlsx']);
    expect(shown(files, { desktopRoot: true })).not.toContain('app.exe');
    expect(shown(files, { desktopRoot: false })).toContain('app.exe');
  });

  test.each([
    // the only archive is in a custom category, which built-in categories leave out
    ['archive', 'all', []],
    ['folder', 'all', ['Folder']],
    ['image', 'all', ['pic.PNG']],
    ['video', 'all', ['clip.mp4']],
    ['other', 'all', ['data.bin']],
    ['document', 'excel', ['work.xlsx']],
    ['document', 'word', ['report.lnk']],
    ['custom:work', 'all', ['pack.zip']],
  ] as const)('category %s (%s)', (category, docSub, names) => {
    const assignments = { 'C:\\D\\pack.zip': 'custom:work' };
    const result = shown(files, { desktopRoot: true, category, docSub, assignments });
    expect(result).toEqual(names);
  });

  test('categories filter only at a location root; search and recycling apply everywhere', () => {
    expect(shown(files, { locationRoot: false, category: 'image' })).toHaveLength(files.length);
    expect(shown(files, { query: 'NOT', recycling: new Set(['C:\\D\\notes.txt']) })).toEqual([]);
    expect(shown(files, { query: 'pi' })).toEqual(['pic.PNG']);
  });

  test('document counts leave out custom-category members and recycled entries', () => {
    const counts = docSubcategoryCounts(files, new Set(['C:\\D\\notes.txt']), { 'C:\\D\\work.xlsx': 'custom:work' }, new Set(['custom:work']));
    expect(counts).toEqual({ all: 1, word: 1, ppt: 0, pdf: 0, excel: 0, text: 0, other: 0 });
  });

  test('sorting: numbers by value, case ignored, type then name, dates with none as 0', () => {
    const list = [entry('file10'), entry('File2'), entry('file1', { modifiedAt: 5 }), entry('b', { kind: 'folder' })];
    expect(sortEntries(list, { sortBy: 'name', sortOrder: 'asc' }).map((e) => e.name)).toEqual(['b', 'file1', 'File2', 'file10']);
    expect(sortEntries(list, { sortBy: 'name', sortOrder: 'desc' }).map((e) => e.name)[0]).toBe('file10');
    expect(sortEntries(list, { sortBy: 'type', sortOrder: 'asc' }).map((e) => e.name)).toEqual(['b', 'file1', 'File2', 'file10']);
    expect(sortEntries(list, { sortBy: 'date', sortOrder: 'desc' })[0].name).toBe('file1');
  });

  test.each([
    [entry('a.txt', { kind: 'document' }), true],
    [entry('F', { kind: 'folder' }), false],
    [entry('a.7z'), false],
    [shortcut('s.lnk', null, null), false],
    [shortcut('s.lnk', 'image', 'png'), true],
  ])('previewable %#', (e, result) => expect(isPreviewable(e)).toBe(result));

  // Listings carry whole seconds; read as milliseconds they would all fall in January 1970.
  test.each([
    ['Asia/Shanghai', 1_767_542_400, '2026/01/05', '05/01/2026'],
    ['Asia/Shanghai', 1_767_542_399, '2026/01/04', '04/01/2026'],
    ['UTC', 1_767_542_400, '2026/01/04', '04/01/2026'],
    ['UTC', 951_782_400, '2000/02/29', '29/02/2000'],
    ['UTC', 0, '1970/01/01', '01/01/1970'],
    ['UTC', null, '', ''],
  ])('date column in %s of %s', (tz, seconds, zh, en) => {
    const saved = process.env.TZ;
    process.env.TZ = tz;
    try {
      expect(formatModified(seconds, 'zh')).toBe(zh);
      expect(formatModified(seconds, 'en')).toBe(en);
    } finally {
      process.env.TZ = saved;
    }
  });

  test('video frames', () => {
    expect([videoFrameTime(60), videoFrameTime(5), videoFrameTime(0.005)]).toEqual([1, 0.5, 0]);
  });
});

describe('history', () => {
  test('open, back, forward, open from an earlier column, breadcrumbs', () => {
    let h = newHistory(null);
    h = openFrom(h, 0, 'C:\\D\\a');
    h = openFrom(h, 1, 'C:\\D\\a\\b');
    h = openFrom(h, 2, 'C:\\D\\a\\b\\c');
    expect(shownColumns(h)).toHaveLength(4);
    h = back(h);
    expect(shownColumns(h)).toHaveLength(3);
    // the folder that is already next only moves the index
    expect(openFrom(h, 2, 'c:/d/a/b/c/')).toEqual({ entries: h.entries, index: 3 });
    expect(forward(h).index).toBe(3);
    const other = openFrom(h, 1, 'C:\\D\\a\\other');
    expect(other).toEqual({ entries: [null, 'C:\\D\\a', 'C:\\D\\a\\other'], index: 2 });
    expect(toBreadcrumb(other, 'c:\\d\\A').index).toBe(1);
    expect(toBreadcrumb(other, null).index).toBe(0);
    expect(toBreadcrumb(other, 'C:\\E')).toEqual({ entries: [null, 'C:\\D\\a', 'C:\\D\\a\\other', 'C:\\E'], index: 3 });
    expect(back(newHistory('D:\\W')).index).toBe(0);
  });
});

describe('icon cache and batch texts', () => {
  test('the entry stored longest ago goes first', () => {
    const lru = createIconLru(2);
    lru.set('a', '1');
    lru.set('b', '2');
    lru.set('a', '3');
    lru.set('c', '4');
    expect([lru.get('a'), lru.get('b'), lru.get('c'), lru.size]).toEqual(['3', undefined, '4', 2]);
  });

  test.each([
    [{ succeeded: ['a'], failed: [] }, '操作完成', '成功 1 项，失败 0 项。'],
    [{ succeeded: ['a'], failed: [{ path: 'b', reason: 'x' }] }, '部分完成', '成功 1 项，失败 1 项。'],
    [{ succeeded: [], failed: [{ path: 'b', reason: 'x' }] }, '操作失败', '成功 0 项，失败 1 项。'],
  ])('batch %#', (outcome, title, summary) => {
    expect(batchTitle(outcome)).toBe(title);
    expect(batchSummary(outcome)).toBe(summary);
  });
});

describe('stored edits', () => {
  test('assigning, unassigning, dropping and renaming keep the other paths', () => {
    const start = { 'C:\\D\\a': 'custom:x', 'C:\\D\\b': 'custom:y' };
    expect(withAssignment(start, ['C:\\D\\a', 'C:\\D\\c'], 'custom:y')).toEqual({ 'C:\\D\\a': 'custom:y', 'C:\\D\\b': 'custom:y', 'C:\\D\\c': 'custom:y' });
    expect(withAssignment(start, ['C:\\D\\a'], null)).toEqual({ 'C:\\D\\b': 'custom:y' });
    expect(withoutAssignments(start, ['C:\\D\\z'])).toBeNull();
    expect(withoutAssignments(start, ['C:\\D\\z', 'C:\\D\\b'])).toEqual({ 'C:\\D\\a': 'custom:x' });
    expect(renamedAssignment(start, 'C:\\D\\a', 'n')).toEqual({ 'C:\\D\\n': 'custom:x', 'C:\\D\\b': 'custom:y' });
    expect(renamedAssignment({ 'C:\\a': 'custom:x' }, 'C:\\a', 'n')).toEqual({ 'C:\\n': 'custom:x' });
    expect(renamedAssignment(start, 'C:\\D\\c', 'n')).toBeNull();
    expect(start).toEqual({ 'C:\\D\\a': 'custom:x', 'C:\\D\\b': 'custom:y' });
  });

  const categories = normalizeFileCategories([{ id: 'all' }, { id: 'image' }, { id: 'video' }, { id: 'custom:a', name: 'A', custom: true }]);
  test.each([
    ['custom:a', 'image', ['all', 'custom:a', 'image', 'video']],
    ['image', 'custom:a', ['all', 'video', 'custom:a', 'image']],
    ['image', 'image', null],
    ['image', 'all', null],
    ['all', 'video', null],
    ['gone', 'video', null],
  ])('dragging %s onto %s', (from, to, ids) => expect(moveCategory(categories, from, to)?.map((c) => c.id) ?? null).toEqual(ids));
});

describe('locations', () => {
  const locations = normalizeLocations([{ id: 'custom:1', kind: 'custom', path: 'D:\\Work' }]);
  test.each([
    ['D:/work/', 'custom:1'],
    ['C:\\Users\\Me\\Desktop', 'desktop'],
    ['C:\\Public\\Desktop', 'desktop'],
    ['C:\\Users\\Me\\Desktop\\inner', null],
    ['E:\\New', null],
  ])('%s is shown by %s', (path, id) => expect(locationShowing(path, locations, new Set(['c:\\public\\desktop']))).toBe(id));

  test('each shown folder is watched once, the Desktop listing never', () => {
    expect(distinctFolders([null, 'C:\\A', 'c:/a/', 'C:\\A\\B'])).toEqual(['C:\\A', 'C:\\A\\B']);
  });
});

describe('selection', () => {
  const list = ['a', 'b', 'c', 'd'].map((n) => entry(n));
  const paths = (s: FileSelection) => [...s.selected].map((p) => p.slice(5)).sort();
  const plain = { shift: false, toggle: false };
  const ctrl = { shift: false, toggle: true };
  const shift = { shift: true, toggle: false };
  const picked = clickSelection(NO_SELECTION, 1, list, 1, plain);

  test('a plain click picks one and anchors there; Shift takes the range from the anchor, either way', () => {
    expect({ paths: paths(picked), anchor: picked.anchor, multi: picked.multi }).toEqual({ paths: ['b'], anchor: { column: 1, path: 'C:\\D\\b' }, multi: false });
    expect(paths(clickSelection(picked, 1, list, 3, shift))).toEqual(['b', 'c', 'd']);
    const back = clickSelection(picked, 1, list, 0, shift);
    expect([paths(back), back.multi, back.anchor?.path]).toEqual([['a', 'b'], true, 'C:\\D\\b']);
    // the anchor is in another column: Shift alone is a plain click
    expect(paths(clickSelection(picked, 0, list, 3, shift))).toEqual(['d']);
  });

  test.each([
    ['Ctrl in the same column adds', picked, 1, ['b', 'd']],
    ['Ctrl in another column starts afresh', picked, 0, ['d']],
    ['a kept selection grows from another column', { ...picked, kept: true }, 0, ['b', 'd']],
    ['multi-selection mode grows from another column', { ...picked, multi: true }, 0, ['b', 'd']],
  ])('%s', (_, from: FileSelection, column, expected) => {
    const next = clickSelection(from, column, list, 3, ctrl);
    expect([paths(next), next.multi, next.kept, next.anchor]).toEqual([expected, true, false, { column, path: 'C:\\D\\d' }]);
  });

  test('in multi-selection mode a plain click toggles, and a second one takes the entry off', () => {
    const on = clickSelection({ ...picked, multi: true }, 1, list, 2, plain);
    expect(paths(on)).toEqual(['b', 'c']);
    expect(paths(clickSelection(on, 1, list, 2, plain))).toEqual(['b']);
  });

  test('the keys act on the folder opened last until a click picks another column', () => {
    // Three columns shown; nothing picked yet: the last one.
    expect(keyColumn(NO_SELECTION, 3)).toBe(2);
    const opened = openFolderSelection(clickSelection(NO_SELECTION, 0, list, 0, plain), 0, 'C:\\D\\a');
    expect([keyColumn(opened, 3), opened.anchor]).toEqual([1, { column: 0, path: 'C:\\D\\a' }]);
    expect(paths(opened)).toEqual(['a']);
    expect(keyColumn(clickSelection(opened, 0, list, 2, plain), 3)).toBe(0);
    expect(keyColumn(clickSelection({ ...opened, multi: true }, 0, list, 2, plain), 3)).toBe(0);
    expect(keyColumn(clickSelection(opened, 0, list, 2, shift), 3)).toBe(0);
    // Back hides the opened column: its parent, the last shown, takes the keys.
    expect(keyColumn(openFolderSelection(NO_SELECTION, 1, 'C:\\D\\a'), 2)).toBe(1);
  });

  test('a renamed folder stays picked under its new name', () => {
    const renamed = renamedSelection({ ...picked, selected: new Set(['C:\\D\\b', 'C:\\D\\c']) }, 'c:\\d\\B', 'C:\\D\\B2');
    expect([[...renamed.selected], renamed.anchor]).toEqual([['C:\\D\\B2', 'C:\\D\\c'], { column: 1, path: 'C:\\D\\B2' }]);
  });

  test.each([
    [-1, 'ArrowDown', 0],
    [-1, 'ArrowUp', 0],
    [0, 'ArrowUp', 0],
    [0, 'ArrowRight', 1],
    [2, 'ArrowLeft', 1],
    [3, 'ArrowDown', 3],
  ])('from %i, %s goes to %i of four', (at, key, index) => expect(arrowIndex(4, at, key)).toBe(index));
});

describe('a renamed folder', () => {
  test.each([
    ['C:\\A\\Old', 'C:\\A\\New'],
    ['c:/a/old/', 'C:\\A\\New'],
    ['C:\\A\\Old\\x\\y', 'C:\\A\\New\\x\\y'],
    ['C:\\A\\Older', null],
    ['C:\\A', null],
    ['D:\\A\\Old', null],
  ])('%s becomes %s', (path, moved) => expect(renamedPath(path, 'C:\\A\\old', 'C:\\A\\New')).toBe(moved));

  test('the open columns of it and inside it follow; the history keeps its place', () => {
    const h = { entries: [null, 'C:\\A', 'C:\\A\\Old', 'C:\\A\\Old\\In'], index: 2 };
    expect(renamedHistory(h, 'C:\\A\\Old', 'C:\\A\\New')).toEqual({ entries: [null, 'C:\\A', 'C:\\A\\New', 'C:\\A\\New\\In'], index: 2 });
    expect(renamedHistory(h, 'C:\\A\\Other', 'C:\\A\\New')).toBeNull();
  });
});
