// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DesktopEntry } from '../api';
import { I18nProvider } from '../dock/i18n';
import type { FileBrowserProps } from '../shell/surfaceSlots';
import { applyUpdate } from '../shell/settingsSaves';
import { FileBrowser } from './FileBrowser';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const api = vi.hoisted(() => ({}) as Record<string, ReturnType<typeof vi.fn>>);
vi.mock('../api', async (original) => {
  const real = await original<typeof import('../api')>();
  for (const name of ['scanDirectory', 'getLocalFileIcon', 'setFileBrowserWatchPaths', 'copyPathToClipboard', 'onEvent']) api[name] = vi.fn();
  return { ...real, ...api };
});

const file = (name: string, folder = 'C:\\Big'): DesktopEntry => ({
  name,
  path: `${folder}\\${name}`,
  extension: 'txt',
  kind: 'document',
  shortcutTargetKind: null,
  shortcutTargetExtension: null,
  shortcutTargetPath: null,
  shortcutTargetSize: null,
  size: 1,
  modifiedAt: 0,
  icon: null,
});
const deferred = <T,>() => {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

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
    setSettings: async (update) => applyUpdate(settings, update),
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
