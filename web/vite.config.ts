import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The published packages each get their own chunk so a page loads only the ones it uses.
const vendorChunks: Array<[string, RegExp]> = [
  ['react', /node_modules[\\/](react|react-dom|scheduler)[\\/]/],
  ['motion', /node_modules[\\/](motion|framer-motion|motion-dom|motion-utils)[\\/]/],
  ['dnd-kit', /node_modules[\\/]@dnd-kit[\\/]/],
  ['icons', /node_modules[\\/]lucide-react[\\/]/],
  ['lunar', /node_modules[\\/]lunar-javascript[\\/]/],
  ['docx-preview', /node_modules[\\/](docx-preview|jszip)[\\/]/],
  ['pptx-preview', /node_modules[\\/](pptx-preview|echarts|zrender)[\\/]/],
  ['dompurify', /node_modules[\\/]dompurify[\\/]/],
  ['numfmt', /node_modules[\\/]numfmt[\\/]/],
];

// The bundle is embedded into the native program; CMake passes the output folder.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [react()],
  build: {
    outDir: process.env.ORVELANE_WEB_OUT ?? fileURLToPath(new URL('../build/web-dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    // The presentation renderer's chunk (with its chart engine) is large and loaded only by previews.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: vendorChunks.map(([name, test]) => ({ name, test })),
        },
      },
    },
  },
});
