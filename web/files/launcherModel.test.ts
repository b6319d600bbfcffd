import { describe, expect, test } from 'vitest';
import type { AppEntry } from '../api';
import {
  assignNames,
  automaticCategory,
  checkCategoryName,
  deleteCategory,
  normalizeLauncherCategories,
  renameAssigned,
  renameCategory,
  reorderCategories,
  shortName,
} from './launcherCategories';
import {
  cellBox,
  cellInView,
  dragIntent,
  dropAction,
  embeddedGrid,
  fullscreenGrid,
  gridMetrics,
  movedDrag,
  normalizeItemScale,
  placeItems,
  scaleFactor,
  tooltipAt,
  type Box,
  type DragState,
  type DropScene,
} from './launcherGrid';
import {
  addManualApp,
  buildLayout,
  categoryView,
  isLauncherApp,
  isTextKey,
  mergeIntoNewFolder,
  moveOutOfFolder,
  parseLayout,
  serializeLayout,
  type LayoutItem,
} from './launcherLayout';

const app = (name: string, path = `C:\\Apps\\${name}.lnk`, extra: Partial<AppEntry> = {}): AppEntry => ({
  name,
  path,
  icon: null,
  targetPath: `C:\\Program Files\\${name}\\${name}.exe`,
  searchOnly: false,
  ...extra,
});
const names = (layout: readonly LayoutItem[]) =>
  layout.map((item) => (item.type === 'folder' ? `${item.name}[${item.children.map((c) => c.name).join(',')}]` : item.name));

describe('automatic categories', () => {
  test.each([
    ['Visual Studio Code', '开发'],
    ['WeChat', '沟通'],
    ['My Tool', '工具'],
    // the first rule wins, however long the words
    ['Steam Chat', '沟通'],
    ['QQ游戏', '沟通'],
    // a word found only inside a longer found word does not count
    ['Sublime Text', '开发'],
    ['Sublime Text IM', '沟通'],
    ['Vim', '开发'],
    ['VLC video player', '娱乐'],
    ['QQ音乐', '娱乐'],
    ['QQ', '沟通'],
    ['this.pc', '系统'],
    // the start-up list's own names for the two shell folders
    ['我的电脑', '系统'],
    ['回收站', '系统'],
    ['Zoom', '沟通'],
    ['Microsoft Word', '办公'],
    ['Something', '其他'],
  ])('%s → %s', (name, category) => expect(automaticCategory(name)).toBe(category));
});

describe('category lists and edits', () => {
  test.each([
    [undefined, ['全部', '办公', '设计', '开发', '沟通', '娱乐', '工具', '系统', '其他']],
    [[' 办公 ', '', '办公', 3, '全部', 'Work'], ['全部', '办公', 'Work']],
    [[], ['全部']],
  ])('normalise %j', (value, expected) => expect(normalizeLauncherCategories(value)).toEqual(expected));

  test.each([
    ['一二三四五六', '一二三四五六'],
    ['一二三四五六七八九十', '一二三四五六...'],
    // a cut that would not be shorter is not made
    ['一二三四五六七', '一二三四五六七'],
    ['Folders', 'Folders'],
    ['Documents', 'Documents'],
    ['Entertainment', 'Entert...'],
  ])('names are cut at six characters where that is shorter: %s', (name, shown) => expect(shortName(name)).toBe(shown));

  test.each([
    ['  ', 'required'],
    ['全部', 'reserved'],
    ['办公', 'duplicate'],
    [' New ', 'ok'],
  ])('check %j', (name, result) => expect(checkCategoryName(name, ['全部', '办公'])).toBe(result));

  test('rename carries assignments and automatic members; delete drops them; 全部 stays first', () => {
    const state = { categories: ['全部', '开发', '工具'], assignments: { Foo: '开发', Bar: '工具' } };
    const renamed = renameCategory(state, '开发', 'Dev', ['Foo', 'Visual Studio Code', 'Notepad']);
    expect(renamed).toEqual({ categories: ['全部', 'Dev', '工具'], assignments: { Foo: 'Dev', Bar: '工具', 'Visual Studio Code': 'Dev' } });
    expect(deleteCategory(renamed, 'Dev')).toEqual({ categories: ['全部', '工具'], assignments: { Bar: '工具' } });
    expect(deleteCategory(renamed, '全部')).toBe(renamed);
    expect(reorderCategories(['全部', 'a', 'b'], 2, 1)).toEqual(['全部', 'b', 'a']);
    expect(reorderCategories(['全部', 'a', 'b'], 2, 0)).toEqual(['全部', 'a', 'b']);
  });
});

