// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DesktopEntry } from '../api';
import { I18nProvider } from '../common/i18n';
import type { FileBrowserProps } from './surfaceProps';
import { applyUpdate, type SettingsUpdate } from '../shared/settingsSaves';
import { deferred } from '../../tests/web/deferred';
import { FileBrowser } from './FileBrowser';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const api = vi.hoisted(() => ({}) as Record<string, ReturnType<typeof vi.fn>>);
vi.mock('../api', async (original) => {
  const real = await original<typeof import('../api')>();
  for (const name of ['scanDirectory', 'getLocalFileIcon', 'setFileBrowserWatchPaths', 'copyPathToClipboard', 'recycleFiles', 'onEvent']) api[name] = vi.fn();
  return { ...real, ...api };
});

const file = (name: string, folder = 'C:\\Big', kind: DesktopEntry['kind'] = 'document'): DesktopEntry => ({
  name,
  path: `${folder}\\${name}`,
  extension: kind === 'folder' ? null : 'txt',
  kind,
  shortcutTargetKind: null,
  shortcutTargetExtension: null,
  shortcutTargetPath: null,
  shortcutTargetSize: null,
  size: 1,
  modifiedAt: 0,
  icon: null,
});

let container: HTMLDivElement;
let root: Root;
const settings = { fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop' }, { id: 'custom:1', name: 'Big', kind: 'custom', path: 'C:\\Big' }] };

async function render(over: Partial<FileBrowserProps> = {}) {
  const props: FileBrowserProps = {
    files: [],
    loading: false,
    fileError: false,
    openPath: async () => {},
    onRefresh: async () => {},
    query: '',
    scale: 1,
    settings,
    setSettings: async (update: SettingsUpdate) => applyUpdate(settings, update),
    fullscreenRequestToken: undefined,
    fullscreenRequested: false,
    onDockFullscreenClose: () => {},
    ...over,
  };
  await act(async () => root.render(<I18nProvider locale="zh" setLocale={() => {}}><FileBrowser {...props} /></I18nProvider>));
}
const settle = () => act(async () => {});
const entries = () => [...container.querySelectorAll('.file-entry-name')].map((e) => e.textContent);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('orvelane-file-browser-location', 'custom:1');
  localStorage.setItem('orvelane-file-browser-sort', JSON.stringify({ sortBy: 'name' }));
  for (const fn of Object.values(api)) fn.mockReset();
  api.onEvent.mockImplementation(async () => () => {});
  api.setFileBrowserWatchPaths.mockResolvedValue(null);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});

describe('listing', () => {
  test('icons come in groups of four, never more in flight', async () => {
    api.scanDirectory.mockResolvedValue({ path: 'C:\\Big', files: Array.from({ length: 10 }, (_, i) => file(`f${i}.txt`)) });
    const asked: { path: string; answer: ReturnType<typeof deferred<string | null>> }[] = [];
    api.getLocalFileIcon.mockImplementation((path: string) => {
      const answer = deferred<string | null>();
      asked.push({ path, answer });
      return answer.promise;
    });
    await render();
    await settle();
    expect(entries()).toHaveLength(10);
    expect(asked).toHaveLength(4);
    await act(async () => asked.slice(0, 3).forEach((a) => a.answer.resolve('data:image/png;base64,AA')));
    expect(asked).toHaveLength(4);
    await act(async () => asked[3].answer.resolve(null));
    expect(asked).toHaveLength(8);
    expect(container.querySelectorAll('.file-entry-icon img')).toHaveLength(3);
    // the page goes away: the watch list is emptied
    await act(async () => root.unmount());
    expect(api.setFileBrowserWatchPaths).toHaveBeenLastCalledWith([]);
    root = createRoot(container);
  });

  test('a listing that does not answer in 8 s fails with its text; a retry drops the late answer', async () => {
    vi.useFakeTimers();
    const first = deferred<unknown>();
    api.scanDirectory.mockReturnValueOnce(first.promise).mockResolvedValueOnce({ path: 'C:\\Big', files: [file('new.txt')] });
    api.getLocalFileIcon.mockResolvedValue(null);
    await render();
    await act(async () => vi.advanceTimersByTime(7999));
    expect(container.querySelector('.file-column-error')).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(container.querySelector('.file-column-error')?.textContent).toBe('读取文件夹超时');
    expect(container.querySelector('.file-location-tab.unavailable')).not.toBeNull();
    await act(async () => (container.querySelector('.file-retry') as HTMLButtonElement).click());
    expect(entries()).toEqual(['new.txt']);
    await act(async () => first.resolve({ path: 'C:\\Big', files: [file('old.txt')] }));
    expect(entries()).toEqual(['new.txt']);
    expect(container.querySelector('.file-location-tab.unavailable')).toBeNull();
  });

  test('a long folder keeps only the rows in view in the page; the keyboard walks the whole list', async () => {
    api.scanDirectory.mockResolvedValue({ path: 'C:\\Big', files: Array.from({ length: 10_000 }, (_, i) => file(`f${String(i).padStart(5, '0')}.txt`)) });
    api.getLocalFileIcon.mockReturnValue(new Promise(() => {}));
    await render();
    await settle();
    const drawn = container.querySelectorAll('.file-entry').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(200);
    const panel = container.querySelector('.file-browser-embedded') as HTMLElement;
    const key = (k: string, extra: KeyboardEventInit = {}) => act(async () => panel.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...extra })));
    await act(async () => (container.querySelector('.file-entry') as HTMLElement).click());
    for (let i = 0; i < 3; i += 1) await key('ArrowDown');
    expect(container.querySelector('.file-entry.selected .file-entry-name')?.textContent).toBe('f00003.txt');
    await key('a', { ctrlKey: true });
    expect(container.querySelector('.file-batch-bar span')?.textContent).toBe('已选择 10000 项');
  });

  test('a toast stays 1,800 ms', async () => {
    vi.useFakeTimers();
    api.scanDirectory.mockResolvedValue({ path: 'C:\\Big', files: [file('a.txt')] });
    api.getLocalFileIcon.mockResolvedValue(null);
    api.copyPathToClipboard.mockResolvedValue(null);
    await render();
    await act(async () => (container.querySelector('.file-entry') as HTMLElement).click());
    const panel = container.querySelector('.file-browser-embedded') as HTMLElement;
    await act(async () => panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true })));
    expect(document.querySelector('.files-toast')?.textContent).toBe('文件已复制');
    await act(async () => vi.advanceTimersByTime(1799));
    expect(document.querySelector('.files-toast')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(document.querySelector('.files-toast')).toBeNull();
  });
});

