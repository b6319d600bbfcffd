// Passes over the XML parts of a document or a presentation before the renderers read them, for
// what the renderers cannot be told: which of two stored drawings to take, the glyphs of symbol-font
// bullets, page numbers that only a laid-out page could know, text boxes and phonetic guides (which
// the document renderer leaves out), tabs, and the alignment of right-to-left paragraphs.
import { isSymbolArea, symbolFont, symbolGlyph, symbolText } from './symbolGlyphs';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';
const PIC = 'http://schemas.openxmlformats.org/drawingml/2006/picture';
const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
const WP = 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing';
const WPS = 'http://schemas.microsoft.com/office/word/2010/wordprocessingShape';
const V = 'urn:schemas-microsoft-com:vml';

const WORD_PART = /^word\/(document|numbering|header\d*|footer\d*|footnotes|endnotes)\.xml$/;
const SLIDE_PART = /^ppt\/(slides|slideLayouts|slideMasters)\/[^/]+\.xml$/;

export const mendsPart = (name: string) => WORD_PART.test(name) || SLIDE_PART.test(name);

const all = (root: Document | Element, ns: string, name: string) => Array.from(root.getElementsByTagNameNS(ns, name));
const child = (parent: Element, ns: string, name: string) =>
  Array.from(parent.children).find((c) => c.namespaceURI === ns && c.localName === name) ?? null;
const wAttr = (el: Element | null, name: string) => el?.getAttributeNS(W, name) ?? el?.getAttribute(`w:${name}`) ?? null;

// A picture stored twice takes the drawing, not the older fallback shape: the fallback is placed by
// absolute offsets and lands over the text around it. Shapes other than pictures keep the fallback,
// which the document renderer can draw.
function preferPictures(doc: Document): boolean {
  let changed = false;
  for (const alt of all(doc, MC, 'AlternateContent')) {
    const choice = child(alt, MC, 'Choice');
    const drawing = choice && child(choice, W, 'drawing');
    if (!choice || !drawing || drawing.getElementsByTagNameNS(PIC, 'pic').length === 0) continue;
    alt.replaceWith(...Array.from(choice.childNodes));
    changed = true;
  }
  return changed;
}

function fontOf(rPr: Element | null) {
  const fonts = rPr && child(rPr, W, 'rFonts');
  return { fonts, font: symbolFont(wAttr(fonts, 'ascii') ?? wAttr(fonts, 'hAnsi')) };
}

// List labels, symbols and runs in a symbol font get the glyphs they stand for, in the text's own font.
function mapSymbols(doc: Document): boolean {
  let changed = false;
  for (const lvl of all(doc, W, 'lvl')) {
    const text = child(lvl, W, 'lvlText');
    const value = wAttr(text, 'val');
    if (!text || !value) continue;
    const { fonts, font } = fontOf(child(lvl, W, 'rPr'));
    if (!font && !Array.from(value).some((c) => isSymbolArea(c.codePointAt(0) ?? 0))) continue;
    text.setAttributeNS(W, 'w:val', symbolText(value, font));
    if (font) fonts?.remove();
    changed = true;
  }
  for (const sym of all(doc, W, 'sym')) {
    const code = parseInt(wAttr(sym, 'char') ?? '', 16);
    if (!(code > 0)) continue;
    const t = doc.createElementNS(W, 'w:t');
    t.textContent = symbolGlyph(String.fromCodePoint(code), symbolFont(wAttr(sym, 'font'))) ?? String.fromCodePoint(code);
    sym.replaceWith(t);
    changed = true;
  }
  for (const run of all(doc, W, 'r')) {
    const { fonts, font } = fontOf(child(run, W, 'rPr'));
    if (!font) continue;
    for (const t of Array.from(run.children).filter((c) => c.namespaceURI === W && c.localName === 't'))
      t.textContent = symbolText(t.textContent ?? '', font);
    fonts?.remove();
    changed = true;
  }
  return changed;
}

const PAGE_FIELD = /^\s*(PAGE|NUMPAGES|SECTIONPAGES)\b/i;
const THIS_PAGE = /^\s*PAGE\b/i;
// Stands in the text for the number of the page it is drawn on, put in once the pages are drawn.
export const PAGE_NUMBER = '\uE000';