describe('grid', () => {
  const f = scaleFactor(50);
  test.each([
    [null, 'office', { columns: 7, rows: 2 }],
    [720, 'apps', { columns: 7, rows: 4 }],
    [400, 'office', { columns: 3, rows: 2 }],
    [50, 'apps', { columns: 2, rows: 4 }],
  ])('embedded width %j in %s', (width, mode, size) => expect(embeddedGrid(width, mode, f)).toEqual(size));

  test.each([
    // measured width, window w × h, page scale, scale → size
    [null, 1920, 1080, 1, 50, { columns: 15, rows: 8 }],
    [1000, 1920, 1080, 1.5, 50, { columns: 7, rows: 4 }],
    [null, 1280, 400, 1, 100, { columns: 7, rows: 2 }],
    [null, 1280, 720, 1, 0, { columns: 15, rows: 4 }],
  ])('full screen %j %d×%d at %d, scale %d', (measured, w, h, pageScale, scale, size) =>
    expect(fullscreenGrid(measured, w, h, pageScale, scaleFactor(scale))).toEqual(size),
  );

  test.each([
    [['app', 'folder', 'app', 'app'], 3, [[0, 0, 1], [0, 1, 2], [1, 0, 1], [2, 0, 1]]],
    [['folder', 'folder', 'app'], 3, [[0, 0, 2], [2, 0, 2], [0, 2, 1]]],
    [['app', 'app', 'app', 'folder'], 4, [[0, 0, 1], [0, 1, 1], [0, 2, 1], [1, 0, 2]]],
  ] as const)('placement %j in %d columns', (kinds, columns, cells) => {
    expect(placeItems(kinds, columns).cells.map((c) => [c.row, c.col, c.span])).toEqual(cells);
  });

  test.each([
    ['75', 75],
    ['x', 50],
    [null, 50],
    ['150', 100],
  ])('stored scale %j', (stored, scale) => expect(normalizeItemScale(stored)).toBe(scale));

  test.each([
    // pointer, candidates, merge allowed → intent
    ['inside the app merge radius', { x: 120, y: 0 }, [{ id: 'a', kind: 'app', x: 100, y: 0 }], true, { type: 'merge', id: 'a' }],
    ['merge not allowed outside 全部', { x: 120, y: 0 }, [{ id: 'a', kind: 'app', x: 100, y: 0 }], false, { type: 'reorder', id: 'a' }],
    ['folder merge radius is wider', { x: 73, y: 0 }, [{ id: 'f', kind: 'folder', x: 100, y: 0 }], true, { type: 'merge', id: 'f' }],
    ['reorder band of an app', { x: 60, y: 0 }, [{ id: 'a', kind: 'app', x: 100, y: 0 }], true, { type: 'reorder', id: 'a' }],
    ['not yet half way', { x: 40, y: 0 }, [{ id: 'a', kind: 'app', x: 100, y: 0 }], true, { type: 'none' }],
    ['outside every radius', { x: 0, y: 200 }, [{ id: 'a', kind: 'app', x: 100, y: 0 }], true, { type: 'none' }],
    ['nearest wins', { x: 90, y: 0 }, [{ id: 'far', kind: 'app', x: 130, y: 0 }, { id: 'near', kind: 'app', x: 100, y: 0 }], true, { type: 'merge', id: 'near' }],
  ] as const)('%s', (_, pointer, candidates, canMerge, intent) => {
    const list = candidates.map((c) => ({ id: c.id, kind: c.kind, center: { x: c.x, y: c.y } }));
    expect(dragIntent(pointer, { x: 0, y: 0 }, list, f, canMerge)).toEqual(intent);
  });
});

