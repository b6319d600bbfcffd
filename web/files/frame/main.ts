// The preview frame: a sandboxed document of opaque origin that turns the bytes the dialog sends into
// a document, slides or a sheet. Nothing here can reach the bridge: a link in a document goes to its
// place in the document, or is handed to the dialog, which opens web and mail addresses.
import { asDialogMessage, DIALOG_KEYS, OUTSIDE_LINK, type DialogMessage, type FrameMessage } from '../frameProtocol';
import { compoundFileCause } from './compoundFile';
import { NOTE_MARK, PAGE_NUMBER, RUBY_END, RUBY_MARK, RUBY_SEP, TAB_END, TAB_MARK, TEXT_BOX_STYLE } from './packageMends';
import { openSheets, type SheetView } from './sheetView';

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

// Scripts of the frame's own (see vite.config.ts) loaded with the first file that needs them: the
// document and slide renderers, and the old-workbook reader. A sheet, the largest thing a frame may
// show, needs neither, nor the memory their code takes.
function loadScript<T>(file: string, global: string): () => Promise<T> {
  let loaded: Promise<T> | null = null;
  const own = () => (window as unknown as Record<string, T | undefined>)[global];
  return () =>
    (loaded ??= new Promise<T>((resolve, reject) => {
      // The script sets its global as it runs; one that ran already is not loaded again.
      const ran = own();
      if (ran) return resolve(ran);
      const script = document.createElement('script');
      script.src = `/preview-frame/${file}`;
      const failed = () => {
        loaded = null;
        script.remove();
        reject(new Error(`the preview's ${file} did not load`));
      };
      script.onload = () => {
        const part = own();
        if (part) resolve(part);
        else failed();
      };
      script.onerror = failed;
      document.head.append(script);
    }));
}
const rendererScript = loadScript<typeof import('./renderers')>('renderers.js', 'orvelaneRenderers');
let renderers: typeof import('./renderers') | null = null;
const loadRenderers = async () => (renderers ??= await rendererScript());
const loadOldReader = loadScript<typeof import('./oldWorkbook')>('old-workbook.js', 'orvelaneOldWorkbook');

let presentation: { destroy(): void } | null = null;
let sheets: SheetView | null = null;

function answer(message: FrameMessage): void {
  window.parent.postMessage(message, '*');
}

function clear(): void {
  presentation?.destroy();
  presentation = null;
  sheets?.destroy();
  sheets = null;
  drawing++;
  stage.replaceChildren();
  delete stage.dataset.drawn;
  for (const url of objectUrls.splice(0)) URL.revokeObjectURL(url);
}

function inertLinks(root: ParentNode): void {
  for (const a of Array.from(root.querySelectorAll('a'))) {
    a.removeAttribute('href');
    a.removeAttribute('target');
  }
}

// A document's links keep where they go in an attribute of their own, which no browser follows.
const LINK = 'data-link';
function keepLinks(root: ParentNode): void {
  for (const a of Array.from(root.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') ?? '';
    if (href) a.setAttribute(LINK, href);
  }
}

// Text boxes come from the document passes as tables of one cell, named for the side they float to.
const BOX_PLACES: Record<string, Partial<CSSStyleDeclaration>> = {
  left: { float: 'left', marginRight: '9pt', marginBottom: '4pt' },
  right: { float: 'right', marginLeft: '9pt', marginBottom: '4pt' },
  center: { marginLeft: 'auto', marginRight: 'auto', marginBottom: '6pt' },
  block: { marginBottom: '6pt' },
};
function placeTextBoxes(root: ParentNode): void {
  for (const [place, style] of Object.entries(BOX_PLACES)) {
    for (const table of Array.from(root.querySelectorAll<HTMLElement>(`table[class*="_${TEXT_BOX_STYLE}-${place}"]`))) {
      Object.assign(table.style, style);
      table.style.borderCollapse = 'collapse';
    }
  }
}

// Each drawn page's page numbers, counted from 1.
function numberPages(root: Element): void {
  const pages = root.matches('section') ? [root] : Array.from(root.querySelectorAll('section'));
  pages.forEach((page, i) => {
    const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (n.nodeValue?.includes(PAGE_NUMBER)) n.nodeValue = n.nodeValue.replaceAll(PAGE_NUMBER, String(i + 1));
  });
}

function roman(n: number): string {
  let out = '';
  for (const [v, s] of [[1000, 'm'], [900, 'cm'], [500, 'd'], [400, 'cd'], [100, 'c'], [90, 'xc'], [50, 'l'], [40, 'xl'], [10, 'x'], [9, 'ix'], [5, 'v'], [4, 'iv'], [1, 'i']] as const)
    for (; n >= v; n -= v) out += s;
  return out;
}
const letters = (n: number): string => (n > 26 ? letters(Math.floor((n - 1) / 26)) : '') + String.fromCharCode(97 + ((n - 1) % 26));
const NOTE_NUMBERS: Record<string, [(n: number) => string, string]> = {
  i: [roman, 'lower-roman'],
  I: [(n) => roman(n).toUpperCase(), 'upper-roman'],
  a: [letters, 'lower-alpha'],
  A: [(n) => letters(n).toUpperCase(), 'upper-alpha'],
};

// Endnote marks, which the renderer counts 1, 2, 3, in the document's own numbering, and the list of
// the endnotes (the last list of the last page) numbered alike.
function numberEndnotes(root: Element): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const marks: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue?.startsWith(NOTE_MARK)) marks.push(n as Text);
  let style = '';
  for (const mark of marks) {
    const numbering = NOTE_NUMBERS[mark.nodeValue!.charAt(1)];
    const sup = mark.previousSibling;
    mark.nodeValue = mark.nodeValue!.slice(2);
    if (!numbering || !(sup instanceof HTMLElement) || sup.localName !== 'sup') continue;
    const n = Number(sup.textContent);
    if (Number.isInteger(n) && n > 0) sup.textContent = numbering[0](n);
    style = numbering[1];
  }
  const pages = root.querySelectorAll('section');
  const last = pages[pages.length - 1];
  const list = last ? Array.from(last.children).filter((c) => c.localName === 'ol').at(-1) : undefined;
  if (style && list instanceof HTMLElement) list.style.listStyleType = style;
}