describe('multi-selection', () => {
  const click = (el: Element, init: MouseEventInit = {}) => act(async () => el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init })));
  const inColumn = (i: number, name: string) =>
    [...container.querySelectorAll(`.file-column[data-column="${i}"] .file-entry`)].find((e) => e.querySelector('.file-entry-name')?.textContent === name)!;
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;

  async function openSub() {
    api.scanDirectory.mockImplementation(async (path: string) =>
      path === 'C:\\Big'
        ? { path, files: [file('Sub', 'C:\\Big', 'folder'), file('top.txt')] }
        : { path, files: ['a.txt', 'b.txt', 'c.txt'].map((n) => file(n, 'C:\\Big\\Sub')) },
    );
    api.getLocalFileIcon.mockResolvedValue(null);
    api.recycleFiles.mockImplementation(async (paths: string[]) => ({ succeeded: paths, failed: [] }));
    await render();
    await settle();
    await act(async () => inColumn(0, 'Sub').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await settle();
    expect(inColumn(1, 'a.txt')).toBeDefined();
    // The opened folder is the single selection of the first column.
    expect(inColumn(0, 'Sub').getAttribute('aria-selected')).toBe('true');
  }

  // Entered by the button or by Ctrl with a click in the later column: the opened folder is not picked.
  test.each([
    ['the 多选 button', async () => click(button('多选'))],
    ['Ctrl with a click', async () => {}],
  ])('entering by %s and picking two files recycles exactly those two', async (how, enter) => {
    await openSub();
    await enter();
    const ctrl = how === 'Ctrl with a click';
    await click(inColumn(1, 'a.txt'), { ctrlKey: ctrl });
    await click(inColumn(1, 'c.txt'), { ctrlKey: ctrl });
    expect(container.querySelector('.file-batch-bar span')?.textContent).toBe('已选择 2 项');
    expect(inColumn(0, 'Sub').getAttribute('aria-selected')).toBe('false');
    await click(button('删除'));
    expect(document.querySelector('.files-dialog-text')?.textContent).toBe('确认将已选择的 2 项移入 Windows 回收站吗？');
    await click(button('移入回收站'));
    await settle();
    expect(api.recycleFiles).toHaveBeenCalledTimes(1);
    expect(api.recycleFiles).toHaveBeenCalledWith(['C:\\Big\\Sub\\a.txt', 'C:\\Big\\Sub\\c.txt']);
  });

  test('a selection kept on leaving is there again on entering', async () => {
    await openSub();
    await click(button('多选'));
    await click(inColumn(1, 'a.txt'));
    await click(inColumn(1, 'b.txt'));
    await click(button('退出多选'));
    await click(button('保留选择'));
    expect(container.querySelector('.file-batch-bar')).toBeNull();
    await click(button('多选'));
    expect(container.querySelector('.file-batch-bar span')?.textContent).toBe('已选择 2 项');
    // A single click replaces a kept selection; entering again then starts from nothing.
    await click(button('退出多选'));
    await click(button('保留选择'));
    await click(inColumn(1, 'c.txt'));
    await click(button('多选'));
    expect(container.querySelector('.file-batch-bar span')?.textContent).toBe('已选择 0 项');
  });

  test('the list view dates its rows from whole seconds', async () => {
    localStorage.setItem('orvelane-file-browser-sort', JSON.stringify({ sortBy: 'name', viewMode: 'list' }));
    const seconds = Math.floor(new Date(2026, 4, 17, 9, 30).getTime() / 1000);
    api.scanDirectory.mockResolvedValue({ path: 'C:\\Big', files: [{ ...file('a.txt'), modifiedAt: seconds }, { ...file('b.txt'), modifiedAt: null }] });
    api.getLocalFileIcon.mockResolvedValue(null);
    await render();
    await settle();
    expect([...container.querySelectorAll('.file-entry-date')].map((e) => e.textContent)).toEqual(['2026/05/17', '']);
  });
});

describe('texts', () => {
  // Accessible names, role descriptions and the drag library's screen-reader texts are the page's own.
  test('nothing English reaches a screen reader in the zh interface', async () => {
    api.scanDirectory.mockResolvedValue({ path: 'C:\\Big', files: [file('a.txt')] });
    api.getLocalFileIcon.mockResolvedValue(null);
    await render();
    await settle();
    const spoken = [
      ...[...container.querySelectorAll('[aria-label], [aria-roledescription], [title]')].flatMap((e) =>
        ['aria-label', 'aria-roledescription'].map((a) => e.getAttribute(a) ?? ''),
      ),
      ...[...document.querySelectorAll('[id^="DndDescribedBy"], [id^="DndLiveRegion"]')].map((e) => e.textContent ?? ''),
    ].filter(Boolean);
    expect(spoken).toContain('可拖动');
    // Key names such as Esc are the keyboard's own.
    expect(spoken.filter((text) => /[A-Za-z]{4,}/.test(text))).toEqual([]);
  });
});
