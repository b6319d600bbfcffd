// The messages between the preview dialog and its sandboxed renderer frame. The frame has an opaque
// origin, so each side knows the other by its window and checks every message's shape.
export type FrameMode = 'word' | 'pptx' | 'spreadsheet';
// Files the renderers cannot draw, told apart so the dialog can say what they are.
export type FailureCause = 'locked' | 'oldFormat';

export type DialogMessage =
  | { type: 'preview-render'; mode: FrameMode; bytes: ArrayBuffer; width: number; sheet: number }
  | { type: 'preview-sheet'; sheet: number };

export type FrameMessage =
  | { type: 'preview-ready' }
  | { type: 'preview-empty' }
  | { type: 'preview-error'; text: string; cause?: FailureCause }
  | { type: 'preview-sheets'; names: string[] }
  // The shown sheet draws its first `shown` of its `total` columns.
  | { type: 'preview-columns'; shown: number; total: number }
  | { type: 'preview-key'; key: string }
  // A link the user clicked in a document, to a web or mail address.
  | { type: 'preview-link'; url: string };

// The dialog's keys, handed on by the frame while it has the focus (after a click into a document).
export const DIALOG_KEYS: readonly string[] = ['Escape', 'ArrowLeft', 'ArrowRight', 'Enter', ' ', 'Spacebar'];

const MODES: readonly string[] = ['word', 'pptx', 'spreadsheet'];
// The addresses a document's links may open, and how long one may be.
export const OUTSIDE_LINK = /^(?:https?:\/\/|mailto:)[^\s]+$/i;
const MAX_LINK = 2048;

function record(data: unknown): Record<string, unknown> | null {
  return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : null;
}

const isIndex = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

export function asDialogMessage(data: unknown): DialogMessage | null {
  const m = record(data);
  if (!m) return null;
  if (m.type === 'preview-render') {
    if (typeof m.mode !== 'string' || !MODES.includes(m.mode)) return null;
    if (!(m.bytes instanceof ArrayBuffer) || typeof m.width !== 'number' || !(m.width > 0) || !isIndex(m.sheet)) return null;
    return { type: m.type, mode: m.mode as FrameMode, bytes: m.bytes, width: m.width, sheet: m.sheet as number };
  }
  if (m.type === 'preview-sheet' && isIndex(m.sheet)) return { type: m.type, sheet: m.sheet as number };
  return null;
}

export function asFrameMessage(data: unknown): FrameMessage | null {
  const m = record(data);
  if (!m) return null;
  switch (m.type) {
    case 'preview-ready':
    case 'preview-empty':
      return { type: m.type };
    case 'preview-error':
      if (typeof m.text !== 'string') return null;
      return m.cause === 'locked' || m.cause === 'oldFormat' ? { type: m.type, text: m.text, cause: m.cause } : { type: m.type, text: m.text };
    case 'preview-key':
      return typeof m.key === 'string' && DIALOG_KEYS.includes(m.key) ? { type: m.type, key: m.key } : null;
    case 'preview-link':
      return typeof m.url === 'string' && m.url.length <= MAX_LINK && OUTSIDE_LINK.test(m.url) ? { type: m.type, url: m.url } : null;
    case 'preview-columns':
      return isIndex(m.shown) && isIndex(m.total) ? { type: m.type, shown: m.shown as number, total: m.total as number } : null;
    case 'preview-sheets':
      return Array.isArray(m.names) && m.names.every((n) => typeof n === 'string')
        ? { type: m.type, names: m.names as string[] }
        : null;
    default:
      return null;
  }
}

// The address of the frame's page inside the bundle.
export const PREVIEW_FRAME_URL = '/preview-frame.html';
