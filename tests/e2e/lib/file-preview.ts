// The preview dialog as the browser tests load it: the test-only entry built from the sources into
// one script (and its styles), left on `window.__preview` when a page evaluates it, and the page that
// shows it on a session.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import type { DesktopEntry } from '../../../web/api/types';
import { buildDir, launchBrowser, type Browser } from './browser';
import type { PreviewHarness } from './file-preview-entry';
import { startShell, type ShellRun } from './shell';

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

export interface PreviewPage {
  shell: ShellRun;
  browser: Browser;
  page: Page;
  // Lists a folder of the session (which also lets the previews read it) by entry name.
  scan(dir: string): Promise<Record<string, DesktopEntry>>;
  // Shows entries[index] in a fresh dialog and waits for its stage.
  open(entries: DesktopEntry[], index?: number): Promise<void>;
  stop(): Promise<void>;
}

// The dialog over the main window's page of the commands test shell, on a session rooted at `root`;
// `init` runs in the page before its own scripts; `browserArgs` go to the browser.
export async function startPreviewPage(root: string, init?: () => void, browserArgs: string[] = []): Promise<PreviewPage> {
  const shell = await startShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
  });
  const browser = await launchBrowser(browserArgs);
  const page = await browser.context.newPage();
  if (init) await page.addInitScript(init);
  await page.goto(shell.windowUrl('main'));
  const bundle = await filePreviewBundle();
  await page.addStyleTag({ content: bundle.css });
  await page.evaluate(bundle.script);
  return {
    shell,
    browser,
    page,
    async scan(dir) {
      const listing = (await page.evaluate((d) => (globalThis as unknown as { __preview: PreviewHarness }).__preview.api.scanDirectory(d), dir)) as {
        files: DesktopEntry[];
      };
      return Object.fromEntries(listing.files.map((f) => [f.name, f]));
    },
    async open(entries, index = 0) {
      await page.evaluate(
        ({ entries, index }) => (globalThis as unknown as { __preview: PreviewHarness }).__preview.mount(entries, index),
        { entries, index },
      );
      await page.waitForSelector('.file-preview-stage');
    },
    async stop() {
      await browser.close();
      await shell.stop();
    },
  };
}
