import { describe, expect, it, vi } from 'vitest';
import type { DockItem, DockLists } from '../shared/dockDefaults';
import { editTargetOf, saveFileEntry, saveWebLink, takeDockItemsPayload, toggleSystemTool, type FileDraft } from './dockEdits';

const noIcon = async () => null;

describe('web bookmarks', () => {
  const links: DockItem[] = [
    { name: 'docs', url: 'https://example.com/docs', iconName: 'Globe', icon: 'data:a' },
    { name: 'mail', url: 'https://mail.example.com/', iconName: 'Sparkles', icon: 'data:m' },
  ];
  const draft = (url: string, index: number | null = null) => ({
    index,
    url,
    name: 'x',
    initialName: '',
    iconMode: 'auto' as const,
    manualIcon: null,
  });

  it.each([
    ['https://example.com/docs/', 'duplicate'],
    ['https://example.com/docs#intro', 'duplicate'],
    ['https://example.com/Docs', 'saved'],
    ['   ', 'ignored'],
  ])('adding %j is %s', async (url, status) => {
    expect((await saveWebLink(links, draft(url), noIcon)).status).toBe(status);
  });

  it('an edit keeps its own address and other fields; a field left as filled keeps a built-in name key', async () => {
    const outcome = await saveWebLink(
      [{ name: 'doubao', url: 'https://www.doubao.com/', iconName: 'Globe', icon: '/doubao.png', launcherId: 7 }],
      { index: 0, url: 'https://www.doubao.com/', name: '豆包', initialName: '豆包', iconMode: 'auto', manualIcon: null },
      noIcon,
    );
    expect(outcome).toEqual({
      status: 'saved',
      value: [{ name: 'doubao', url: 'https://www.doubao.com/', iconName: 'Globe', icon: '/doubao.png', launcherId: 7 }],
    });
  });

  it('the icon: built-in, else the favicon answer (none on failure); manual keeps the picked one', async () => {
    const fetch = vi.fn(async (url: string) => (url.includes('fail') ? Promise.reject('offline') : 'data:fav'));
    const add = async (url: string, mode: 'auto' | 'manual' = 'auto') => {
      const outcome = await saveWebLink([], { ...draft(url), iconMode: mode, manualIcon: 'data:picked' }, fetch);
      return outcome.status === 'saved' ? outcome.value[0] : null;
    };
    expect(await add('https://www.doubao.com/chat')).toMatchObject({ icon: '/doubao.png', iconName: 'Globe' });
    expect(await add('https://news.example.com/')).toMatchObject({ icon: 'data:fav' });
    expect(await add('https://fail.example.com/')).not.toHaveProperty('icon');
    expect(await add('https://news.example.com/', 'manual')).toMatchObject({ icon: 'data:picked', iconName: 'Sparkles' });
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe('apps and files', () => {
  const lists = {
    apps: [{ name: 'Editor', path: 'C:\\Tools\\Editor.exe', iconName: 'AppWindow', icon: 'data:e' }] as DockItem[],
    files: [{ name: 'plan', path: 'D:\\Work\\Plan.docx', iconName: 'FileText' }] as DockItem[],
  };
  const draft = (path: string, editing: FileDraft['editing'] = null, name = 'Item'): FileDraft => ({
    editing,
    path,
    name,
    initialName: '',
    iconMode: 'auto',
    autoIcon: null,
    manualIcon: null,
  });
  const save = async (d: FileDraft) => {
    const outcome = await saveFileEntry(lists, d, async () => 'data:auto');
    return outcome.status === 'saved' ? outcome.value : outcome.status;
  };

  it.each([
    ['C:\\Games\\run.exe', 'apps'],
    ['C:\\Users\\user\\Desktop\\Chat.lnk', 'apps'],
    ['C:\\Scripts\\build.PS1', 'apps'],
    ['shell:AppsFolder\\Some.App', 'apps'],
    ['D:\\Work\\notes.txt', 'files'],
    ['D:\\Work\\Report.pdf', 'files'],
  ])('%s lands among the %s', async (path, section) => {
    const result = await save(draft(path));
    if (typeof result === 'string') throw new Error(result);
    const landed = result[section as 'apps' | 'files'].find((item) => item.path === path);
    expect(landed).toBeDefined();
    expect(landed?.iconName).toBe(section === 'apps' ? 'AppWindow' : 'FileText');
    expect(result.addedApp !== null).toBe(section === 'apps');
  });

  it('a file edited into an executable moves to the applications; a document edited out of them moves to the files', async () => {
    const toApp = await save(draft('D:\\Work\\Plan.exe', { section: 'files', index: 0 }));
    if (typeof toApp === 'string') throw new Error(toApp);
    expect(toApp.files).toHaveLength(0);
    expect(toApp.apps.map((app) => app.path)).toEqual(['C:\\Tools\\Editor.exe', 'D:\\Work\\Plan.exe']);

    const toFile = await save(draft('C:\\Tools\\Editor.txt', { section: 'apps', index: 0 }));
    if (typeof toFile === 'string') throw new Error(toFile);
    expect(toFile.apps).toHaveLength(0);
    expect(toFile.files.map((file) => file.path)).toEqual(['D:\\Work\\Plan.docx', 'C:\\Tools\\Editor.txt']);
  });

  it.each([
    ['c:\\tools\\editor.EXE', null, 'duplicate'],
    ['C:/Tools/Editor.exe', null, 'duplicate'],
    ['D:\\Work\\Plan.docx\\', null, 'duplicate'],
    ['C:\\Tools\\Editor.exe', { section: 'apps', index: 0 }, 'saved'],
    ['', null, 'ignored'],
  ] as const)('path %j (editing %j) is %s', async (path, editing, status) => {
    const outcome = await saveFileEntry(lists, draft(path, editing), noIcon);
    expect(outcome.status).toBe(status);
  });

  it('a name whose display name is empty is ignored; names lose their extension', async () => {
    expect((await saveFileEntry(lists, draft('D:\\a.txt', null, '.txt'), noIcon)).status).toBe('ignored');
    const result = await save(draft('D:\\a.txt', null, ' Notes.md '));
    expect(typeof result !== 'string' && result.files.at(-1)?.name).toBe('Notes');
  });

  it('icons: the automatic one, else the system answer, else the edited item\'s; manual falls back to the edited item\'s', async () => {
    const failing = async () => Promise.reject('Command get_local_file_icon not found');
    const edit = { section: 'apps', index: 0 } as const;
    const run = async (d: Partial<FileDraft>) => {
      const outcome = await saveFileEntry(lists, { ...draft('C:\\Tools\\Editor.exe', edit), ...d }, failing);
      return outcome.status === 'saved' ? outcome.value.apps[0].icon : outcome.status;
    };
    expect(await run({ autoIcon: 'data:new' })).toBe('data:new');
    expect(await run({})).toBe('data:e');
    expect(await run({ iconMode: 'manual', manualIcon: 'data:m' })).toBe('data:m');
    expect(await run({ iconMode: 'manual' })).toBe('data:e');
  });
});

describe('lists from other windows and requests from the dock page', () => {
  const current: DockLists = {
    webLinks: [{ name: 'docs', url: 'https://example.com/' }],
    apps: [{ name: 'Editor', path: 'C:\\Editor.exe' }],
    files: [{ name: 'plan', path: 'D:\\plan.docx' }],
    systemTools: ['file-manager', 'clock'],
  };

  const run = { name: 'Run', path: 'C:\\run.exe' };
  it.each([
    [
      'a complete payload',
      { webLinks: [], apps: [run], files: [], systemTools: ['todo', 'nope', 'todo'] },
      { orvelane_dock_weblinks: [], orvelane_dock_apps: [run], orvelane_dock_files: [], orvelane_dock_system_tools: ['todo'] },
    ],
    ['no lists at all', {}, {}],
    ['lists that are not arrays', { webLinks: 'x', apps: { 0: 1 }, files: null, systemTools: 3 }, {}],
    ['only the tools', { systemTools: ['weather'] }, { orvelane_dock_system_tools: ['weather'] }],
  ])('%s: only array lists are written, the others stay', (_, payload, writes) => {
    const write = vi.fn();
    const next = takeDockItemsPayload(payload, current, write);
    expect(Object.fromEntries(write.mock.calls)).toEqual(writes);
    if (!('orvelane_dock_weblinks' in writes)) expect(next?.webLinks).toEqual(current.webLinks);
    if (!('orvelane_dock_apps' in writes)) expect(next?.apps).toEqual(current.apps);
    if (!('orvelane_dock_system_tools' in writes)) expect(next?.systemTools).toEqual(current.systemTools);
  });

  it('a payload that is no object changes nothing; applications arriving among the files are split out', () => {
    const write = vi.fn();
    expect(takeDockItemsPayload('junk', current, write)).toBeNull();
    expect(write).not.toHaveBeenCalled();
    const next = takeDockItemsPayload({ files: [{ name: 'run', path: 'C:\\run.exe' }, 'bad'] }, current, write);
    expect(next?.apps.map((app) => app.path)).toEqual(['C:\\Editor.exe', 'C:\\run.exe']);
    expect(next?.files).toEqual([]);
  });

  it.each([
    ['{"section":"webLinks","index":0}', { dialog: 'web', index: 0 }],
    ['{"section":"apps","index":0}', { dialog: 'file', section: 'apps', index: 0 }],
    ['{"section":"other","index":0}', { dialog: 'file', section: 'files', index: 0 }],
    ['{"section":"webLinks","index":1}', null],
    ['{"section":"apps","index":-1}', null],
    ['{"section":"apps","index":0.5}', null],
    ['not json', null],
    [null, null],
  ])('edit request %j opens %j', (text, target) => {
    expect(editTargetOf(text, current)).toEqual(target);
  });

  it('system tools are added at the end and removed, known ids only', () => {
    expect(toggleSystemTool(['file-manager', 'clock'], 'todo')).toEqual(['file-manager', 'clock', 'todo']);
    expect(toggleSystemTool(['file-manager', 'clock'], 'file-manager')).toEqual(['clock']);
  });
});