// The renderer breaks pages only where the file says so, so a page number or count it showed would be
// the value last saved in the file on every page. A page's own number is put in once its page is
// drawn (see numberPages); a count is not shown at all, the words around it stay.
function markPageNumbers(doc: Document): boolean {
  let changed = false;
  for (const p of all(doc, W, 'p')) {
    const results: { t: Element; page: boolean; field: object }[] = [];
    // Open complex fields: whether each is a page field and has reached its result.
    const open: { page: boolean; result: boolean; code: string }[] = [];
    for (const node of Array.from(p.getElementsByTagNameNS(W, '*'))) {
      if (node.localName === 'fldChar') {
        const type = wAttr(node, 'fldCharType');
        if (type === 'begin') open.push({ page: false, result: false, code: '' });
        else if (type === 'separate' && open.length) {
          const field = open[open.length - 1];
          field.result = true;
          field.page = PAGE_FIELD.test(field.code);
        } else if (type === 'end') open.pop();
      } else if (node.localName === 'instrText' && open.length) open[open.length - 1].code += node.textContent ?? '';
      else if (node.localName === 't') {
        const field = [...open].reverse().find((f) => f.page && f.result);
        if (field) results.push({ t: node, page: THIS_PAGE.test(field.code), field });
      }
    }
    for (const simple of Array.from(p.getElementsByTagNameNS(W, 'fldSimple'))) {
      const instr = wAttr(simple, 'instr') ?? '';
      if (PAGE_FIELD.test(instr)) results.push(...all(simple, W, 't').map((t) => ({ t, page: THIS_PAGE.test(instr), field: simple })));
    }
    // One number for a field's result however many runs it spans.
    const numbered = new Set<object>();
    for (const { t, page, field } of results) {
      t.textContent = page && !numbered.has(field) ? PAGE_NUMBER : '';
      numbered.add(field);
    }
    changed ||= results.length > 0;
  }
  return changed;
}

// Stands after an endnote's mark, with the letter of the numbering the document gives endnotes (see
// NOTE_FORMATS); the renderer counts its marks 1, 2, 3, and they are written again once drawn.
export const NOTE_MARK = '\uE001';
const NOTE_FORMATS: Record<string, string> = { lowerRoman: 'i', upperRoman: 'I', lowerLetter: 'a', upperLetter: 'A' };

function markEndnotes(doc: Document): boolean {
  const refs = all(doc, W, 'endnoteReference');
  const formats = all(doc, W, 'endnotePr').map((pr) => wAttr(child(pr, W, 'numFmt'), 'val'));
  const letter = NOTE_FORMATS[formats.at(-1) ?? ''];
  if (!refs.length || !letter) return false;
  for (const ref of refs) {
    const t = doc.createElementNS(W, 'w:t');
    t.textContent = NOTE_MARK + letter;
    ref.after(t);
  }
  return true;
}

const on = (el: Element | null) => el !== null && !['0', 'false', 'off'].includes(wAttr(el, 'val') ?? '');
const EMU_PER_TWIP = 635;

// A text box's look, from its drawing or its older shape.
interface BoxLook {
  inline: boolean;
  // Where it sits beside the text: floated to a side, or a block of its own (at an offset).
  place: 'left' | 'right' | 'center' | 'block';
  offsetTwips: number;
  widthTwips: number;
  heightTwips: number;
  fill: string | null;
  line: string | null;
  insetsTwips: [number, number, number, number];
}

const hex = (c: string | null | undefined) => {
  const m = /^#?([0-9a-f]{6})$/i.exec((c ?? '').trim());
  return m ? m[1].toUpperCase() : null;
};
const emuTwips = (v: string | null | undefined, fallback: number) => {
  const n = Number(v);
  return Number.isFinite(n) && v !== null && v !== undefined && v !== '' ? Math.round(n / EMU_PER_TWIP) : fallback;
};
const first = (root: Element, ns: string, name: string) => root.getElementsByTagNameNS(ns, name)[0] ?? null;