const RUBY = new RegExp(`${RUBY_MARK}([^${RUBY_SEP}]*)${RUBY_SEP}([^${RUBY_SEP}]*)${RUBY_SEP}(\\d*)${RUBY_END}`, 'g');

// Each text node under `root` that holds `mark`, replaced by its pieces: the texts between the marks,
// and what `make` builds of each mark's `groups` captured parts (`marks` captures that many).
function replaceMarks(root: Element, mark: string, marks: RegExp, groups: number, make: (captured: string[]) => Node): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue?.includes(mark)) texts.push(n as Text);
  for (const text of texts) {
    const parts = text.nodeValue!.split(marks);
    const nodes: Node[] = [];
    for (let i = 0; i < parts.length; i += groups + 1) {
      if (parts[i]) nodes.push(document.createTextNode(parts[i]));
      if (i + groups >= parts.length) break;
      nodes.push(make(parts.slice(i + 1, i + 1 + groups)));
    }
    text.replaceWith(...nodes);
  }
}

// Phonetic guides as the base text with its reading set small above it, at the size the file gives.
function setRubies(root: Element): void {
  replaceMarks(root, RUBY_MARK, RUBY, 3, ([base, reading, size]) => {
    const ruby = document.createElement('ruby');
    const rt = document.createElement('rt');
    rt.textContent = reading;
    if (size) rt.style.fontSize = `${Number(size) / 2}pt`;
    ruby.append(base, rt);
    return ruby;
  });
}

const TAB = new RegExp(`${TAB_MARK}([^;${TAB_END}]*);(\\d+)${TAB_END}`, 'g');
const LEADER_TEXT: Record<string, string> = { d: '.', m: '·', h: '-', u: '_' };
const TWIPS_PER_PX = 15;

interface Stop {
  kind: string;
  leader: string;
  px: number;
}
const stopsOf = (spec: string): Stop[] =>
  spec.split(',').flatMap((s) => {
    const m = /^([lrcd])([dmhun])(-?\d+)$/.exec(s);
    return m ? [{ kind: m[1], leader: m[2], px: Number(m[3]) / TWIPS_PER_PX }] : [];
  });

// The text after a tab, to the next tab or the end of its paragraph, and for a decimal stop to the
// first point in it.
function textAfter(box: Element, p: Element, next: Element | undefined, untilPoint: boolean): Range {
  const range = document.createRange();
  range.setStartAfter(box);
  if (next) range.setEndBefore(next);
  else range.setEnd(p, p.childNodes.length);
  if (!untilPoint) return range;
  const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!range.intersectsNode(n)) continue;
    const at = n.nodeValue!.indexOf('.');
    if (at >= 0) {
      range.setEnd(n, at);
      break;
    }
  }
  return range;
}