describe('layout', () => {
  const calc = app('Calculator');
  const notepad = app('Notepad');
  const zoom = app('Zoom');
  const teams = app('Microsoft Teams');

  test('first run puts meeting apps in a 会议 folder first and saves', () => {
    const { layout, save } = buildLayout([calc, zoom, notepad, teams], null);
    expect(names(layout)).toEqual(['会议[Zoom,Microsoft Teams]', 'Calculator', 'Notepad']);
    expect(layout[0].id).toBe('folder_meetings');
    expect(save).not.toBeNull();
    // built again from what it saved: nothing to save
    expect(buildLayout([calc, zoom, notepad, teams], save).save).toBeNull();
  });

  test.each([
    ['unparsable', '{not json'],
    ['not a list', '{"pages":[]}'],
    ['empty', ''],
  ])('a stored layout that is %s counts as a first run', (_, text) => {
    expect(names(buildLayout([zoom, calc], text).layout)).toEqual(['会议[Zoom]', 'Calculator']);
  });

  test('prune, keep manual items, drop repeats, add new apps with the shell folders first', () => {
    const stored = JSON.stringify([
      { id: 'Gone', name: 'Gone', path: 'C:\\Apps\\Gone.lnk', type: 'app' },
      { id: 'manual:c:\\tools\\x.exe', name: 'x', path: 'C:\\Tools\\x.exe', type: 'app', manual: true },
      { id: 'Calculator', name: 'Calculator', path: 'c:/apps/calculator.lnk', type: 'app' },
      { id: 'folder_1', name: 'F', type: 'folder', children: [{ id: 'Calculator', name: 'Calculator', path: 'C:\\Apps\\Calculator.lnk', type: 'app' }] },
      { id: 'folder_2', name: 'Empty', type: 'folder', children: [] },
      { id: 'Calculator2', name: 'Calc again', path: 'C:\\Apps\\Calculator.lnk', type: 'app' },
      'not an object',
      { name: 'no id', path: 'C:\\a', type: 'app' },
      { id: 'folder_3', name: 'bad', type: 'folder', children: 'nope' },
    ]);
    const pc = app('this.pc', 'shell:MyComputerFolder', { targetPath: null });
    const { layout, save } = buildLayout([calc, notepad, pc], stored);
    expect(names(layout)).toEqual(['this.pc', 'x', 'Calculator', 'Empty[]', 'Notepad']);
    expect(save).not.toBeNull();
  });

  test('icons and targets come from the list, by path else by name; list icons are not stored', () => {
    const stored = serializeLayout([{ id: 'Calculator', name: 'Calculator', path: 'C:\\Old\\Calculator.lnk', icon: null, targetPath: calc.targetPath, type: 'app' }]);
    const { layout, save } = buildLayout([{ ...calc, icon: 'data:image/png;base64,AA' }], stored);
    expect(layout[0]).toMatchObject({ icon: 'data:image/png;base64,AA', targetPath: calc.targetPath });
    expect(save).toBeNull();
  });

  test('shown apps: search-only ones and shortcuts to non-programs are left out', () => {
    expect(isLauncherApp(app('a'))).toBe(true);
    expect(isLauncherApp(app('b', 'C:\\x\\b.lnk', { targetPath: 'C:\\docs\\b.pdf' }))).toBe(false);
    expect(isLauncherApp(app('c', 'C:\\x\\c.lnk', { targetPath: 'https://example.com/x.url' }))).toBe(true);
    expect(isLauncherApp(app('d', 'ms-settings:', { searchOnly: true }))).toBe(false);
    expect(isLauncherApp(app('e', 'shell:AppsFolder\\X!App', { targetPath: null }))).toBe(true);
  });

  test('merge, leave a folder, category views without removed apps', () => {
    const built = buildLayout([calc, notepad, app('Chrome')], '[]').layout;
    const merged = mergeIntoNewFolder(built, 'Notepad', 'Calculator', 42);
    expect(names(merged)).toEqual(['新建文件夹[Calculator,Notepad]', 'Chrome']);
    expect(merged[0].id).toBe('folder_42');
    expect(names(moveOutOfFolder(merged, 'folder_42', 'Calculator'))).toEqual(['新建文件夹[Notepad]', 'Calculator', 'Chrome']);
    expect(names(moveOutOfFolder(moveOutOfFolder(merged, 'folder_42', 'Calculator'), 'folder_42', 'Notepad'))).toEqual(['Notepad', 'Calculator', 'Chrome']);
    const removed = new Set(['Calculator']);
    expect(names(categoryView(merged, '全部', {}, removed))).toEqual(['新建文件夹[Notepad]', 'Chrome']);
    expect(names(categoryView(merged, '全部', {}, new Set(['Calculator', 'Notepad'])))).toEqual(['Chrome']);
    expect(names(categoryView(merged, '工具', { Chrome: '办公' }, removed))).toEqual(['Notepad']);
  });

  test('adding by hand: present, installed, new', () => {
    const layout = buildLayout([calc], '[]').layout;
    expect(addManualApp(layout, [calc], 'c:/apps/calculator.lnk', null).kind).toBe('present');
    const added = addManualApp(layout, [calc], 'D:\\Tools\\My Tool.exe', 'icon');
    expect(added.item).toEqual({ id: 'manual:d:\\tools\\my tool.exe', name: 'My Tool', path: 'D:\\Tools\\My Tool.exe', icon: 'icon', targetPath: null, type: 'app', manual: true });
    expect(parseLayout(JSON.stringify(added.layout))).toHaveLength(2);
  });
});

