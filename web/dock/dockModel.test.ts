import { describe, expect, it } from 'vitest';
import type { DockItem } from '../shared/dockDefaults';
import {
  barLayout,
  clickAction,
  dragKind,
  draggedToolOrder,
  entryFace,
  findEntry,
  iconRequests,
  TOOLS_DROP_ID,
  toolEntries,
  withItemIcon,
  withoutEntry,
  withRunningPinned,
  isRunningAppPinned,
  listEntryId,
  matchRunningApps,
  menuEntries,
  menuPosition,
  orderEntries,
  parseEntryId,
  runningAccessibleName,
  runningEntryId,
  systemToolEntryId,
  toolSectionIds,
  unpinnedRunningApps,
  type BarEntry,
} from './dockModel';
import { runningApp } from '../../tests/web/runningApp';

const running = runningApp;

describe('entry ids', () => {
  it.each([
    [listEntryId('webLinks', { name: 'x', url: 'https://a.b/c?d=1' }, 0), { kind: 'list', section: 'webLinks', key: 'https://a.b/c?d=1' }],
    [listEntryId('apps', { name: 'x', path: 'C:\\A:B\\x.exe' }, 3), { kind: 'list', section: 'apps', key: 'C:\\A:B\\x.exe' }],
    [listEntryId('files', { name: 'notes' }, 2), { kind: 'list', section: 'files', key: 'notes:2' }],
    [runningEntryId('running-00ff'), { kind: 'running', identity: 'running-00ff' }],
    [systemToolEntryId('weather'), { kind: 'system-tool', toolId: 'weather' }],
    [systemToolEntryId('calculator'), null],
    ['dock-section:apps', null],
    ['dock:apps:%E0%A4', null],
    [42, null],
  ])('%s reads back', (id, parsed) => {
    expect(parseEntryId(id)).toEqual(parsed);
  });

  it('ids are one path segment per part', () => {
    expect(listEntryId('apps', { name: 'x', path: 'C:\\x.exe' }, 0)).toBe('dock:apps:C%3A%5Cx.exe');
  });
});

describe('the shared order', () => {
  const apps: DockItem[] = [{ name: 'a', path: 'a.exe' }, { name: 'b', path: 'b.exe' }];
  const files: DockItem[] = [{ name: 'f', path: 'f.txt' }];
  const present = toolSectionIds(apps, ['clock', 'todo'], files);

  it.each([
    ['nothing stored: applications, tools, files', null, present],
    ['stored order kept, unknown and repeated ids dropped, the rest appended', [present[4], 'dock:apps:gone', present[2], present[4], 7], [present[4], present[2], present[0], present[1], present[3]]],
    ['not an array', '{"a":1}', present],
  ])('%s', (_, stored, expected) => {
    expect(orderEntries(stored, present)).toEqual(expected);
  });
});

describe('matching pinned applications to running ones', () => {
  const wx = running('WeChat');
  const qq = running('QQ');
  const code = running('Code');

  it('by path map first, then by a unique name form', () => {
    const apps: DockItem[] = [
      { name: 'Editor', path: ' C:\\Code\\Code.exe ' },
      { name: 'wechat.lnk', path: 'C:\\Links\\WeChat.lnk' },
      { name: '腾讯QQ', path: 'C:\\QQ\\QQScLauncher.exe' },
    ];
    const map = new Map([['C:\\Code\\Code.exe', code.identity]]);
    const matches = matchRunningApps(apps, [wx, qq, code], map);
    expect([...matches.entries()].map(([i, r]) => [i, r.name])).toEqual([
      [0, 'Code'],
      [1, 'WeChat'],
      [2, 'QQ'],
    ]);
    expect(unpinnedRunningApps(apps, [wx, qq, code], matches)).toEqual([]);
  });

  it('two pinned items of one name form are never matched by name, and the running one is not listed again', () => {
    const apps: DockItem[] = [
      { name: 'WeChat', path: 'C:\\A\\WeChat.exe' },
      { name: 'wechat  ', path: 'D:\\B\\WeChat.exe' },
    ];
    const matches = matchRunningApps(apps, [wx, code], new Map());
    expect(matches.size).toBe(0);
    expect(unpinnedRunningApps(apps, [wx, code], matches)).toEqual([code]);
  });

  it('a name form shared by two running applications matches neither', () => {
    const apps: DockItem[] = [{ name: 'Code', path: 'code.lnk' }];
    const twins = [running('Code', { id: 'running-1' }), running('code', { id: 'running-2' })];
    expect(matchRunningApps(apps, twins, new Map()).size).toBe(0);
  });

  it('an application already pinned by path, target or identity is not pinned again', () => {
    const app = running('Tool', { executablePath: 'C:/Tools/Tool.exe/' });
    expect(isRunningAppPinned(app, [{ name: 'x', path: 'c:\\tools\\tool.exe' }], new Map())).toBe(true);
    expect(isRunningAppPinned(app, [{ name: 'x', path: 'a.lnk', targetPath: 'C:\\Tools\\TOOL.exe' }], new Map())).toBe(true);
    expect(isRunningAppPinned(app, [{ name: 'x', path: 'b.lnk' }], new Map([['b.lnk', app.identity]]))).toBe(true);
    expect(isRunningAppPinned(app, [{ name: 'x', path: 'c.lnk' }], new Map())).toBe(false);
  });

  it('accessible names carry the badge', () => {
    expect(runningAccessibleName('WeChat', '3')).toBe('WeChat，3 条未读通知');
    expect(runningAccessibleName('WeChat', null)).toBe('WeChat');
    expect(runningAccessibleName('WeChat', '')).toBe('WeChat');
  });
});