// Tabs, set once their page is laid out: each a box from where the tab starts to where its stop puts
// the text after it, filled with the stop's leader. A tab goes to the first stop of its paragraph past
// where it starts, or else to the next default stop; stops count from the page's margin, or in a
// table from the cell's.
async function layTabs(root: Element, pass: number): Promise<void> {
  interface Tab {
    box: HTMLElement;
    stops: Stop[];
    every: number;
    p: HTMLElement;
    edge: Element;
    next: Element | undefined;
  }
  const paragraphs = new Map<HTMLElement, Tab[]>();
  const made: { box: HTMLElement; stops: Stop[]; every: number }[] = [];
  replaceMarks(root, TAB_MARK, TAB, 2, ([stops, every]) => {
    const box = document.createElement('span');
    box.className = 'doc-tab';
    box.style.width = '0px';
    made.push({ box, stops: stopsOf(stops), every: Number(every) / TWIPS_PER_PX });
    return box;
  });
  for (const tab of made) {
    const p = tab.box.closest('p');
    const edge = tab.box.closest('td') ?? tab.box.closest('section');
    if (!p || !edge) continue;
    const tabs = paragraphs.get(p) ?? [];
    const last = tabs.at(-1);
    if (last) last.next = tab.box;
    tabs.push({ ...tab, p, edge, next: undefined });
    paragraphs.set(p, tabs);
  }
  // A tab's place depends on the tabs before it in its paragraph only: the first tab of every
  // paragraph is measured, then set, then the second, so the page is laid out once a round; the page
  // gets its turn between rounds.
  for (let round = 0; pass === drawing; round++) {
    if (round > 0) await nextTurn();
    const tabs = Array.from(paragraphs.values(), (list) => list[round]).filter(Boolean);
    if (!tabs.length) break;
    const set = tabs.map(({ box, stops, every, p, edge, next }) => {
      const margin = edge.getBoundingClientRect().left + (parseFloat(getComputedStyle(edge).paddingLeft) || 0);
      const start = box.getBoundingClientRect().left - margin;
      // A stop less than half a pixel ahead counts as reached.
      const stop = stops.find((s) => s.px > start + 0.5) ?? { kind: 'l', leader: 'n', px: every > 0 ? (Math.floor((start + 0.5) / every) + 1) * every : start };
      let width = stop.px - start;
      if (stop.kind !== 'l') {
        const rest = textAfter(box, p, next, stop.kind === 'd').getBoundingClientRect().width;
        width -= stop.kind === 'c' ? rest / 2 : rest;
      }
      return { stop, width };
    });
    tabs.forEach(({ box }, i) => {
      const { stop, width } = set[i];
      box.dataset.stop = stop.kind;
      box.textContent = (LEADER_TEXT[stop.leader] ?? '').repeat(400);
      box.style.width = `${Math.max(0, width)}px`;
    });
  }
}

const WORD_OPTIONS = {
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
};
// The frame may share the page's thread, so its work goes in slices of at most SLICE_MS, and the page
// gets its turn between them.
const SLICE_MS = 30;
const turn = new MessageChannel();
const turns: (() => void)[] = [];
turn.port1.onmessage = () => turns.shift()?.();
const nextTurn = () =>
  new Promise<void>((resolve) => {
    turns.push(resolve);
    turn.port2.postMessage(null);
  });
let sliceStart = 0;
async function sliceEnd(): Promise<void> {
  if (performance.now() - sliceStart < SLICE_MS) return;
  await nextTurn();
  sliceStart = performance.now();
}

// Bumped whenever the stage is cleared: a document still being put in stops.
let drawing = 0;

// Each node is cleaned before it joins the stage; an element with many children is put in empty, and
// its children one by one after it.
async function putClean(node: Node, parent: ParentNode, pass: number, shown: () => void): Promise<void> {
  if (pass !== drawing) return;
  if (node instanceof Element) {
    const split = node.childNodes.length > 16;
    const children = split ? Array.from(node.childNodes) : [];
    if (split) node.replaceChildren();
    try {
      renderers!.sanitize(node);
    } catch {
      // An element not allowed at all is left out with what it holds.
      return;
    }
    if (node.localName === 'a') node.removeAttribute('href');
    inertLinks(node);
    parent.append(node);
    if (!split && node.localName !== 'style') shown();
    await sliceEnd();
    for (const child of children) await putClean(child, node, pass, shown);
  } else if (node.nodeType === Node.TEXT_NODE) parent.append(node);
}

async function renderWord(bytes: ArrayBuffer, firstDrawn: () => void): Promise<void> {
  const pass = drawing;
  const { parseAsync, renderDocument } = await loadRenderers();
  sliceStart = performance.now();
  const doc = await parseAsync(bytes, WORD_OPTIONS);
  await nextTurn();
  const nodes = await renderDocument(doc, WORD_OPTIONS);
  for (const node of nodes) {
    if (!(node instanceof Element)) continue;
    keepLinks(node);
    placeTextBoxes(node);
    numberPages(node);
    numberEndnotes(node);
    setRubies(node);
  }
  await nextTurn();
  sliceStart = performance.now();
  let told = false;
  const shown = () => {
    if (told) return;
    told = true;
    firstDrawn();
  };
  for (const node of nodes) await putClean(node, stage, pass, shown);
  if (pass !== drawing) return;
  await layTabs(stage, pass);
  if (pass !== drawing) return;
  stage.dataset.drawn = 'done';
}

