import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import { slideRendererFixes } from './slideRendererFixes';

// The preview frame's own bundle: one classic script, so a frame of opaque origin can load it without
// CORS. It lands beside the page bundle, which must be built first (that build empties the folder).
// ORVELANE_FRAME_PART builds instead one of the scripts the frame loads only when it needs them, so
// that their code is not in memory for every sheet: `renderers` (documents and slides) or
// `old-workbook` (the old binary workbooks' parser).
const out = process.env.ORVELANE_WEB_OUT ?? fileURLToPath(new URL('../../../build/web-dist', import.meta.url));
const PARTS: Record<string, { entry: string; name: string; file: string }> = {
  '': { entry: './main.ts', name: 'orvelanePreviewFrame', file: 'frame.js' },
  renderers: { entry: './renderers.ts', name: 'orvelaneRenderers', file: 'renderers.js' },
  'old-workbook': { entry: './oldWorkbook.ts', name: 'orvelaneOldWorkbook', file: 'old-workbook.js' },
};
const part = PARTS[process.env.ORVELANE_FRAME_PART ?? ''];
if (!part) throw new Error(`no such part of the preview frame: ${process.env.ORVELANE_FRAME_PART}`);

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  publicDir: false,
  plugins: [slideRendererFixes()],
  define: { 'process.env.NODE_ENV': '"production"' },
  build: {
    outDir: `${out}/preview-frame`,
    emptyOutDir: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    lib: {
      entry: fileURLToPath(new URL(part.entry, import.meta.url)),
      formats: ['iife'],
      name: part.name,
      fileName: () => part.file,
    },
  },
});