describe('the sections along the bar', () => {
  const all = { menu: true, search: true, network: true, sound: true, tray: true };
  const none = { menu: false, search: false, network: false, sound: false, tray: false };
  it.each([
    ['everything', { webLinks: 1, toolEntries: 3, running: 2, system: all }, ['webLinks', 'divider', 'tools', 'divider', 'running', 'divider', 'system']],
    ['web links alone have no divider', { webLinks: 2, toolEntries: 0, running: 0, system: none }, ['webLinks']],
    ['no running section when none runs', { webLinks: 0, toolEntries: 2, running: 0, system: { ...none, sound: true } }, ['tools', 'divider', 'system']],
    ['an empty tool section while something is dragged in', { webLinks: 0, toolEntries: 0, running: 1, system: none, externalInsert: true }, ['tools', 'divider', 'running']],
    ['running alone', { webLinks: 0, toolEntries: 0, running: 1, system: none }, ['running']],
  ])('%s', (_, p, expected) => {
    expect(barLayout({ externalInsert: false, draggingRunning: false, ...p })).toEqual(expected);
  });
});

describe('clicks and menus by kind', () => {
  const wx = running('WeChat', { windows: [{ id: '1', title: 'a', active: true, minimized: false }, { id: '2', title: 'b', active: false, minimized: false }] });
  const cases: [string, BarEntry, unknown, string[]][] = [
    ['web link', { kind: 'webLink', item: { name: 'd', url: 'https://d.example/' }, index: 0 }, { do: 'openUrl', url: 'https://d.example/', bounce: true }, ['edit', 'delete']],
    ['the desktop surface', { kind: 'app', item: { name: 'm', path: 'orvelane://main' }, index: 0, running: null }, { do: 'toggleMain', hidePreview: true }, ['edit', 'delete']],
    ['pinned and running', { kind: 'app', item: { name: 'WeChat', path: 'C:\\W\\WeChat.exe' }, index: 1, running: wx }, { do: 'toggleRunning', appId: wx.id, hidePreview: true }, ['close', 'newInstance', 'edit', 'delete']],
    ['pinned, not running', { kind: 'app', item: { name: 'x', path: 'C:\\x.lnk', targetPath: 'C:\\x.exe' }, index: 2, running: null }, { do: 'openOrFocus', path: 'C:\\x.lnk', targetPath: 'C:\\x.exe', bounce: true }, ['newInstance', 'edit', 'delete']],
    ['recycle bin', { kind: 'app', item: { name: 'r', path: 'shell:RecycleBinFolder' }, index: 3, running: null }, { do: 'openOrFocus', path: 'shell:RecycleBinFolder', targetPath: null, bounce: true }, ['emptyRecycleBin', 'edit', 'delete']],
    ['a packaged app never opens twice', { kind: 'app', item: { name: 'p', path: 'shell:AppsFolder\\x.exe' }, index: 4, running: null }, { do: 'openOrFocus', path: 'shell:AppsFolder\\x.exe', targetPath: null, bounce: true }, ['edit', 'delete']],
    ['file', { kind: 'file', item: { name: 'f', path: 'C:\\f.txt' }, index: 0 }, { do: 'openPath', path: 'C:\\f.txt', bounce: true }, ['edit', 'delete']],
    ['system tool', { kind: 'tool', toolId: 'clock' }, { do: 'systemTool', toolId: 'clock' }, []],
    ['running, not pinned', { kind: 'running', app: running('Code') }, { do: 'toggleRunning', appId: running('Code').id, hidePreview: true }, ['pin', 'close', 'newInstance']],
    ['running without an executable path', { kind: 'running', app: running('Svc', { executablePath: '' }) }, { do: 'toggleRunning', appId: running('Svc').id, hidePreview: true }, ['close']],
  ];
  it.each(cases)('%s', (_, entry, action, menu) => {
    expect(clickAction(entry)).toEqual(action);
    expect(menuEntries(entry).map((e) => e.id)).toEqual(menu);
  });

  it('one window closes one, several close all; the bar has only the settings', () => {
    expect(menuEntries({ kind: 'running', app: wx }).find((e) => e.id === 'close')?.label).toBe('dock.context.close.all.windows');
    expect(menuEntries({ kind: 'running', app: running('Code') }).find((e) => e.id === 'close')?.label).toBe('dock.context.close.window');
    expect(menuEntries('bar')).toEqual([{ id: 'settings', label: '设置' }]);
  });

  it.each([
    ['room everywhere', 100, 50, 1, { left: 100, top: 50 }],
    ['right and bottom ends', 990, 590, 3, { left: 850, top: 600 - (22 + 34 * 3) }],
    ['never outside the top left', -20, -5, 2, { left: 8, top: 8 }],
    ['no entries count as one', 400, 590, 0, { left: 400, top: 544 }],
  ])('menu geometry: %s', (_, x, y, n, expected) => {
    expect(menuPosition(x, y, 1000, 600, n)).toEqual(expected);
    expect(menuPosition(x, y, 100, 100, 4)).toEqual({ left: 8, top: 8 });
  });
});

