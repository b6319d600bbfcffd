// The pages' own invoke (web/platform) bundled on its own, as a script a bench evaluates in its page;
// it defines `window.__bridgeBench`.
import { build } from 'vite';
import { fileURLToPath } from 'node:url';

export async function invokeBundle(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL('./bridge-entry.ts', import.meta.url)), formats: ['iife'], name: '__bridgeBench' },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return (result as { output: { type: string; code?: string }[] }).output.find((o) => o.type === 'chunk')!.code!;
}