function drawingLook(drawing: Element): BoxLook | null {
  const frame = first(drawing, WP, 'anchor') ?? first(drawing, WP, 'inline');
  const shape = first(drawing, WPS, 'wsp');
  if (!frame || !shape) return null;
  const extent = child(frame, WP, 'extent');
  const spPr = child(shape, WPS, 'spPr');
  const colour = (parent: Element | null) => {
    if (!parent || child(parent, A, 'noFill')) return null;
    const fill = child(parent, A, 'solidFill');
    return fill ? hex(child(fill, A, 'srgbClr')?.getAttribute('val')) : null;
  };
  const body = child(shape, WPS, 'bodyPr');
  const inset = (name: string, emu: number) => emuTwips(body?.getAttribute(name), Math.round(emu / EMU_PER_TWIP));
  const positionH = child(frame, WP, 'positionH');
  const align = positionH ? child(positionH, WP, 'align')?.textContent?.trim() : null;
  const wraps = ['wrapSquare', 'wrapTight', 'wrapThrough'].some((w) => child(frame, WP, w));
  const place = align === 'center' ? 'center' : wraps && (align === 'left' || align === 'right') ? align : 'block';
  const line = spPr ? child(spPr, A, 'ln') : null;
  return {
    inline: frame.localName === 'inline',
    place,
    offsetTwips: place === 'block' && positionH ? emuTwips(child(positionH, WP, 'posOffset')?.textContent, 0) : 0,
    widthTwips: emuTwips(extent?.getAttribute('cx'), 0),
    heightTwips: emuTwips(extent?.getAttribute('cy'), 0),
    fill: colour(spPr),
    line: line ? colour(line) : null,
    insetsTwips: [inset('tIns', 45720), inset('lIns', 91440), inset('bIns', 45720), inset('rIns', 91440)],
  };
}

const POINT_TWIPS = 20;
function shapeLook(pict: Element): BoxLook {
  const shape = Array.from(pict.getElementsByTagNameNS(V, '*')).find((e) => e.getElementsByTagNameNS(V, 'textbox').length > 0) ?? null;
  const style = new Map(
    (shape?.getAttribute('style') ?? '').split(';').map((d) => {
      const [k, ...v] = d.split(':');
      return [k.trim().toLowerCase(), v.join(':').trim()] as [string, string];
    }),
  );
  const pt = (v: string | undefined) => (v && /pt$/.test(v) ? Math.round(parseFloat(v) * POINT_TWIPS) : 0);
  const align = style.get('mso-position-horizontal');
  const absolute = style.get('position') === 'absolute';
  const filled = shape?.getAttribute('filled') !== 'f';
  const stroked = shape?.getAttribute('stroked') !== 'f';
  return {
    inline: !absolute,
    place: align === 'center' ? 'center' : align === 'left' || align === 'right' ? align : 'block',
    offsetTwips: 0,
    widthTwips: pt(style.get('width')),
    heightTwips: pt(style.get('height')),
    fill: filled ? hex(shape?.getAttribute('fillcolor')) : null,
    line: stroked ? (hex(shape?.getAttribute('strokecolor')) ?? '000000') : null,
    insetsTwips: [72, 144, 72, 144],
  };
}

// The renderer draws no text box, so each becomes what it can draw: a box in the flow of its line
// becomes the box's words there, framed; a box anchored to a paragraph becomes a table of one cell
// just before it, whose style name tells the page which side it floats to.
export const TEXT_BOX_STYLE = 'orvelane-text-box';
function textBoxes(doc: Document): boolean {
  const runs = all(doc, W, 'r').filter((r) => r.getElementsByTagNameNS(W, 'txbxContent').length > 0);
  // Inner boxes first: an outer box then carries them along.
  for (const run of runs.reverse()) {
    const alt = first(run, MC, 'AlternateContent');
    const choice = alt ? child(alt, MC, 'Choice') : null;
    const drawing = first(choice ?? run, W, 'drawing');
    const look = (drawing && drawingLook(drawing)) ?? shapeLook(first(run, W, 'pict') ?? run);
    const content = first((drawing && first(drawing, W, 'txbxContent')) ? drawing : run, W, 'txbxContent');
    let paragraph = run.parentElement;
    while (paragraph && !(paragraph.namespaceURI === W && paragraph.localName === 'p')) paragraph = paragraph.parentElement;
    if (!content || !paragraph) continue;
    const w = (name: string, attrs: Record<string, string | number> = {}, ...kids: Node[]) => {
      const el = doc.createElementNS(W, `w:${name}`);
      for (const [k, v] of Object.entries(attrs)) el.setAttributeNS(W, `w:${k}`, String(v));
      el.append(...kids);
      return el;
    };
    const border = (side: string) => w(side, look.line ? { val: 'single', sz: 4, space: 0, color: look.line } : { val: 'nil' });
    if (look.inline) {
      const parts: Node[] = [];
      all(content, W, 'p').forEach((p, i) => {
        if (i > 0) parts.push(w('r', {}, w('br')));
        for (const r of Array.from(p.getElementsByTagNameNS(W, 'r'))) {
          if (r.getElementsByTagNameNS(W, 'txbxContent').length) continue;
          const rPr = child(r, W, 'rPr') ?? r.insertBefore(w('rPr'), r.firstChild);
          rPr.append(border('bdr'));
          if (look.fill) rPr.append(w('shd', { val: 'clear', color: 'auto', fill: look.fill }));
          parts.push(r);
        }
      });
      run.replaceWith(...parts);
      continue;
    }
    const [top, left, bottom, right] = look.insetsTwips;
    const cell = w(
      'tc',
      {},
      w('tcPr', {}, w('tcW', { w: look.widthTwips, type: 'dxa' }), w('tcBorders', {}, ...['top', 'left', 'bottom', 'right'].map(border)),
        ...(look.fill ? [w('shd', { val: 'clear', color: 'auto', fill: look.fill })] : []),
        w('tcMar', {}, w('top', { w: top, type: 'dxa' }), w('left', { w: left, type: 'dxa' }), w('bottom', { w: bottom, type: 'dxa' }), w('right', { w: right, type: 'dxa' }))),
      ...Array.from(content.childNodes),
    );
    // A cell ends with a paragraph.
    if (cell.lastElementChild?.localName !== 'p') cell.append(w('p'));
    const table = w(
      'tbl',
      {},
      w('tblPr', {}, w('tblStyle', { val: `${TEXT_BOX_STYLE}-${look.place}` }), w('tblW', { w: look.widthTwips, type: 'dxa' }),
        ...(look.offsetTwips ? [w('tblInd', { w: look.offsetTwips, type: 'dxa' })] : []), w('tblLayout', { type: 'fixed' })),
      w('tblGrid', {}, w('gridCol', { w: look.widthTwips })),
      w('tr', {}, w('trPr', {}, w('trHeight', { val: look.heightTwips, hRule: 'atLeast' })), cell),
    );
    paragraph.before(table);
    run.remove();
  }
  return runs.length > 0;
}

