import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import { slideRendererFixes } from './slideRendererFixes';

// The preview frame's own bundle: one classic script, so a frame of opaque origin can load it without
// CORS. It lands beside the page bundle, which must be built first (that build empties the folder).
// With ORVELANE_FRAME_PART=old-workbook it builds instead the old-workbook reader, a script the frame
// loads only when it shows such a workbook, so that its parser is not in memory for every sheet.
const out = process.env.ORVELANE_WEB_OUT ?? fileURLToPath(new URL('../../../build/web-dist', import.meta.url));
const oldWorkbook = process.env.ORVELANE_FRAME_PART === 'old-workbook';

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
      entry: fileURLToPath(new URL(oldWorkbook ? './oldWorkbook.ts' : './main.ts', import.meta.url)),
      formats: ['iife'],
      name: oldWorkbook ? 'orvelaneOldWorkbook' : 'orvelanePreviewFrame',
      fileName: () => (oldWorkbook ? 'old-workbook.js' : 'frame.js'),
    },
  },
});
