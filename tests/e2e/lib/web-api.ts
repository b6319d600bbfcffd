// web/api as the pages have it (with web/platform under it), built from the source as one script that
// leaves the module on `window.__api` when a page evaluates it.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

export async function webApiBundle(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL('../../../web/api/index.ts', import.meta.url)), formats: ['iife'], name: '__api' },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  const code = (result as { output: { type: string; code?: string }[] }).output.find((o) => o.type === 'chunk')!.code!;
  return `${code}\n;globalThis.__api = __api;`;
}