describe('the tool section and finding entries', () => {
  const lists = {
    webLinks: [{ name: 'w', url: 'https://w.example' }],
    apps: [{ name: 'A', path: 'C:\\a.exe' }, { name: 'B', path: 'C:\\b.exe' }],
    files: [{ name: 'f', path: 'C:\\f.txt' }],
    systemTools: ['clock' as const],
  };
  const ids = {
    a: listEntryId('apps', lists.apps[0], 0),
    b: listEntryId('apps', lists.apps[1], 1),
    f: listEntryId('files', lists.files[0], 0),
    clock: systemToolEntryId('clock'),
    web: listEntryId('webLinks', lists.webLinks[0], 0),
  };

  it('follows the stored order, leaves out ids of nothing and carries the running window of an app', () => {
    const app = running('B');
    const tools = toolEntries(lists, [ids.f, 'dock:apps:gone', ids.clock, ids.b, ids.a], new Map([[1, app]]));
    expect(tools.map((t) => t.id)).toEqual([ids.f, ids.clock, ids.b, ids.a]);
    expect(tools[2].entry).toEqual({ kind: 'app', item: lists.apps[1], index: 1, running: app });
    expect(tools[3].entry).toEqual({ kind: 'app', item: lists.apps[0], index: 0, running: null });
  });

  it('finds a tool, a web link or an unpinned running application by id, else nothing', () => {
    const tools = toolEntries(lists, [ids.a, ids.clock], new Map());
    const other = running('Other');
    expect(findEntry(ids.clock, tools, lists.webLinks, [other])).toEqual({ kind: 'tool', toolId: 'clock' });
    expect(findEntry(ids.web, tools, lists.webLinks, [other])).toEqual({ kind: 'webLink', item: lists.webLinks[0], index: 0 });
    expect(findEntry(runningEntryId(other.identity), tools, lists.webLinks, [other])).toEqual({ kind: 'running', app: other });
    expect(findEntry(ids.f, tools, lists.webLinks, [other])).toBeNull();
  });

  it('deleting an entry drops it from its list and the order, the later entries keeping their place', () => {
    const order = [ids.b, ids.clock, ids.a, ids.f];
    const next = withoutEntry({ lists, order }, 'apps', 0, ids.a);
    expect(next.lists.apps).toEqual([lists.apps[1]]);
    expect(next.lists.files).toBe(lists.files);
    expect(next.order).toEqual([listEntryId('apps', lists.apps[1], 0), ids.clock, ids.f]);
  });

  it('pinning a running application appends it to the apps and places it in the order', () => {
    const app = running('New', { icon: 'data:x' });
    const next = withRunningPinned({ lists, order: [ids.a, ids.b, ids.clock, ids.f] }, app, 1);
    expect(next.item).toEqual({ name: 'New', path: app.executablePath, icon: 'data:x', iconName: 'AppWindow' });
    expect(next.lists.apps).toEqual([...lists.apps, next.item]);
    expect(next.order[1]).toBe(listEntryId('apps', next.item, 2));
    expect(next.order).toHaveLength(5);
  });
});

