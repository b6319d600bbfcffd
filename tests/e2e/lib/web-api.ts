// web/api as the pages have it (with web/platform under it), built from the source as one script that
// leaves the module on `window.__api` when a page evaluates it; any other page module the same way.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

// The module at `entry` (relative to the repository) as one script that leaves it on `globalThis[name]`.
export async function moduleBundle(entry: string, name: string): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },  // page modules that pull in React
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL(`../../../${entry}`, import.meta.url)), formats: ['iife'], name },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  const code = (result as { output: { type: string; code?: string }[] }).output.find((o) => o.type === 'chunk')!.code!;
  return `${code}\n;globalThis.${name} = ${name};`;
}

export function webApiBundle(): Promise<string> {
  return moduleBundle('web/api/index.ts', '__api');
}
