// The preview frame: a sandboxed document of opaque origin that turns the bytes the dialog sends into
// a document, slides or a sheet. Nothing here can reach the bridge, and rendered links do nothing.
import { renderAsync } from 'docx-preview';
import DOMPurify from 'dompurify';
import { init as initPresentation } from 'pptx-preview';
import readXlsxFile from 'read-excel-file/browser';
import { asDialogMessage, type DialogMessage, type FrameMessage } from '../frameProtocol';
import { cellText } from './cells';

const stage = document.getElementById('stage') as HTMLElement;
const ownOrigin = new URL(location.href).origin;

// Object URLs the renderers make, revoked whenever the content is cleared.
const objectUrls: string[] = [];
const createObjectURL = URL.createObjectURL.bind(URL);
URL.createObjectURL = (obj: Blob | MediaSource) => {
  const url = createObjectURL(obj);
  objectUrls.push(url);
  return url;
};

let presentation: { destroy(): void } | null = null;
let sheets: Array<{ sheet: string; data: unknown[][] }> = [];

function answer(message: FrameMessage): void {
  window.parent.postMessage(message, '*');
}

function clear(): void {
  presentation?.destroy();
  presentation = null;
  stage.replaceChildren();
  for (const url of objectUrls.splice(0)) URL.revokeObjectURL(url);
}

function inertLinks(root: ParentNode): void {
  for (const a of Array.from(root.querySelectorAll('a'))) {
    a.removeAttribute('href');
    a.removeAttribute('target');
  }
}

async function renderWord(bytes: ArrayBuffer): Promise<void> {
  const detached = document.createElement('div');
  await renderAsync(bytes, detached, detached, {
    className: 'docx-preview-document',
    inWrapper: true,
    breakPages: true,
    renderHeaders: true,
    renderFooters: true,
    renderFootnotes: true,
    renderEndnotes: true,
    renderChanges: false,
    renderComments: false,
    renderAltChunks: false,
    ignoreFonts: false,
    useBase64URL: false,
  });
  const clean = DOMPurify.sanitize(detached, {
    RETURN_DOM_FRAGMENT: true,
    FORCE_BODY: true,
    ADD_TAGS: ['style'],
    ALLOWED_URI_REGEXP: /^(?:blob:|data:image\/)/i,
  });
  if (!clean) throw new Error('the document could not be cleaned');
  inertLinks(clean);
  stage.replaceChildren(clean);
}

async function renderSlides(bytes: ArrayBuffer, width: number): Promise<void> {
  const previewer = initPresentation(stage, { width, height: Math.round((width * 9) / 16), mode: 'list' });
  presentation = previewer;
  await previewer.preview(bytes);
  inertLinks(stage);
}

function showSheet(index: number): void {
  const sheet = sheets[index] ?? sheets[0];
  const table = document.createElement('table');
  table.className = 'sheet-table';
  for (const row of sheet?.data ?? []) {
    const tr = table.insertRow();
    for (const cell of row) tr.insertCell().textContent = cellText(cell);
  }
  stage.replaceChildren(table);
}

async function render(message: Extract<DialogMessage, { type: 'preview-render' }>): Promise<void> {
  clear();
  if (message.bytes.byteLength === 0) {
    answer({ type: 'preview-empty' });
    return;
  }
  if (message.mode === 'word') await renderWord(message.bytes);
  else if (message.mode === 'pptx') await renderSlides(message.bytes, message.width);
  else {
    sheets = (await readXlsxFile(message.bytes)) as typeof sheets;
    answer({ type: 'preview-sheets', names: sheets.map((s) => s.sheet) });
    showSheet(message.sheet);
  }
  answer({ type: 'preview-ready' });
}

// A renderer can fail in a callback of its own, outside the promise awaited above (a presentation
// whose master has no default text style does). Such a failure is caught here: with nothing drawn the
// dialog shows the failure; with the content drawn it stands, and the dialog is told it is ready.
function rendererFailed(error: unknown, event: Event): void {
  event.preventDefault();
  // The presentation renderer puts its own frame in the stage before any slide.
  const drawn = presentation ? stage.querySelector('.pptx-preview-slide-wrapper') !== null : stage.childElementCount > 0;
  if (!drawn) {
    clear();
    answer({ type: 'preview-error', text: error instanceof Error ? error.message : String(error ?? '') });
  } else answer({ type: 'preview-ready' });
}
window.addEventListener('error', (event) => rendererFailed(event.error ?? event.message, event));
window.addEventListener('unhandledrejection', (event) => rendererFailed(event.reason, event));

window.addEventListener('message', (event) => {
  if (event.source !== window.parent || event.origin !== ownOrigin) return;
  const message = asDialogMessage(event.data);
  if (!message) return;
  if (message.type === 'preview-sheet') {
    showSheet(message.sheet);
    return;
  }
  render(message).catch((e: unknown) => {
    clear();
    answer({ type: 'preview-error', text: e instanceof Error ? e.message : String(e) });
  });
});

// Links that slipped through still go nowhere.
document.addEventListener('click', (event) => {
  if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
}, true);