describe('labels and assignments', () => {
  test.each([
    ['this.pc', true],
    ['system.app.notepad', true],
    ['system.app.calcApp', true],
    ['Notepad', false],
    ['notepad', false],
    ['node.js 20', false],
    ['Node.js', false],
  ])('%s is a text key: %s', (name, key) => expect(isTextKey(name)).toBe(key));

  test('assigning, unassigning and renaming keep the other names; a rename to the same name keeps the category', () => {
    const start = { A: '办公', B: '开发' };
    expect(assignNames(start, ['A', 'C'], '开发')).toEqual({ A: '开发', B: '开发', C: '开发' });
    expect(assignNames(start, ['A', 'Z'], null)).toEqual({ B: '开发' });
    expect(JSON.stringify(renameAssigned(start, 'A', 'A2', '办公'))).toBe('{"B":"开发","A2":"办公"}');
    expect(renameAssigned(start, 'A', 'A', '办公')).toEqual(start);
    expect(start).toEqual({ A: '办公', B: '开发' });
  });
});

describe('cells, tooltips and drops', () => {
  const f = scaleFactor(50);
  const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom, width: right - left, height: bottom - top });

  test('cells by mode: a folder spans two cells and the gap between them; full screen rows keep their height', () => {
    const embedded = gridMetrics('embedded', 1);
    expect(cellBox({ row: 1, col: 2, span: 1 }, embedded)).toEqual({ left: 188, top: 96, width: 80, height: 86 });
    expect(cellBox({ row: 0, col: 0, span: 2 }, embedded)).toEqual({ left: 0, top: 0, width: 174, height: 182 });
    expect(gridMetrics('full', 2)).toEqual({ cellW: 176, gapX: 76, cellH: 96, gapY: 26 });
  });

  test.each([
    // rows of 96 px in a window 0..600 with a 200 px margin
    [{ row: 0, col: 0, span: 1 }, { top: 0, height: 600 }, true],
    [{ row: 8, col: 0, span: 1 }, { top: 0, height: 600 }, true],
    [{ row: 9, col: 0, span: 1 }, { top: 0, height: 600 }, false],
    [{ row: 1, col: 0, span: 1 }, { top: 250, height: 600 }, true],
    [{ row: 1, col: 0, span: 2 }, { top: 480, height: 600 }, true],
    [{ row: 1, col: 0, span: 1 }, { top: 480, height: 600 }, false],
  ] as const)('cell %j in view %j: %s', (cell, view, shown) => expect(cellInView(cell, gridMetrics('embedded', 1), view, 200)).toBe(shown));

  test.each([
    ['above, page units in full size', box(100, 100, 152, 152), 1, { x: 126, y: 94, below: false }],
    ['below near the top', box(100, 40, 152, 92), 1, { x: 126, y: 98, below: true }],
    ['the page scale moves the edge', box(100, 80, 152, 132), 2, { x: 126, y: 138, below: true }],
  ])('tooltip %s', (_, icon, scale, at) => expect(tooltipAt(icon, scale)).toEqual(at));

  const drag = (over: Partial<DragState> = {}): DragState => ({
    id: 'Notepad',
    fromFolder: null,
    start: { x: 0, y: 0 },
    center: { x: 0, y: 0 },
    candidates: [{ id: 'Calc', kind: 'app', center: { x: 100, y: 0 } }],
    target: null,
    overDock: false,
    dockIndex: null,
    ...over,
  });

  test('a move that changes nothing shown keeps the drag; in a card only the dock counts', () => {
    const state = drag();
    expect(movedDrag(state, { x: 10, y: 300 }, true, null, true, f)).toBe(state);
    expect(movedDrag(state, { x: 100, y: 0 }, true, null, true, f)).toMatchObject({ target: { type: 'merge', id: 'Calc' } });
    expect(movedDrag(state, { x: 100, y: 0 }, true, null, false, f)).toMatchObject({ target: { type: 'reorder', id: 'Calc' } });
    expect(movedDrag(state, { x: 100, y: 0 }, false, null, true, f)).toMatchObject({ target: { type: 'reorder', id: 'Calc' } });
    const inCard = drag({ fromFolder: 'folder_1' });
    expect(movedDrag(inCard, { x: 100, y: 0 }, true, null, true, f)).toBe(inCard);
    expect(movedDrag(inCard, { x: 100, y: 0 }, true, 2, true, f)).toMatchObject({ target: null, overDock: true, dockIndex: 2 });
  });

  const notepad: LayoutItem = { id: 'Notepad', name: 'Notepad', path: 'C:\\N.lnk', icon: null, targetPath: null, type: 'app' };
  const folder: LayoutItem = { id: 'folder_1', name: 'F', type: 'folder', children: [{ ...notepad, id: 'Calc', name: 'Calc' }] };
  const scene = (over: Partial<DropScene> = {}): DropScene => ({
    layout: [notepad, folder],
    dragged: notepad,
    pointer: { x: 500, y: 500 },
    dockHover: { hovered: false, insertIndex: null },
    card: null,
    grids: [box(0, 0, 1000, 1000)],
    reach: 1,
    ...over,
  });
  test.each([
    ['over the embedded dock', drag({ overDock: true, dockIndex: 3 }), scene(), { kind: 'dock', index: 3 }],
    ['over the floating dock, at its index', drag({ overDock: true, dockIndex: 3 }), scene({ dockHover: { hovered: true, insertIndex: 1 } }), { kind: 'dock', index: 1 }],
    ['over the floating dock without an index', drag(), scene({ dockHover: { hovered: true, insertIndex: null } }), { kind: 'dock', index: null }],
    ['a folder over the dock stays', drag({ id: 'folder_1', overDock: true, dockIndex: 3 }), scene({ dragged: folder }), { kind: 'to-end' }],
    ['out of the card', drag({ fromFolder: 'folder_1' }), scene({ card: box(0, 0, 400, 400) }), { kind: 'leave-folder', folderId: 'folder_1' }],
    ['inside the card', drag({ fromFolder: 'folder_1' }), scene({ card: box(0, 0, 500, 500) }), { kind: 'none' }],
    ['the card gone', drag({ fromFolder: 'folder_1' }), scene(), { kind: 'leave-folder', folderId: 'folder_1' }],
    ['merge onto a folder', drag({ target: { type: 'merge', id: 'folder_1' } }), scene(), { kind: 'into-folder', folderId: 'folder_1' }],
    ['merge onto an app', drag({ id: 'Other', target: { type: 'merge', id: 'Notepad' } }), scene(), { kind: 'merge', targetId: 'Notepad' }],
    ['merge onto an item gone', drag({ target: { type: 'merge', id: 'Gone' } }), scene(), { kind: 'none' }],
    ['reorder at the top level', drag({ target: { type: 'reorder', id: 'folder_1' } }), scene(), { kind: 'reorder', targetId: 'folder_1' }],
    ['reorder of an item not at the top level', drag({ id: 'Calc', target: { type: 'reorder', id: 'Notepad' } }), scene(), { kind: 'none' }],
    ['free space of the grid', drag(), scene(), { kind: 'to-end' }],
    ['on an item without a target', drag(), scene({ pointer: { x: 120, y: 20 } }), { kind: 'none' }],
    ['outside every grid', drag(), scene({ pointer: { x: 1500, y: 500 } }), { kind: 'none' }],
  ] as const)('drop %s', (_, state, where, action) => expect(dropAction(state, where)).toEqual(action));
});
