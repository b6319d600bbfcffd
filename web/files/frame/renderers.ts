// The document and slide renderers and the cleaner of what they make, set up as the frame uses them;
// loaded by the frame with the first document or slides it shows.
import { parseAsync, renderDocument } from 'docx-preview';
import DOMPurify from 'dompurify';
import JSZip from 'jszip';
import { init as initPresentation } from 'pptx-preview';
import { mendPart, mendsPart, wordStyles } from './packageMends';

export { initPresentation, parseAsync, renderDocument };

// Both renderers open their package through this library: the parts they read are mended as it opens.
const loadPackage = JSZip.prototype.loadAsync;
JSZip.prototype.loadAsync = async function (this: JSZip, ...args: Parameters<JSZip['loadAsync']>) {
  const zip = await loadPackage.apply(this, args);
  const styles = wordStyles((await zip.files['word/styles.xml']?.async('string')) ?? null);
  for (const name of Object.keys(zip.files).filter(mendsPart)) {
    const xml = await zip.files[name].async('string');
    const mended = mendPart(name, xml, styles);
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
