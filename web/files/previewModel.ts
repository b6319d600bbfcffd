// The preview dialog's rules without React: which mode shows an entry, when loading waits for a
// confirmation, the size and time formats, the zoom steps and the keyboard.
import type { DesktopEntry, FileKind } from '../api/types';
import type { FailureCause } from './frameProtocol';
import type { Locale } from '../common/uiTexts';

export type PreviewMode = 'folder' | 'image' | 'video' | 'pdf' | 'word' | 'pptx' | 'spreadsheet' | 'text' | 'unsupported';
export type PreviewStatus = 'loading' | 'ready' | 'error' | 'empty';

const MODE_EXTENSIONS: Array<[PreviewMode, string[]]> = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg']],
  ['video', ['mp4', 'm4v', 'mov', 'webm', 'ogv', 'ogg', 'mkv', 'avi', 'flv']],
  ['pdf', ['pdf']],
  ['word', ['docx']],
  ['pptx', ['pptx', 'ppt']],
  ['spreadsheet', ['xlsx', 'xls']],
  ['text', ['txt', 'md', 'csv', 'log', 'json', 'xml', 'yaml', 'yml', 'toml', 'ini', 'conf', 'css', 'scss', 'less', 'js', 'jsx',
    'ts', 'tsx', 'html', 'htm', 'rs', 'py', 'java', 'c', 'cc', 'cpp', 'h', 'hpp', 'sql', 'sh', 'bat', 'ps1']],
];

// What the dialog shows: a shortcut's target when the listing knows it, otherwise the entry itself.
export interface ShownEntry {
  path: string;
  extension: string | null;
  kind: FileKind;
  size: number;
}

export function shownEntry(file: DesktopEntry): ShownEntry {
  if (file.shortcutTargetPath && file.shortcutTargetKind) {
    return {
      path: file.shortcutTargetPath,
      extension: file.shortcutTargetExtension,
      kind: file.shortcutTargetKind,
      size: file.shortcutTargetSize ?? file.size,
    };
  }
  return { path: file.path, extension: file.extension, kind: file.kind, size: file.size };
}

export function previewMode(entry: Pick<ShownEntry, 'extension' | 'kind'>): PreviewMode {
  if (entry.kind === 'folder') return 'folder';
  const ext = (entry.extension ?? '').toLowerCase();
  for (const [mode, list] of MODE_EXTENSIONS) if (list.includes(ext)) return mode;
  return 'unsupported';
}

// Above these sizes loading waits for "load anyway"; a size equal to the limit loads at once.
export const CONFIRM_LIMITS: Partial<Record<PreviewMode, number>> = {
  image: 41_943_040,
  word: 31_457_280,
  pptx: 31_457_280,
  spreadsheet: 20_971_520,
};

export function needsConfirmation(mode: PreviewMode, size: number): boolean {
  const limit = CONFIRM_LIMITS[mode];
  return limit !== undefined && size > limit;
}

// The text keys of the large-file message of a mode.
export const LARGE_KEYS: Partial<Record<PreviewMode, string>> = {
  image: 'largeImage',
  word: 'largeDocx',
  pptx: 'largePptx',
  spreadsheet: 'largeXlsx',
};

const numberLocale = (locale: Locale) => (locale === 'en' ? 'en-US' : 'zh-CN');

export function formatSize(size: number, locale: Locale): string {
  if (!(size > 0)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let unit = 0;
  let value = size;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? 0 : 1;
  return `${new Intl.NumberFormat(numberLocale(locale), { maximumFractionDigits: digits }).format(value)} ${units[unit]}`;
}

// Times above 10,000,000,000 are milliseconds, the rest seconds.
export function formatTime(modifiedAt: number, locale: Locale): string {
  const ms = modifiedAt > 10_000_000_000 ? modifiedAt : modifiedAt * 1000;
  return new Intl.DateTimeFormat(numberLocale(locale), {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  }).format(new Date(ms));
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.25;
export const zoomIn = (zoom: number) => Math.min(ZOOM_MAX, zoom + ZOOM_STEP);
export const zoomOut = (zoom: number) => Math.max(ZOOM_MIN, zoom - ZOOM_STEP);

// The presentation renderer's width: the stage less its margins, at most 960, a stage of 0 taken as 900.
export function pptxWidth(stageWidth: number): number {
  return Math.min((stageWidth === 0 ? 900 : stageWidth) - 40, 960);
}

// The native checks name a password-protected package in their refusal.
export const failureCause = (text: string): FailureCause | null => (text.includes('password-protected') ? 'locked' : null);

export type KeyAction = 'close' | 'previous' | 'next' | 'open' | null;

// `onControl`: the focus is on a button, input, text area or select inside the dialog.
export function keyAction(key: string, onControl: boolean): KeyAction {
  if (key === 'Escape') return 'close';
  if (key === ' ' || key === 'Spacebar') return onControl ? null : 'close';
  if (key === 'ArrowLeft') return 'previous';
  if (key === 'ArrowRight') return 'next';
  if (key === 'Enter') return onControl ? null : 'open';
  return null;
}

// "2 / 3", or empty when the entry is not in the list.
export function positionText(file: DesktopEntry, files: DesktopEntry[]): string {
  const index = files.findIndex((f) => f.path === file.path);
  return index < 0 ? '' : `${index + 1} / ${files.length}`;
}

export function neighbour(file: DesktopEntry, files: DesktopEntry[], step: -1 | 1): DesktopEntry | null {
  const index = files.findIndex((f) => f.path === file.path);
  if (index < 0) return null;
  return files[index + step] ?? null;
}
