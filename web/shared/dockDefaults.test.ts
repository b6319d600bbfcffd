// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  emit: vi.fn<(event: string, payload?: unknown) => Promise<void>>(),
}));
vi.mock('../platform', () => platform);

import {
  DEFAULT_SYSTEM_TOOLS,
  builtinWebLinkIcon,
  dockAppNameKey,
  dockPathKey,
  isDockAppEntry,
  isExecutableDockItem,
  rememberRemovedTaskbarApp,
  normalizeDockSystemTools,
  readDockItems,
  readRemovedTaskbarApps,
  splitDockAppsAndFiles,
  forgetRemovedTaskbarApp,
  type DockItem,
} from './dockDefaults';

const DEFAULT_APP_PATHS = ['shell:RecycleBinFolder', 'shell:MyComputerFolder', 'orvelane://main', 'ms-settings:', 'microsoft-edge:'];
const put = (key: string, value: unknown) => localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
const paths = (items: DockItem[]) => items.map((item) => item.path);

// The taskbar import runs once per page load: each case loads the page again.
let bootstrapDockItems: typeof import('./dockDefaults').bootstrapDockItems;
async function loadPage() {
  vi.resetModules();
  ({ bootstrapDockItems } = await import('./dockDefaults'));
}

beforeEach(async () => {
  localStorage.clear();
  await loadPage();
  platform.invoke.mockReset().mockRejectedValue('not in the shell');
  platform.emit.mockReset().mockResolvedValue(undefined);
});

describe('item keys', () => {
  it.each([
    ['  C:/Apps/Tool/  ', 'c:\\apps\\tool'],
    ['D:\\X\\\\', 'd:\\x'],
    [undefined, ''],
  ])('dockPathKey %j -> %j', (path, key) => expect(dockPathKey(path)).toBe(key));

  it.each([
    [' WeChat.EXE ', 'wechat'],
    ['My   Tool.lnk', 'my tool'],
    ['腾讯QQ', 'qq'],
    ['notes.txt', 'notes.txt'],
  ])('dockAppNameKey %j -> %j', (name, key) => expect(dockAppNameKey(name)).toBe(key));

  it.each([
    ['C:\\Tools\\run.EXE', true, true],
    ['C:\\Tools\\setup.msi?x=1.txt', true, true],
    ['https://example.com/a.exe#frag', true, true],
    ['shell:AppsFolder\\Microsoft.WindowsCalculator', true, false],
    ['Shell:RecycleBinFolder', true, false],
    ['wechat', true, false],
    ['C:\\Docs\\plan.docx', false, false],
    ['C:\\Docs\\archive.exe.zip', false, false],
    ['   ', false, false],
  ])('%j: application %s, executable %s', (path, app, exe) => {
    expect(isDockAppEntry({ path })).toBe(app);
    expect(isExecutableDockItem({ path })).toBe(exe);
  });
});

describe('splitDockAppsAndFiles', () => {
  it('keeps the first of an application and a file with one path key, in the applications', () => {
    const result = splitDockAppsAndFiles(
      [{ name: 'Tool', path: 'C:/Apps/tool.exe' }, { name: 'plan', path: 'C:\\Docs\\plan.docx' }],
      [{ name: 'Tool copy', path: 'c:\\apps\\TOOL.exe' }, { name: 'other', path: 'C:\\Docs\\b.txt' }],
    );
    expect(result.apps.map((i) => i.name)).toEqual(['Tool']);
    expect(result.files.map((i) => i.name)).toEqual(['plan', 'other']);
  });

  it('drops an application whose name key was seen, but not a file with that name', () => {
    const result = splitDockAppsAndFiles(
      [{ name: 'WeChat.lnk', path: 'C:\\a\\WeChat.lnk' }, { name: 'wechat', path: 'C:\\b\\WeChat.exe' }],
      [{ name: 'WeChat', path: 'C:\\c\\wechat.txt' }],
    );
    expect(paths(result.apps)).toEqual(['C:\\a\\WeChat.lnk']);
    expect(paths(result.files)).toEqual(['C:\\c\\wechat.txt']);
  });
});

describe('system tools and web link icons', () => {
  it('normalizeDockSystemTools keeps allowed ids once, in first order', () => {
    expect(normalizeDockSystemTools(['todo', 'nope', 'clock', 'todo', 3, 'weather'])).toEqual(['todo', 'clock', 'weather']);
    expect(normalizeDockSystemTools('clock')).toEqual([]);
  });

  it.each([
    ['https://www.doubao.com/chat', '/doubao.png'],
    ['doubao.com', '/doubao.png'],
    ['https://DOUBAO.COM', '/doubao.png'],
    ['https://notdoubao.com', undefined],
    ['https://doubao.com.evil.net', undefined],
    ['http://[bad', undefined],
    ['', undefined],
  ])('builtinWebLinkIcon %j -> %j', (url, icon) => expect(builtinWebLinkIcon(url)).toBe(icon));
});

