// The sticky notes: their stored forms (the array, and a single note of an earlier format), the
// debounced save and which note is selected after a delete.
import { isRecord, readJson, writeJson } from '../../common/storage';
import { sharedStore } from './sharedStore';

export const STICKY_NOTE_STORAGE_KEY = 'orvelane_sticky_note_widget';
export const STICKY_NOTE_SAVE_DELAY_MS = 260;
export const UNTITLED_NOTE = '未命名便签';
export const EMPTY_NOTE_CONTENT = '暂无内容';

export interface StickyNote {
  id: string;
  title: string;
  content: string;
  updatedAt: string;
}

const moduleLoadedAt = new Date().toISOString();

export function defaultStickyNote(): StickyNote {
  return {
    id: 'default-note',
    title: '今日记录',
    content: '今天下班前：整理本周工作进度，并把明天最重要的三件事列出来。',
    updatedAt: moduleLoadedAt,
  };
}

export function normalizeStickyNote(element: unknown, fallbackId: string, now: Date = new Date()): StickyNote {
  const e = isRecord(element) ? element : {};
  return {
    id: typeof e.id === 'string' && e.id ? e.id : fallbackId,
    title: typeof e.title === 'string' && e.title.trim() ? e.title : UNTITLED_NOTE,
    content: typeof e.content === 'string' ? e.content : '',
    updatedAt: typeof e.updatedAt === 'string' && e.updatedAt ? e.updatedAt : now.toISOString(),
  };
}

export function loadStickyNotes(): StickyNote[] {
  const stored = readJson(STICKY_NOTE_STORAGE_KEY);
  if (!stored.present || !stored.ok || stored.value === null) return [defaultStickyNote()];
  if (Array.isArray(stored.value)) {
    const notes: StickyNote[] = [];
    stored.value.forEach((element, index) => {
      if (element !== null) notes.push(normalizeStickyNote(element, `note-${index + 1}`));
    });
    return notes;
  }
  return [normalizeStickyNote(stored.value, 'migrated-note')];
}

export function saveStickyNotes(notes: StickyNote[]): void {
  writeJson(STICKY_NOTE_STORAGE_KEY, notes);
}

function newNoteId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `note-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function createStickyNote(now: Date = new Date()): StickyNote {
  return { id: newNoteId(), title: UNTITLED_NOTE, content: '', updatedAt: now.toISOString() };
}

export const shownTitle = (note: StickyNote) => note.title.trim() || UNTITLED_NOTE;
// The lists show the content on one line, so they get only its first characters: a keystroke in a long
// note then draws a few hundred characters there, not the whole note.
export const CONTENT_PREVIEW_LENGTH = 200;
export function shownContent(note: StickyNote): string {
  let head = note.content.trimStart().slice(0, CONTENT_PREVIEW_LENGTH);
  // Not half a surrogate pair.
  if (/[\uD800-\uDBFF]$/.test(head)) head = head.slice(0, -1);
  return head.trimEnd() || EMPTY_NOTE_CONTENT;
}

// After the note at `index` was removed from a list that is now `remaining` long: the selected note
// becomes the one now at that place, else the new last one, else none. Deleting another note keeps it.
export function selectionAfterDelete(
  remaining: readonly StickyNote[],
  index: number,
  deletedWasSelected: boolean,
  selectedId: string | null,
): string | null {
  if (!deletedWasSelected) return selectedId;
  if (remaining.length === 0) return null;
  return remaining[Math.min(index, remaining.length - 1)].id;
}

// One copy for the page; written 260 ms after the last change (and once after it is first read).
export const stickyNoteStore = sharedStore<StickyNote[]>(STICKY_NOTE_STORAGE_KEY, {
  load: loadStickyNotes,
  save: saveStickyNotes,
  saveDelayMs: STICKY_NOTE_SAVE_DELAY_MS,
  saveAfterLoad: true,
});
