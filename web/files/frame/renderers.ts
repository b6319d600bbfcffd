// The document and slide renderers and the cleaner of what they make, set up as the frame uses them;
// loaded by the frame with the first document or slides it shows.
import { parseAsync, renderDocument } from 'docx-preview';
import DOMPurify from 'dompurify';
import JSZip from 'jszip';
import { init as initPresentation } from 'pptx-preview';
import { defaultTabTwips, mendPart, mendsPart, wordStyles } from './packageMends';

export { initPresentation, parseAsync, renderDocument };

// What the slide renderer does not show of a deck's slides, in their order: whether each is hidden,
// and its speaker notes' paragraphs. Read as the last package opened.
export interface SlideFacts {
  part: string;
  // Its number, as a slide number field shows it: hidden slides are counted too.
  number: number;
  hidden: boolean;
  notes: string[];
}
let slideFacts: SlideFacts[] = [];
export const lastSlideFacts = () => slideFacts;

const P = 'http://schemas.openxmlformats.org/presentationml/2006/main';
const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NOT_NOTES = new Set(['sldImg', 'hdr', 'ftr', 'dt', 'sldNum']);

async function partXml(zip: JSZip, name: string): Promise<Document | null> {
  const text = await zip.files[name]?.async('string');
  if (!text) return null;
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length ? null : doc;
}

// The targets of a part's relationships, by id, as part names.
async function targets(zip: JSZip, of: string): Promise<Map<string, { type: string; name: string }>> {
  const slash = of.lastIndexOf('/');
  const rels = await partXml(zip, `${of.slice(0, slash + 1)}_rels/${of.slice(slash + 1)}.rels`);
  const out = new Map<string, { type: string; name: string }>();
  for (const rel of Array.from(rels?.getElementsByTagName('Relationship') ?? [])) {
    const target = rel.getAttribute('Target') ?? '';
    const parts = (target.startsWith('/') ? target.slice(1) : of.slice(0, slash + 1) + target).split('/');
    const name: string[] = [];
    for (const p of parts) if (p === '..') name.pop(); else if (p && p !== '.') name.push(p);
    out.set(rel.getAttribute('Id') ?? '', { type: rel.getAttribute('Type') ?? '', name: name.join('/') });
  }
  return out;
}

async function readSlideFacts(zip: JSZip): Promise<SlideFacts[]> {
  const main = 'ppt/presentation.xml';
  const deck = await partXml(zip, main);
  if (!deck) return [];
  const rels = await targets(zip, main);
  const facts: SlideFacts[] = [];
  const firstNumber = Number(deck.documentElement.getAttribute('firstSlideNum') ?? 1);
  for (const [i, id] of Array.from(deck.getElementsByTagNameNS(P, 'sldId')).entries()) {
    const slide = rels.get(id.getAttributeNS(REL, 'id') ?? id.getAttribute('r:id') ?? '')?.name;
    const doc = slide ? await partXml(zip, slide) : null;
    if (!slide || !doc) continue;
    const notesPart = [...(await targets(zip, slide)).values()].find((r) => r.type.endsWith('/notesSlide'))?.name;
    const notesDoc = notesPart ? await partXml(zip, notesPart) : null;
    const notes: string[] = [];
    // The notes are the text on the notes page: its body placeholder, or a text box (as the suite
    // writes them); not the page's header, footer, date or number.
    for (const shape of Array.from(notesDoc?.getElementsByTagNameNS(P, 'sp') ?? [])) {
      const ph = shape.getElementsByTagNameNS(P, 'ph')[0];
      if (ph && NOT_NOTES.has(ph.getAttribute('type') ?? 'body')) continue;
      for (const para of Array.from(shape.getElementsByTagNameNS(A, 'p'))) {
        const text = Array.from(para.getElementsByTagNameNS(A, 't'), (t) => t.textContent ?? '').join('');
        if (text.trim()) notes.push(text);
      }
    }
    facts.push({ part: slide, number: (Number.isInteger(firstNumber) ? firstNumber : 1) + i, hidden: ['0', 'false'].includes(doc.documentElement.getAttribute('show') ?? ''), notes });
  }
  return facts;
}

// Both renderers open their package through this library: the parts they read are mended as it opens.
const loadPackage = JSZip.prototype.loadAsync;
JSZip.prototype.loadAsync = async function (this: JSZip, ...args: Parameters<JSZip['loadAsync']>) {
  const zip = await loadPackage.apply(this, args);
  slideFacts = zip.files['ppt/presentation.xml'] ? await readSlideFacts(zip) : [];
  const text = async (name: string) => (await zip.files[name]?.async('string')) ?? null;
  const styles = wordStyles(await text('word/styles.xml'), defaultTabTwips(await text('word/settings.xml')));
  const slideNumbers = new Map(slideFacts.map((f) => [f.part, f.number]));
  for (const name of Object.keys(zip.files).filter(mendsPart)) {
    const xml = await zip.files[name].async('string');
    const mended = mendPart(name, xml, styles, slideNumbers.get(name));
    if (mended !== xml) zip.file(name, mended);
  }
  return zip;
};

// Addresses the renderers make are of blobs and pictures only; any other value of an attribute that is
// no address (a cell's row and column span, a language) is kept.
const SAFE_URL = /^(?:blob:|data:image\/)/i;
const CLEAN = { IN_PLACE: true, ADD_TAGS: ['style'], ALLOWED_URI_REGEXP: /^(?:blob:|data:image\/|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i };
const URL_ATTRIBUTES = new Set(['href', 'src', 'xlink:href', 'srcset', 'poster', 'background', 'action', 'formaction', 'cite', 'data', 'longdesc', 'ping']);
DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
  if (URL_ATTRIBUTES.has(data.attrName) && !SAFE_URL.test(data.attrValue.trim())) data.keepAttr = false;
});

// Cleans an element in place; throws for one not allowed at all.
export const sanitize = (node: Element) => DOMPurify.sanitize(node, CLEAN);