describe('removed taskbar applications', () => {
  it('merges, matches by path, target or shortcut name, and drops the key when empty', () => {
    rememberRemovedTaskbarApp({ name: ' Tool.lnk ', path: 'C:/Apps/Tool.lnk' });
    rememberRemovedTaskbarApp({ name: 'tool', targetPath: 'C:\\Apps\\tool.exe' });
    expect(readRemovedTaskbarApps()).toEqual([{ name: 'tool', path: 'C:/Apps/Tool.lnk', targetPath: 'C:\\Apps\\tool.exe' }]);
    rememberRemovedTaskbarApp({ name: 'Other', path: 'C:\\Other.exe' });
    forgetRemovedTaskbarApp({ name: 'x', path: 'c:\\apps\\tool.exe' });
    expect(readRemovedTaskbarApps().map((a) => a.name)).toEqual(['Other']);
    forgetRemovedTaskbarApp({ name: 'other' });
    expect(localStorage.getItem('orvelane_dock_removed_taskbar_apps_v1')).toBeNull();
  });

  it('reads only well-formed entries', () => {
    put('orvelane_dock_removed_taskbar_apps_v1', [{ name: 'A' }, { name: 3 }, { name: '  ', path: ' ' }, null, 'x', { path: ' C:\\b.exe ' }]);
    expect(readRemovedTaskbarApps()).toEqual([{ name: 'A' }, { name: '', path: 'C:\\b.exe' }]);
    put('orvelane_dock_removed_taskbar_apps_v1', '{broken');
    expect(readRemovedTaskbarApps()).toEqual([]);
  });
});

describe('readDockItems', () => {
  it('gives empty lists and the default tools without any keys', () => {
    expect(readDockItems()).toEqual({ webLinks: [], apps: [], files: [], systemTools: [...DEFAULT_SYSTEM_TOOLS] });
  });

  it('never fails on malformed or old stored data', () => {
    put('orvelane_dock_weblinks', '{"a":1}');
    put('orvelane_dock_apps', [null, 7, { name: 5, path: 'C:\\x.exe' }, { path: 'C:\\y.txt' }]);
    put('orvelane_dock_files', 'not json');
    put('orvelane_dock_system_tools', '"clock"');
    const lists = readDockItems();
    expect(lists.webLinks).toEqual([]);
    expect(paths(lists.apps)).toEqual(['C:\\x.exe']);
    expect(paths(lists.files)).toEqual(['C:\\y.txt']);
    expect(lists.systemTools).toEqual([]);
  });

  it('fills the icon of Doubao links and re-splits applications and files', () => {
    put('orvelane_dock_weblinks', [{ name: 'd', url: 'www.doubao.com' }]);
    put('orvelane_dock_files', [{ name: 'calc', path: 'C:\\calc.exe' }]);
    const lists = readDockItems();
    expect(lists.webLinks[0].icon).toBe('/doubao.png');
    expect(paths(lists.apps)).toEqual(['C:\\calc.exe']);
  });
});