async function renderSlides(bytes: ArrayBuffer, width: number): Promise<void> {
  const { initPresentation, lastSlideFacts } = await loadRenderers();
  const previewer = initPresentation(stage, { width, height: Math.round((width * 9) / 16), mode: 'list' });
  presentation = previewer;
  await previewer.preview(bytes);
  inertLinks(stage);
  markSlides(lastSlideFacts());
}

// A hidden slide is drawn dimmed under a mark with its number struck through, as a sorter shows it;
// a slide's speaker notes follow it.
function markSlides(facts: { hidden: boolean; notes: string[] }[]): void {
  const slides = Array.from(stage.querySelectorAll<HTMLElement>('.pptx-preview-slide-wrapper'));
  if (slides.length !== facts.length) return;
  slides.forEach((slide, i) => {
    const { hidden, notes } = facts[i];
    if (hidden) {
      slide.classList.add('is-hidden-slide');
      slide.dataset.hidden = 'true';
      const mark = document.createElement('div');
      mark.className = 'slide-hidden-mark';
      mark.textContent = String(i + 1);
      slide.append(mark);
    }
    if (notes.length) {
      const box = document.createElement('div');
      box.className = 'slide-notes';
      box.style.width = slide.style.width;
      for (const line of notes) {
        const p = document.createElement('p');
        p.textContent = line;
        box.append(p);
      }
      slide.after(box);
    }
  });
}

// Resolves once the first rows are drawn; a failure after that is told to the dialog at once.
function renderSheets(bytes: ArrayBuffer, sheet: number): Promise<void> {
  return new Promise((resolve, reject) => {
    let drawn = false;
    sheets = openSheets(stage, bytes, sheet, {
      names: (names) => answer({ type: 'preview-sheets', names }),
      columns: (shown, total) => answer({ type: 'preview-columns', shown, total }),
      ready: () => {
        drawn = true;
        resolve();
      },
      failed: (text) => {
        if (!drawn) reject(new Error(text));
        else {
          clear();
          answer({ type: 'preview-error', text });
        }
      },
    });
  });
}

async function render(message: Extract<DialogMessage, { type: 'preview-render' }>): Promise<void> {
  clear();
  if (message.bytes.byteLength === 0) {
    answer({ type: 'preview-empty' });
    return;
  }
  let bytes = message.bytes;
  const cause = compoundFileCause(new Uint8Array(bytes));
  // An old workbook is read into a package the sheet reader takes; other old files are not shown.
  if (cause === 'oldFormat' && message.mode === 'spreadsheet') {
    const { packageOfOld } = await loadOldReader();
    const read = packageOfOld(bytes);
    if ('error' in read) throw new Error(read.error);
    bytes = read;
  } else if (cause) {
    answer({ type: 'preview-error', text: cause, cause });
    return;
  }
  if (message.mode === 'word') await renderWord(bytes, () => answer({ type: 'preview-ready' }));
  else if (message.mode === 'pptx') await renderSlides(bytes, message.width);
  else await renderSheets(bytes, message.sheet);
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
    sheets?.show(message.sheet);
    return;
  }
  render(message).catch((e: unknown) => {
    clear();
    answer({ type: 'preview-error', text: e instanceof Error ? e.message : String(e) });
  });
});

// Keys pressed in here would not reach the dialog's window: the dialog's own are handed on to it.
document.addEventListener('keydown', (event) => {
  if (!DIALOG_KEYS.includes(event.key) || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  answer({ type: 'preview-key', key: event.key });
}, true);

// A link to a place in the document goes there; one to a web or mail address goes to the dialog, on a
// click of the user's own. Nothing is followed by the browser.
document.addEventListener('click', (event) => {
  const a = (event.target as Element | null)?.closest?.('a');
  if (!a) return;
  event.preventDefault();
  const link = a.getAttribute(LINK) ?? '';
  if (!event.isTrusted || !link) return;
  if (link.startsWith('#')) {
    const id = decodeURIComponent(link.slice(1));
    const target = id ? Array.from(stage.querySelectorAll('[id]')).find((e) => e.id === id) : undefined;
    target?.scrollIntoView({ block: 'start' });
  } else if (OUTSIDE_LINK.test(link)) answer({ type: 'preview-link', url: link });
}, true);
