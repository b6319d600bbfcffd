// The preview dialog as the browser tests load it: the test-only entry built from the sources into
// one script (and its styles), left on `window.__preview` when a page evaluates it.
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';

export async function filePreviewBundle(): Promise<{ script: string; css: string }> {
  // The JSX transform follows NODE_ENV, which the test runner sets to "test".
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    mode: 'production',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: false,
      cssCodeSplit: false,
      lib: { entry: fileURLToPath(new URL('./file-preview-entry.tsx', import.meta.url)), formats: ['iife'], name: '__previewEntry' },
    },
  }).finally(() => {
    process.env.NODE_ENV = env;
  });
  const result = Array.isArray(out) ? out[0] : out;
  const output = (result as { output: { type: string; code?: string; fileName: string; source?: string | Uint8Array }[] }).output;
  const script = output.find((o) => o.type === 'chunk')!.code!;
  const cssAsset = output.find((o) => o.type === 'asset' && o.fileName.endsWith('.css'));
  const css = cssAsset ? String(typeof cssAsset.source === 'string' ? cssAsset.source : Buffer.from(cssAsset.source!).toString('utf8')) : '';
  return { script: `${script}\n;globalThis.__preview = __previewEntry.harness;`, css };
}