// The interval of default tab stops when the document names none: half an inch.
const DEFAULT_TAB_TWIPS = 720;

// Paragraph properties that follow a paragraph's style and the styles it is based on.
export interface WordStyles {
  bidi: Map<string, boolean>;
  jc: Map<string, string>;
  // Tab stops of the style or, when it has none, of the style it is based on.
  tabs: Map<string, TabStop[]>;
  defaultStyle: string | null;
  defaultBidi: boolean;
  // The interval of default tab stops, in twips (see defaultTabTwips).
  defaultTab: number;
}

export function wordStyles(xml: string | null, defaultTab = DEFAULT_TAB_TWIPS): WordStyles {
  const styles: WordStyles = { bidi: new Map(), jc: new Map(), tabs: new Map(), defaultStyle: null, defaultBidi: false, defaultTab };
  if (!xml) return styles;
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return styles;
  const own = new Map<string, { basedOn: string | null; bidi: boolean | null; jc: string | null; tabs: TabStop[] }>();
  for (const style of all(doc, W, 'style')) {
    if (wAttr(style, 'type') !== 'paragraph') continue;
    const id = wAttr(style, 'styleId') ?? '';
    const pPr = child(style, W, 'pPr');
    const bidi = pPr ? child(pPr, W, 'bidi') : null;
    own.set(id, { basedOn: wAttr(child(style, W, 'basedOn'), 'val'), bidi: bidi ? on(bidi) : null, jc: wAttr(pPr && child(pPr, W, 'jc'), 'val'), tabs: tabStops(pPr) });
    if (['1', 'true', 'on'].includes(wAttr(style, 'default') ?? '')) styles.defaultStyle = id;
  }
  const defaults = first(doc.documentElement, W, 'pPrDefault');
  const defaultBidi = defaults ? first(defaults, W, 'bidi') : null;
  styles.defaultBidi = defaultBidi ? on(defaultBidi) : false;
  for (const id of own.keys()) {
    let bidi: boolean | null = null;
    let jc: string | null = null;
    let tabs: TabStop[] | null = null;
    const seen = new Set<string>();
    for (let s = own.get(id); s && (bidi === null || jc === null || tabs === null); ) {
      bidi ??= s.bidi;
      jc ??= s.jc;
      if (s.tabs.length) tabs ??= s.tabs;
      const next = s.basedOn;
      if (!next || seen.has(next)) break;
      seen.add(next);
      s = own.get(next);
    }
    if (bidi !== null) styles.bidi.set(id, bidi);
    if (jc !== null) styles.jc.set(id, jc);
    if (tabs) styles.tabs.set(id, tabs);
  }
  return styles;
}