describe('bootstrapDockItems', () => {
  it('sets up a first start', async () => {
    const lists = await bootstrapDockItems();
    expect(lists.webLinks).toEqual([{ name: 'doubao', iconName: 'Globe', url: 'https://www.doubao.com/', icon: '/doubao.png' }]);
    expect(paths(lists.apps)).toEqual(DEFAULT_APP_PATHS);
    expect(lists.systemTools).toEqual(['file-manager', 'app-dock', 'clock', 'calendar', 'sticky-note', 'todo']);
    expect(localStorage.getItem('orvelane_dock_defaults_bootstrapped_v7')).toBe('true');
    expect(localStorage.getItem('orvelane_dock_system_tools_defaults_v3')).toBe('true');
    expect(platform.invoke).toHaveBeenCalledWith('get_current_app_info', {});
  });

  it('replaces the former default applications even after the current bootstrap ran', async () => {
    put('orvelane_dock_defaults_bootstrapped_v7', 'true');
    put('orvelane_dock_apps', ['terminal', 'file.manager', 'app.store', 'system.settings', 'browser'].map((path) => ({ name: path, path })));
    expect(paths((await bootstrapDockItems()).apps)).toEqual(DEFAULT_APP_PATHS);
  });

  it('leaves out removed defaults and keeps the user list once bootstrapped', async () => {
    rememberRemovedTaskbarApp({ name: 'edge.browser', path: 'microsoft-edge:' });
    expect(paths((await bootstrapDockItems()).apps)).toEqual(DEFAULT_APP_PATHS.slice(0, 4));
    put('orvelane_dock_apps', [{ name: 'Mine', path: 'C:\\mine.exe' }]);
    expect(paths((await bootstrapDockItems()).apps)).toEqual(['C:\\mine.exe']);
  });

  it('appends missing defaults to an older user list and resets a short list of an earlier layout', async () => {
    put('orvelane_dock_apps', [{ name: 'Mine', path: 'C:\\mine.exe' }, { name: 'pc', path: 'SHELL:MyComputerFolder' }]);
    expect(paths((await bootstrapDockItems()).apps)).toEqual([
      'C:\\mine.exe',
      'SHELL:MyComputerFolder',
      'shell:RecycleBinFolder',
      'orvelane://main',
      'ms-settings:',
      'microsoft-edge:',
    ]);
    localStorage.clear();
    put('orvelane_dock_defaults_bootstrapped_v5', 'true');
    put('orvelane_dock_apps', [{ name: 'Old', path: 'C:\\old.exe' }]);
    expect(paths((await bootstrapDockItems()).apps)).toEqual(DEFAULT_APP_PATHS);
    expect(localStorage.getItem('orvelane_dock_defaults_bootstrapped_v5')).toBeNull();
  });

  it('drops the former default web links and puts the default in front', async () => {
    put('orvelane_dock_weblinks', [
      { name: 'baidu', url: 'https://www.baidu.com/' },
      { name: 'mine', url: 'https://example.org' },
    ]);
    const urls = (await bootstrapDockItems()).webLinks.map((link) => link.url);
    expect(urls).toEqual(['https://www.doubao.com/', 'https://example.org']);
    put('orvelane_dock_weblinks', [{ name: 'bili', url: 'https://www.bilibili.com/' }]);
    localStorage.removeItem('orvelane_dock_defaults_bootstrapped_v7');
    expect((await bootstrapDockItems()).webLinks.map((link) => link.name)).toEqual(['doubao']);
  });

  it.each([
    [null, ['file-manager', 'app-dock', 'clock', 'calendar', 'sticky-note', 'todo']],
    [['clock', 'bogus'], ['file-manager', 'app-dock', 'clock', 'calendar', 'sticky-note', 'todo']],
    [['todo', 'app-dock', 'weather'], ['file-manager', 'app-dock', 'todo', 'weather']],
    ['{broken', ['file-manager', 'app-dock']],
  ])('migrates the stored tools %j once', async (tools, expected) => {
    if (tools !== null) put('orvelane_dock_system_tools', tools);
    expect((await bootstrapDockItems()).systemTools).toEqual(expected);
    put('orvelane_dock_system_tools', ['clock']);
    expect((await bootstrapDockItems()).systemTools).toEqual(['clock']);
  });

  it('gives the desktop item the program icon and keeps it when the call fails', async () => {
    platform.invoke.mockImplementation(async (cmd) => (cmd === 'get_current_app_info' ? { icon: 'data:image/png;base64,AA' } : null));
    const main = (await bootstrapDockItems()).apps.find((app) => app.path === 'orvelane://main');
    expect(main?.icon).toBe('data:image/png;base64,AA');
    platform.invoke.mockRejectedValue('boom');
    expect((await bootstrapDockItems()).apps.find((app) => app.path === 'orvelane://main')?.icon).toBe('data:image/png;base64,AA');
  });
});