describe('dragging tools', () => {
  const order = ['t1', 't2', 't3', 't4'];
  it.each([
    ['onto a later tool', 't1', 't3', 0, ['t2', 't3', 't1', 't4']],
    ['onto an earlier tool', 't4', 't2', 0, ['t1', 't4', 't2', 't3']],
    ['onto itself', 't2', 't2', 0, null],
    ['into the section, before the second of the others', 't1', TOOLS_DROP_ID, 1, ['t2', 't3', 't1', 't4']],
    ['into the section past the end', 't1', TOOLS_DROP_ID, 9, ['t2', 't3', 't4', 't1']],
    ['over something else', 't1', 'dock:webLinks:x', 0, null],
    ['a tool that is not in the order', 'tx', 't1', 0, null],
  ])('%s', (_, dragged, over, index, expected) => {
    expect(draggedToolOrder(order, order, dragged, over, () => index)).toEqual(expected);
  });

  it.each([
    [runningEntryId('r'), 'running'],
    [listEntryId('webLinks', { name: 'w', url: 'https://w' }, 0), 'web'],
    [listEntryId('apps', { name: 'a', path: 'C:\\a.exe' }, 0), 'tool'],
    [systemToolEntryId('clock'), 'tool'],
  ])('%s drags as a %s', (id, kind) => {
    expect(dragKind(id)).toBe(kind);
  });
});

describe('icons the bar asks for', () => {
  it('asks favicons of web links, the program for its own entry and the shell for items without an icon or shell folders', () => {
    const requests = iconRequests({
      webLinks: [{ name: 'a', url: 'https://a' }, { name: 'b', url: 'https://b', icon: 'x' }, { name: 'c' }],
      apps: [{ name: 'me', path: 'orvelane://main', icon: 'old' }, { name: 'x', path: 'C:\\x.exe', icon: 'y' }, { name: 'pc', path: 'shell:MyComputerFolder', icon: 'y' }],
      files: [{ name: 'f', path: 'C:\\f.txt' }, { name: 'none' }],
    }).map((r) => [r.section, r.askKey, r.from.kind]);
    expect(requests).toEqual([
      ['webLinks', 'webLinks|https://a', 'favicon'],
      ['apps', 'apps|orvelane://main', 'currentApp'],
      ['apps', 'apps|shell:MyComputerFolder', 'fileIcon'],
      ['files', 'files|C:\\f.txt', 'fileIcon'],
    ]);
  });

  it('an answer replaces the icon of the items with the same url and path only', () => {
    const list = [{ name: 'a', path: 'C:\\a.exe' }, { name: 'a2', path: 'C:\\a.exe' }, { name: 'b', path: 'C:\\b.exe' }];
    expect(withItemIcon(list, { name: 'a', path: 'C:\\a.exe' }, 'data:i').map((i) => i.icon)).toEqual(['data:i', 'data:i', undefined]);
  });
});

describe('how an entry is named', () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    ['a web link', { kind: 'webLink', item: { name: 'doubao' }, index: 0 } as BarEntry, '<doubao>', '<doubao>'],
    ['a file', { kind: 'file', item: { name: 'f' }, index: 0 } as BarEntry, '<f>', '<f>'],
    ['a system tool', { kind: 'tool', toolId: 'clock' } as BarEntry, '<settings.dock.system.tool.clock>', '打开<settings.dock.system.tool.clock>'],
    ['an app not running', { kind: 'app', item: { name: 'A' }, index: 0, running: null } as BarEntry, '<A>', '<A>'],
    ['a running app by its own name, with its badge', { kind: 'running', app: running('R', { notificationBadge: 3 }) } as BarEntry, 'R', runningAccessibleName('R', '3')],
  ])('%s', (_, entry, label, ariaLabel) => {
    const face = entryFace(entry, t);
    expect([face.label, face.ariaLabel]).toEqual([label, ariaLabel]);
    expect(face.running).toBe(entry.kind === 'running' ? entry.app : null);
  });
});
