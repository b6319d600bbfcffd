// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopEntry } from '../api/types';
import { I18nProvider } from '../common/i18n';
import FilePreview from './FilePreview';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const api = vi.hoisted(() => ({
  readTextPreview: vi.fn(),
  loadDocxPreview: vi.fn(),
  loadPptxPreview: vi.fn(),
  loadXlsxPreview: vi.fn(),
  openUrl: vi.fn(),
}));
vi.mock('../api', async (original) => ({ ...(await original<typeof import('../api')>()), ...api }));

const entry = (name: string, over: Partial<DesktopEntry> = {}): DesktopEntry => {
  const dot = name.lastIndexOf('.');
  return {
    name,
    path: `C:\\Data\\${name}`,
    extension: dot > 0 ? name.slice(dot + 1) : null,
    kind: 'document',
    shortcutTargetKind: null,
    shortcutTargetExtension: null,
    shortcutTargetPath: null,
    shortcutTargetSize: null,
    size: 10,
    modifiedAt: 1_709_208_000,
    icon: null,
    ...over,
  };
};

let container: HTMLDivElement;
let root: Root;
const calls = { open: [] as string[], close: 0, select: [] as string[] };

function show(file: DesktopEntry, files: DesktopEntry[] = [file]) {
  act(() =>
    root.render(
      <I18nProvider locale="en" setLocale={() => {}}>
        <FilePreview
          file={file}
          files={files}
          scale={0.5}
          openPath={(p) => calls.open.push(p)}
          onClose={() => (calls.close += 1)}
          onSelect={(f) => calls.select.push(f.name)}
        />
      </I18nProvider>,
    ),
  );
}
const stage = () => document.querySelector('.file-preview-stage') as HTMLElement;
const key = (k: string, target: EventTarget = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
  });