export interface TabStop {
  kind: string;
  twips: number;
  leader: string;
}

// A paragraph's tab stops in order of place, cleared ones left out.
function tabStops(pPr: Element | null): TabStop[] {
  const tabs = pPr ? child(pPr, W, 'tabs') : null;
  if (!tabs) return [];
  return Array.from(tabs.children)
    .filter((t) => t.localName === 'tab' && wAttr(t, 'val') !== 'clear')
    .map((t) => ({ kind: wAttr(t, 'val') ?? 'left', twips: Number(wAttr(t, 'pos') ?? NaN), leader: wAttr(t, 'leader') ?? 'none' }))
    .filter((t) => Number.isFinite(t.twips))
    .sort((a, b) => a.twips - b.twips);
}

// Stands for a tab as TAB_MARK, the stops of its paragraph and TAB_END: the renderer draws every tab
// as a space, so the frame sets each once the page is laid out (see layTabs). The stops are written
// `kind leader twips` (kinds l, r, c, d for decimal; leaders d, m, h, u, n), by commas, then `;` and the
// document's default interval in twips.
export const TAB_MARK = '\uE002';
export const TAB_END = '\uE003';
const LEADERS: Record<string, string> = { dot: 'd', middleDot: 'm', hyphen: 'h', underscore: 'u', heavy: 'u' };
const KINDS: Record<string, string> = { left: 'l', start: 'l', num: 'l', right: 'r', end: 'r', center: 'c', decimal: 'd' };

function markTabs(doc: Document, styles: WordStyles): boolean {
  let changed = false;
  for (const p of all(doc, W, 'p')) {
    const tabs = Array.from(p.getElementsByTagNameNS(W, 'tab')).filter((t) => t.parentElement?.localName === 'r');
    if (!tabs.length) continue;
    const pPr = child(p, W, 'pPr');
    const style = wAttr(pPr && child(pPr, W, 'pStyle'), 'val') ?? styles.defaultStyle;
    const ownStops = tabStops(pPr);
    const stops = ownStops.length ? ownStops : ((style !== null ? styles.tabs.get(style) : undefined) ?? []);
    const spec = stops
      .filter((s) => KINDS[s.kind])
      .map((s) => `${KINDS[s.kind]}${LEADERS[s.leader] ?? 'n'}${Math.round(s.twips)}`)
      .join(',');
    for (const tab of tabs) {
      const t = doc.createElementNS(W, 'w:t');
      t.textContent = `${TAB_MARK}${spec};${styles.defaultTab}${TAB_END}`;
      tab.replaceWith(t);
    }
    changed = true;
  }
  return changed;
}

