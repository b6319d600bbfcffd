import { describe, expect, it } from 'vitest';
import type { DesktopEntry } from '../api/types';
import { asDialogMessage, asFrameMessage } from './frameProtocol';
import {
  formatSize,
  formatTime,
  keyAction,
  needsConfirmation,
  neighbour,
  positionText,
  pptxWidth,
  previewMode,
  shownEntry,
  zoomIn,
  zoomOut,
} from './previewModel';

const entry = (over: Partial<DesktopEntry>): DesktopEntry => ({
  name: 'a',
  path: 'C:\\a',
  extension: null,
  kind: 'other',
  shortcutTargetKind: null,
  shortcutTargetExtension: null,
  shortcutTargetPath: null,
  shortcutTargetSize: null,
  size: 0,
  modifiedAt: null,
  icon: null,
  ...over,
});

describe('modes', () => {
  it.each([
    ['PNG', 'image'], ['svg', 'image'], ['ogg', 'video'], ['MKV', 'video'], ['pdf', 'pdf'], ['docx', 'word'],
    ['doc', 'unsupported'], ['ppt', 'pptx'], ['pptx', 'pptx'], ['xls', 'spreadsheet'], ['xlsx', 'spreadsheet'],
    ['ps1', 'text'], ['Md', 'text'], ['htm', 'text'], ['zip', 'unsupported'], [null, 'unsupported'],
  ])('%s is %s', (extension, mode) => {
    expect(previewMode({ extension, kind: 'document' })).toBe(mode);
  });
  it('a folder is a folder whatever its name says', () => {
    expect(previewMode({ extension: 'png', kind: 'folder' })).toBe('folder');
  });
  it('a shortcut with a known target shows the target, its size falling back to the shortcut', () => {
    const lnk = entry({ kind: 'shortcut', extension: 'lnk', path: 'C:\\d\\r.lnk', size: 900, shortcutTargetPath: 'C:\\x\\r.pdf', shortcutTargetKind: 'document', shortcutTargetExtension: 'pdf' });
    expect(shownEntry(lnk)).toEqual({ path: 'C:\\x\\r.pdf', extension: 'pdf', kind: 'document', size: 900 });
    expect(shownEntry({ ...lnk, shortcutTargetSize: 5 }).size).toBe(5);
    expect(shownEntry({ ...lnk, shortcutTargetKind: null }).path).toBe('C:\\d\\r.lnk');
  });
});

describe('confirmation limits', () => {
  it.each([
    ['image', 41_943_040], ['word', 31_457_280], ['pptx', 31_457_280], ['spreadsheet', 20_971_520],
  ] as const)('%s loads at once at %i bytes and waits one byte later', (mode, limit) => {
    expect(needsConfirmation(mode, limit)).toBe(false);
    expect(needsConfirmation(mode, limit + 1)).toBe(true);
  });
  it('other modes never wait', () => {
    expect(needsConfirmation('text', 1e12)).toBe(false);
    expect(needsConfirmation('video', 1e12)).toBe(false);
  });
});

describe('formats', () => {
  it.each([
    [0, '0 B'], [-5, '0 B'], [Number.NaN, '0 B'], [1023, '1,023 B'], [1024, '1 KB'], [1536, '1.5 KB'],
    [45 * 1024 * 1024, '45 MB'], [1024 ** 4 * 2048, '2,048 TB'],
  ])('%d bytes is %s', (size, text) => {
    expect(formatSize(size, 'en')).toBe(text);
  });
  it('times in seconds and in milliseconds read the same', () => {
    const s = Date.UTC(2024, 1, 29, 12, 5) / 1000;
    expect(formatTime(s, 'en')).toBe(formatTime(s * 1000, 'en'));
    expect(formatTime(s, 'zh')).toMatch(/^2024\/02\/29 \d\d:05$/);
    expect(formatTime(s, 'en')).toMatch(/^02\/29\/2024, \d\d:05 (AM|PM)$/);
  });
});