const settle = () => act(async () => {});

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  calls.open = [];
  calls.close = 0;
  calls.select = [];
  for (const f of Object.values(api)) f.mockReset();
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe('FilePreview', () => {
  it('shows text with its encoding and the truncated note, and starts afresh on another entry', async () => {
    let failFirst: (e: unknown) => void = () => {};
    api.readTextPreview
      .mockImplementationOnce(() => new Promise((_, reject) => (failFirst = reject)))
      .mockResolvedValueOnce({ content: 'hello', truncated: true, encoding: 'GBK' });
    const a = entry('a.txt');
    const b = entry('b.log');
    show(a, [a, b]);
    expect(stage().className).toBe('file-preview-stage is-text');
    expect(stage().textContent).toContain('Loading preview');
    show(b, [a, b]);
    await settle();
    failFirst('late failure');  // for the former entry: ignored
    await settle();
    expect(stage().dataset.status).toBe('ready');
    expect(stage().querySelector('pre')?.textContent).toBe('hello');
    expect(stage().textContent).toContain('GBK');
    expect(stage().textContent).toContain('Showing the first 512 KB');
    expect(document.querySelector('.file-preview-footer')?.textContent).toBe('2 / 2LOG');
    expect(document.querySelector('.file-preview-meta')?.textContent).toMatch(/^10 B · 02\/29\/2024/);
    expect(document.body.style.overflow).toBe('hidden');
  });

  it('keys: the last of three goes nowhere, Enter opens the listed shortcut, Space on a button stays', () => {
    api.readTextPreview.mockReturnValue(new Promise(() => {}));
    const list = [entry('1.txt'), entry('2.txt'), entry('3.lnk', { kind: 'shortcut', shortcutTargetPath: 'C:\\x\\t.txt', shortcutTargetKind: 'document', shortcutTargetExtension: 'txt' })];
    show(list[2], list);
    expect(document.querySelector('.file-preview-footer')?.textContent).toBe('3 / 3TXT');
    expect(api.readTextPreview).toHaveBeenCalledWith('C:\\x\\t.txt');
    key('ArrowRight');
    expect(calls.select).toEqual([]);
    key('ArrowLeft');
    expect(calls.select).toEqual(['2.txt']);
    key(' ', document.querySelector('.file-preview-open')!);
    expect(calls.close).toBe(0);
    key('Enter');
    expect([calls.close, calls.open]).toEqual([1, ['C:\\Data\\3.lnk']]);
    key('Escape');
    expect(calls.close).toBe(2);
    act(() => document.querySelector('.file-preview-dialog')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(calls.close).toBe(2);
    act(() => document.querySelector('.file-preview-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(calls.close).toBe(3);
  });

  it('large files wait for confirmation; an image zooms between its bounds', async () => {
    show(entry('photo.jpg', { kind: 'image', size: 45 * 1024 * 1024 }));
    expect(stage().textContent).toContain('This is a large image');
    act(() => (stage().querySelector('.file-preview-action') as HTMLButtonElement).click());
    const img = stage().querySelector('img')!;
    expect(img.getAttribute('src')).toBe('/__localfile/C%3A%5CData%5Cphoto.jpg');
    act(() => img.dispatchEvent(new Event('load')));
    const value = () => stage().querySelector('.file-preview-zoom-value')!.textContent;
    const [out, , inn] = Array.from(stage().querySelectorAll('.file-preview-zoom button')) as HTMLButtonElement[];
    expect(value()).toBe('100%');
    for (let i = 0; i < 10; i++) act(() => inn.click());
    expect([value(), inn.disabled]).toEqual(['300%', true]);
    for (let i = 0; i < 12; i++) act(() => out.click());
    expect([value(), out.disabled]).toEqual(['50%', true]);
  });

  it('empty presentations and sheets never reach native code; an empty document says so', async () => {
    show(entry('deck.pptx', { size: 0 }));
    await settle();
    expect(stage().textContent).toContain('File is empty (0 bytes)');
    show(entry('book.xlsx', { size: 0 }));
    await settle();
    expect(stage().textContent).toContain('File is empty (0 bytes)');
    expect(api.loadPptxPreview).not.toHaveBeenCalled();
    expect(api.loadXlsxPreview).not.toHaveBeenCalled();
    api.loadDocxPreview.mockRejectedValueOnce('file is empty').mockRejectedValueOnce('Office archive structure is invalid');
    show(entry('empty.docx'));
    await settle();
    expect(stage().dataset.status).toBe('empty');
    show(entry('broken.docx'));
    await settle();
    expect(stage().textContent).toContain('Preview failed to load');
    expect(stage().querySelector('.file-preview-action')?.textContent).toBe('Open file');
  });

  it('a password-protected document, and files the frame names, say what they are with "Open file"', async () => {
    api.loadDocxPreview.mockRejectedValueOnce('Office file is password-protected');
    show(entry('locked.docx'));
    await settle();
    expect(stage().querySelector('.file-preview-message-title')?.textContent).toBe('This file is password-protected');
    expect(stage().querySelector('.file-preview-action')?.textContent).toBe('Open file');

    api.loadXlsxPreview.mockResolvedValue(new ArrayBuffer(8));
    for (const [name, cause, title] of [
      ['book.xls', 'oldFormat', 'This is an Office file in an old binary format'],
      ['renamed.xls', 'locked', 'This file is password-protected'],
      ['cut.xlsx', undefined, 'Preview failed to load'],
    ]) {
      show(entry(name!));
      await settle();
      const frame = stage().querySelector('iframe') as HTMLIFrameElement;
      act(() => window.dispatchEvent(new MessageEvent('message', { data: { type: 'preview-error', text: 'x', cause }, source: frame.contentWindow })));
      expect(stage().querySelector('.file-preview-message-title')?.textContent, name).toBe(title);
      expect(stage().querySelector('.file-preview-action')?.textContent, name).toBe('Open file');
    }
  });

  it('hands the bytes to its frame and listens to that frame only', async () => {
    const bytes = new ArrayBuffer(8);
    api.loadXlsxPreview.mockResolvedValue(bytes);
    show(entry('book.xlsx'));
    await settle();
    const frame = stage().querySelector('iframe') as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('src')).toBe('/preview-frame.html');
    const post = vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation(() => {});
    act(() => frame.dispatchEvent(new Event('load')));
    expect(post).toHaveBeenCalledWith({ type: 'preview-render', mode: 'spreadsheet', bytes, width: 860, sheet: 0 }, '*', [bytes]);

    const from = (source: Window | null, data: unknown) =>
      act(() => window.dispatchEvent(new MessageEvent('message', { data, source })));
    from(window, { type: 'preview-ready' });
    from(frame.contentWindow, { type: 'preview-error' });
    expect(stage().dataset.status).toBe('loading');
    from(frame.contentWindow, { type: 'preview-sheets', names: ['One', 'Two'] });
    from(frame.contentWindow, { type: 'preview-ready' });
    expect(stage().dataset.status).toBe('ready');
    const tabs = Array.from(stage().querySelectorAll('[role="tab"]')) as HTMLButtonElement[];
    expect(tabs.map((t) => t.textContent)).toEqual(['One', 'Two']);
    act(() => tabs[1].click());
    expect(post).toHaveBeenLastCalledWith({ type: 'preview-sheet', sheet: 1 }, '*');
    expect(tabs[1].getAttribute('aria-selected')).toBe('true');
    // Links clicked in the document: web and mail addresses open, and only those, from its frame only.
    api.openUrl.mockResolvedValue(null);
    from(frame.contentWindow, { type: 'preview-link', url: 'https://example.com/reports/2023' });
    from(frame.contentWindow, { type: 'preview-link', url: 'file:///C:/Windows/system32/calc.exe' });
    from(window, { type: 'preview-link', url: 'https://example.com/elsewhere' });
    expect(api.openUrl.mock.calls).toEqual([['https://example.com/reports/2023']]);
    from(frame.contentWindow, { type: 'preview-error', text: 'boom' });
    expect(stage().textContent).toContain('Preview failed to load');
  });
});
