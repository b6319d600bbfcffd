// Three faults of the presentation renderer (1.0.7) that no option reaches, mended in its bundle as
// the frame is built. Each replacement must match exactly once, so a changed renderer fails the build
// instead of losing a mend unnoticed.
import type { Plugin } from 'vite';

export const SLIDE_RENDERER_FIXES: ReadonlyArray<{ why: string; from: string; to: string }> = [
  // A bullet character outside its short table of symbol-font letters was drawn as a square.
  { why: 'bullet glyph', from: '[e.buChar]||"■"', to: '[e.buChar]||e.buChar' },
  // Paragraphs without an alignment of their own were centred; the file format's default is left.
  { why: 'default alignment', from: '[d.align]||"center"', to: '[d.align]||"left"' },
  // A presentation without a default text style threw in a callback of its own.
  {
    why: 'missing default text style',
    from: 'e=this.pptx.defaultTextStyleSource;Object.keys(e)',
    to: 'e=this.pptx.defaultTextStyleSource||{};Object.keys(e)',
  },
];

export function fixSlideRenderer(code: string): string {
  let out = code;
  for (const fix of SLIDE_RENDERER_FIXES) {
    const count = out.split(fix.from).length - 1;
    if (count !== 1) throw new Error(`presentation renderer: the ${fix.why} mend matched ${count} times`);
    out = out.replace(fix.from, () => fix.to);
  }
  return out;
}

export function slideRendererFixes(): Plugin {
  return {
    name: 'slide-renderer-fixes',
    enforce: 'pre',
    transform(code, id) {
      return /[\\/]pptx-preview[\\/]dist[\\/]pptx-preview\.es\.js$/.test(id.split('?')[0]) ? fixSlideRenderer(code) : null;
    },
  };
}