describe('zoom, width and keys', () => {
  it('zooms from 50 % to 300 % in steps of 25 %', () => {
    const seen = [1];
    for (let z = 1; z < 3; ) seen.push((z = zoomIn(z)));
    expect(seen).toEqual([1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75, 3]);
    expect(zoomIn(3)).toBe(3);
    expect(zoomOut(zoomOut(zoomOut(1)))).toBe(0.5);
  });
  it('the presentation width', () => {
    expect([pptxWidth(0), pptxWidth(500), pptxWidth(1000), pptxWidth(2000)]).toEqual([860, 460, 960, 960]);
  });
  it.each([
    ['Escape', true, 'close'], [' ', false, 'close'], [' ', true, null], ['Enter', false, 'open'], ['Enter', true, null],
    ['ArrowLeft', true, 'previous'], ['ArrowRight', false, 'next'], ['a', false, null],
  ] as const)('%j on a control: %s gives %s', (key, onControl, action) => {
    expect(keyAction(key, onControl)).toBe(action);
  });
  it('positions and neighbours', () => {
    const list = [entry({ path: '1' }), entry({ path: '2' }), entry({ path: '3' })];
    expect(positionText(list[2], list)).toBe('3 / 3');
    expect(neighbour(list[2], list, 1)).toBeNull();
    expect(neighbour(list[0], list, -1)).toBeNull();
    expect(neighbour(list[1], list, 1)?.path).toBe('3');
    expect(positionText(entry({ path: 'elsewhere' }), list)).toBe('');
  });
});

describe('frame messages', () => {
  const bytes = new ArrayBuffer(4);
  it('accepts only the shapes of the protocol', () => {
    expect(asDialogMessage({ type: 'preview-render', mode: 'word', bytes, width: 860, sheet: 0 })).not.toBeNull();
    expect(asDialogMessage({ type: 'preview-sheet', sheet: 2 })).toEqual({ type: 'preview-sheet', sheet: 2 });
    for (const bad of [
      null, 'preview-render', [], { type: 'preview-render', mode: 'text', bytes, width: 860, sheet: 0 },
      { type: 'preview-render', mode: 'word', bytes: [1, 2], width: 860, sheet: 0 },
      { type: 'preview-render', mode: 'word', bytes, width: 0, sheet: 0 },
      { type: 'preview-sheet', sheet: -1 }, { type: 'preview-sheet', sheet: 1.5 }, { type: 'invoke', cmd: 'open_path' },
    ]) expect(asDialogMessage(bad)).toBeNull();
    expect(asFrameMessage({ type: 'preview-error', text: 'x' })).toEqual({ type: 'preview-error', text: 'x' });
    expect(asFrameMessage({ type: 'preview-sheets', names: ['a', 'b'] })).toEqual({ type: 'preview-sheets', names: ['a', 'b'] });
    expect(asFrameMessage({ type: 'preview-ready', extra: '<img>' })).toEqual({ type: 'preview-ready' });
    expect(asFrameMessage({ type: 'preview-error', text: 'x', cause: 'locked' })).toEqual({ type: 'preview-error', text: 'x', cause: 'locked' });
    expect(asFrameMessage({ type: 'preview-error', text: 'x', cause: 'open_path' })).toEqual({ type: 'preview-error', text: 'x' });
    expect(asFrameMessage({ type: 'preview-key', key: 'Escape' })).toEqual({ type: 'preview-key', key: 'Escape' });
    for (const url of ['https://example.com/reports/2023', 'HTTP://example.com', 'mailto:office@example.com'])
      expect(asFrameMessage({ type: 'preview-link', url })).toEqual({ type: 'preview-link', url });
    for (const bad of [{ type: 'preview-error' }, { type: 'preview-sheets', names: [1] }, { type: 'open', path: 'C:\\' }, 7,
      { type: 'preview-key', key: 'F5' }, { type: 'preview-key', key: 27 },
      ...['javascript:alert(1)', 'file:///C:/Windows/system32/calc.exe', 'C:\\Data\\a.exe', '#appendix', 'https://a b', `https://${'a'.repeat(2048)}`, 7]
        .map((url) => ({ type: 'preview-link', url }))])
      expect(asFrameMessage(bad)).toBeNull();
  });
});
