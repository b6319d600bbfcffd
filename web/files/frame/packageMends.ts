// Passes over the XML parts of a document or a presentation before the renderers read them, for
// what the renderers cannot be told: which of two stored drawings to take, the glyphs of symbol-font
// bullets, and page numbers that only a laid-out page could know.
import { isSymbolArea, symbolFont, symbolGlyph, symbolText } from './symbolGlyphs';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';
const PIC = 'http://schemas.openxmlformats.org/drawingml/2006/picture';
const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';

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
// What is left of a paragraph of page numbers once they are gone: labels like "Page  of ", dropped too.
const LABEL_ONLY = 12;

// The renderer breaks pages only where the file says so, so a page number or count it showed would be
// the value last saved in the file on every page. No number is shown instead.
function dropPageNumbers(doc: Document): boolean {
  let changed = false;
  for (const p of all(doc, W, 'p')) {
    const results: Element[] = [];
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
      else if (node.localName === 't' && open.some((f) => f.page && f.result)) results.push(node);
    }
    for (const simple of Array.from(p.getElementsByTagNameNS(W, 'fldSimple')))
      if (PAGE_FIELD.test(wAttr(simple, 'instr') ?? '')) results.push(...all(simple, W, 't'));
    if (results.length === 0) continue;
    for (const t of results) t.textContent = '';
    const rest = all(p, W, 't').map((t) => t.textContent ?? '').join('');
    if (rest.replace(/\s+/g, '').length <= LABEL_ONLY) for (const t of all(p, W, 't')) t.textContent = '';
    changed = true;
  }
  return changed;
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
export function mendPart(name: string, xml: string): string {
  if (!mendsPart(name)) return xml;
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return xml;
  let changed: boolean;
  if (name.startsWith('word/')) {
    const pictures = preferPictures(doc);
    const symbols = mapSymbols(doc);
    changed = dropPageNumbers(doc) || pictures || symbols;
  } else changed = mapSlideBullets(doc);
  return changed ? new XMLSerializer().serializeToString(doc) : xml;
}
