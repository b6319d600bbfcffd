import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '../../../tests/web/memoryStorage';
import { CONTENT_PREVIEW_LENGTH, EMPTY_NOTE_CONTENT, loadStickyNotes, selectionAfterDelete, shownContent, STICKY_NOTE_STORAGE_KEY, type StickyNote } from './stickyNote';

vi.stubGlobal('localStorage', memoryStorage());

afterEach(() => localStorage.clear());

const load = (stored: string | null) => {
  if (stored !== null) localStorage.setItem(STICKY_NOTE_STORAGE_KEY, stored);
  return loadStickyNotes();
};

describe('loadStickyNotes', () => {
  it.each([null, 'not json', 'null'])('gives the default note for %j', (stored) => {
    const notes = load(stored);
    expect(notes.map((n) => [n.id, n.title])).toEqual([['default-note', '今日记录']]);
  });

  it('keeps an empty array empty', () => {
    expect(load('[]')).toEqual([]);
  });

  it('normalises each element of an array and drops null ones', () => {
    const notes = load(
      JSON.stringify([
        { id: 'a', title: ' 标题 ', content: '内容', updatedAt: '2025-03-01T08:00:00.000Z' },
        null,
        { id: '', title: '   ', content: 5 },
        7,
      ]),
    );
    expect(notes.map(({ id, title, content }) => [id, title, content])).toEqual([
      ['a', ' 标题 ', '内容'],
      ['note-3', '未命名便签', ''],
      ['note-4', '未命名便签', ''],
    ]);
    expect(notes[0].updatedAt).toBe('2025-03-01T08:00:00.000Z');
    expect(Number.isNaN(Date.parse(notes[1].updatedAt))).toBe(false);
  });

  it('migrates a single stored note of the earlier format', () => {
    const notes = load(JSON.stringify({ title: '旧便签', content: '旧内容' }));
    expect(notes.map(({ id, title, content }) => [id, title, content])).toEqual([['migrated-note', '旧便签', '旧内容']]);
  });
});

describe('selectionAfterDelete', () => {
  const notes = (n: number): StickyNote[] =>
    Array.from({ length: n }, (_, i) => ({ id: `n${i + 1}`, title: '', content: '', updatedAt: '' }));
  const remove = (list: StickyNote[], index: number) => list.filter((_, i) => i !== index);

  it.each([
    ['the selected third of five selects the new third', 5, 2, true, 'n3', 'n4'],
    ['the selected last selects the new last', 5, 4, true, 'n5', 'n4'],
    ['the only note leaves none', 1, 0, true, 'n1', null],
    ['another note keeps the selection', 5, 0, false, 'n3', 'n3'],
  ])('%s', (_, count, index, wasSelected, selected, expected) => {
    const list = notes(count);
    expect(selectionAfterDelete(remove(list, index), index, wasSelected, selected)).toBe(expected);
  });
});

describe('shownContent', () => {
  const note = (content: string): StickyNote => ({ id: 'n', title: 't', content, updatedAt: '2026-01-01T00:00:00.000Z' });
  const long = '第一行 line one\n'.repeat(20_000);
  it.each([
    ['trimmed', '  明天的三件事 \n', '明天的三件事'],
    ['only blanks', ' \n\t ', EMPTY_NOTE_CONTENT],
    ['a long note: its first characters only', `\n\n${long}`, long.slice(0, CONTENT_PREVIEW_LENGTH)],
    ['a pair of surrogates at the cut: left out whole', `${'a'.repeat(CONTENT_PREVIEW_LENGTH - 1)}🙂 and more`, 'a'.repeat(CONTENT_PREVIEW_LENGTH - 1)],
  ])('%s', (_, content, shown) => {
    expect(shownContent(note(content))).toBe(shown);
  });
});