describe('taskbar pin import', () => {
  const answer = (missingApps: unknown[]) =>
    platform.invoke.mockImplementation(async (cmd) => (cmd === 'get_taskbar_pinned_apps' ? { missingApps } : Promise.reject('no')));

  it('imports new pins once per page, skipping removed and present ones, and broadcasts the change', async () => {
    put('orvelane_taskbar_pinned_seen_v1', 'true');
    // lists this storage held before
    await bootstrapDockItems();
    rememberRemovedTaskbarApp({ name: 'Gone', path: 'C:\\gone.lnk' });
    answer([
      { name: 'Gone', path: 'C:\\elsewhere\\gone.lnk' },
      { name: 'Edge.lnk', path: 'C:\\pins\\Edge.lnk', targetPath: 'microsoft-edge:' },
      { name: 'Notes.lnk', path: 'C:\\pins\\Notes.lnk', targetPath: 'C:\\notes.exe', icon: 'data:image/png;base64,BB' },
      { name: 'notes', path: 'C:\\pins\\notes2.lnk' },
      { bad: true },
    ]);
    const lists = await bootstrapDockItems({ syncTaskbarPins: true });
    expect(lists.apps.slice(-1)).toEqual([
      { name: 'Notes.lnk', path: 'C:\\pins\\Notes.lnk', targetPath: 'C:\\notes.exe', icon: 'data:image/png;base64,BB', iconName: 'AppWindow' },
    ]);
    expect(localStorage.getItem('orvelane_taskbar_pinned_seen_v1')).toBeNull();
    expect(platform.emit).toHaveBeenCalledWith('dock-items-updated', lists);
    const call = platform.invoke.mock.calls.find(([cmd]) => cmd === 'get_taskbar_pinned_apps');
    expect(call?.[1]).toMatchObject({ existingPaths: DEFAULT_APP_PATHS, existingNames: expect.arrayContaining(['recycle.bin']) });

    platform.invoke.mockClear();
    await bootstrapDockItems({ syncTaskbarPins: true });
    expect(platform.invoke.mock.calls.some(([cmd]) => cmd === 'get_taskbar_pinned_apps')).toBe(false);
  });

  it('a page of a fresh storage keeps the pins it imports to itself: its defaults replace no other storage', async () => {
    answer([{ name: 'Notes.lnk', path: 'C:\\pins\\Notes.lnk', targetPath: 'C:\\notes.exe' }]);
    const lists = await bootstrapDockItems({ syncTaskbarPins: true });
    expect(paths(lists.apps)).toEqual([...DEFAULT_APP_PATHS, 'C:\\pins\\Notes.lnk']);
    expect(platform.emit).not.toHaveBeenCalled();
  });

  // An answer the bootstrap waits for, given by the test.
  const held = () => {
    let give: (value: unknown) => void = () => {};
    const answer = new Promise((resolve) => (give = resolve));
    return { answer, give };
  };
  it.each([
    { waitsFor: 'get_current_app_info', give: { icon: 'data:image/png;base64,AA' } },
    { waitsFor: 'get_taskbar_pinned_apps', give: { missingApps: [{ name: 'Notes.lnk', path: 'C:\\pins\\Notes.lnk' }] } },
  ])('an item removed while the bootstrap waits for $waitsFor stays removed', async ({ waitsFor, give }) => {
    await bootstrapDockItems();
    const wait = held();
    platform.invoke.mockImplementation((cmd) => (cmd === waitsFor ? wait.answer : Promise.reject('no')));
    const pending = bootstrapDockItems({ syncTaskbarPins: true });
    await vi.waitFor(() => expect(platform.invoke.mock.calls.some(([cmd]) => cmd === waitsFor)).toBe(true));
    // another page removes "this.pc" meanwhile
    rememberRemovedTaskbarApp({ name: 'this.pc', path: 'shell:MyComputerFolder' });
    put('orvelane_dock_apps', readDockItems().apps.filter((app) => app.path !== 'shell:MyComputerFolder'));
    wait.give(give);
    const lists = await pending;
    expect(paths(lists.apps)).not.toContain('shell:MyComputerFolder');
    expect(paths(readDockItems().apps)).not.toContain('shell:MyComputerFolder');
  });

  it('a page denied its storage imports pins for itself but broadcasts no lists', async () => {
    answer([{ name: 'Notes.lnk', path: 'C:\\pins\\Notes.lnk', targetPath: 'C:\\notes.exe' }]);
    const own = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get: () => {
        throw new DOMException('Access is denied for this document.', 'SecurityError');
      },
    });
    try {
      await bootstrapDockItems({ syncTaskbarPins: true });
    } finally {
      if (own) Object.defineProperty(globalThis, 'localStorage', own);
      else delete (globalThis as { localStorage?: Storage }).localStorage;
    }
    expect(platform.invoke.mock.calls.some(([cmd]) => cmd === 'get_taskbar_pinned_apps')).toBe(true);
    expect(platform.emit).not.toHaveBeenCalled();
    expect(localStorage.getItem('orvelane_dock_apps')).toBeNull();
  });

  it('leaves the applications unchanged when the command fails or times out', async () => {
    put('orvelane_taskbar_pinned_seen_v1', 'true');
    expect(paths((await bootstrapDockItems({ syncTaskbarPins: true })).apps)).toEqual(DEFAULT_APP_PATHS);
    expect(localStorage.getItem('orvelane_taskbar_pinned_seen_v1')).toBe('true');
    expect(platform.emit).not.toHaveBeenCalled();

    await loadPage();
    vi.useFakeTimers();
    try {
      platform.invoke.mockImplementation((cmd) => (cmd === 'get_taskbar_pinned_apps' ? new Promise(() => {}) : Promise.reject('no')));
      const pending = bootstrapDockItems({ syncTaskbarPins: true });
      await vi.advanceTimersByTimeAsync(8000);
      expect(paths((await pending).apps)).toEqual(DEFAULT_APP_PATHS);
    } finally {
      vi.useRealTimers();
    }
  });
});