// The document's interval of default tab stops, from its settings.
export function defaultTabTwips(settings: string | null): number {
  if (!settings) return DEFAULT_TAB_TWIPS;
  const doc = new DOMParser().parseFromString(settings, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return DEFAULT_TAB_TWIPS;
  const twips = Number(wAttr(first(doc.documentElement, W, 'defaultTabStop'), 'val'));
  return Number.isFinite(twips) && twips >= 20 ? Math.round(twips) : DEFAULT_TAB_TWIPS;
}

// Stands for a phonetic guide, which the renderer leaves out with its base text: RUBY_MARK, the base,
// RUBY_SEP, the reading, RUBY_SEP, the reading's size in half-points, and RUBY_END. The frame draws
// it as the base with its reading above (see setRubies).
export const RUBY_MARK = '\uE004';
export const RUBY_SEP = '\uE005';
export const RUBY_END = '\uE006';

const textOf = (el: Element | null) => (el ? all(el, W, 't').map((t) => t.textContent ?? '').join('') : '');

function markRubies(doc: Document): boolean {
  const rubies = all(doc, W, 'ruby');
  for (const ruby of rubies) {
    const base = child(ruby, W, 'rubyBase');
    const reading = textOf(child(ruby, W, 'rt'));
    const size = Number(wAttr(first(ruby, W, 'hps'), 'val'));
    // The base keeps the look of its first run.
    const baseRun = base ? first(base, W, 'r') : null;
    const rPr = baseRun ? child(baseRun, W, 'rPr') : null;
    const run = doc.createElementNS(W, 'w:r');
    if (rPr) run.append(rPr.cloneNode(true));
    const t = doc.createElementNS(W, 'w:t');
    t.setAttribute('xml:space', 'preserve');
    t.textContent = `${RUBY_MARK}${textOf(base)}${RUBY_SEP}${reading}${RUBY_SEP}${Number.isFinite(size) && size > 0 ? Math.round(size) : ''}${RUBY_END}`;
    run.append(t);
    // The guide gets a run of its own after the run it stood in, which goes when nothing else is left.
    const outer = ruby.parentElement?.localName === 'r' ? ruby.parentElement : null;
    if (!outer) {
      ruby.replaceWith(run);
      continue;
    }
    outer.after(run);
    ruby.remove();
    if (Array.from(outer.children).every((c) => c.localName === 'rPr')) outer.remove();
  }
  return rubies.length > 0;
}

// In a right-to-left paragraph the file's "left" and "right" name the start and the end of its lines;
// the renderer sets them as the page's left and right.
const MIRRORED: Record<string, string> = { left: 'right', start: 'right', right: 'left', end: 'left' };
function rightToLeft(doc: Document, styles: WordStyles): boolean {
  let changed = false;
  for (const p of all(doc, W, 'p')) {
    const pPr = child(p, W, 'pPr');
    const style = wAttr(pPr && child(pPr, W, 'pStyle'), 'val') ?? styles.defaultStyle;
    const bidiEl = pPr ? child(pPr, W, 'bidi') : null;
    const bidi = bidiEl ? on(bidiEl) : ((style !== null ? styles.bidi.get(style) : undefined) ?? styles.defaultBidi);
    if (!bidi) continue;
    const jcEl = pPr ? child(pPr, W, 'jc') : null;
    const jc = wAttr(jcEl, 'val') ?? (style !== null ? styles.jc.get(style) : undefined) ?? null;
    const mirrored = jc ? MIRRORED[jc] : undefined;
    if (!mirrored) continue;
    if (jcEl) jcEl.setAttributeNS(W, 'w:val', mirrored);
    else {
      const el = doc.createElementNS(W, 'w:jc');
      el.setAttributeNS(W, 'w:val', mirrored);
      const props = pPr ?? p.insertBefore(doc.createElementNS(W, 'w:pPr'), p.firstChild);
      props.append(el);
    }
    changed = true;
  }
  return changed;
}

// A slide's fields (its number, a date) as runs of the text the file keeps for them: the renderer
// leaves fields out. A slide number field shows the slide's place in the deck when it is known.
function slideFields(doc: Document, number: number | undefined): boolean {
  const fields = all(doc, A, 'fld');
  for (const field of fields) {
    const run = doc.createElementNS(A, 'a:r');
    run.append(...Array.from(field.childNodes));
    const text = child(run, A, 't');
    if (number !== undefined && field.getAttribute('type') === 'slidenum' && text) text.textContent = String(number);
    field.replaceWith(run);
  }
  return fields.length > 0;
}

// Bullets of slides: the renderer draws the character stored, so a symbol font's one is mapped.
function mapSlideBullets(doc: Document): boolean {
  let changed = false;
  for (const bullet of all(doc, A, 'buChar')) {
    const char = bullet.getAttribute('char');
    if (!char) continue;
    const font = bullet.parentElement ? child(bullet.parentElement, A, 'buFont') : null;
    const glyph = symbolGlyph(char, symbolFont(font?.getAttribute('typeface')));
    if (glyph === null || glyph === char) continue;
    bullet.setAttribute('char', glyph);
    font?.remove();
    changed = true;
  }
  return changed;
}

// The part's text after the passes, or the text unchanged when none applied (or it is not XML).
// `styles` are the document's paragraph styles (see wordStyles); `slideNumber` the number of the
// slide the part is.
export function mendPart(name: string, xml: string, styles: WordStyles = wordStyles(null), slideNumber?: number): string {
  if (!mendsPart(name)) return xml;
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return xml;
  let changed: boolean;
  if (name.startsWith('word/')) {
    const pictures = preferPictures(doc);
    const symbols = mapSymbols(doc);
    const numbers = markPageNumbers(doc);
    const boxes = textBoxes(doc);
    const notes = name === 'word/document.xml' && markEndnotes(doc);
    const rubies = markRubies(doc);
    const tabs = markTabs(doc, styles);
    changed = rightToLeft(doc, styles) || pictures || symbols || numbers || boxes || notes || rubies || tabs;
  } else {
    const fields = name.startsWith('ppt/slides/') && slideFields(doc, slideNumber);
    changed = mapSlideBullets(doc) || fields;
  }
  return changed ? new XMLSerializer().serializeToString(doc) : xml;
}
