// The real program on a simulated session, as the browser tests start it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Frame, Page } from 'playwright-core';
import { buildDir, type Browser } from './browser';
import { startShell, waitFor, type ShellRun } from './shell';
import { viewFrame, type WinsimRun } from './winsim';

// The program's application data folder in the session.
export const APP_DATA = 'C:\\Users\\user\\AppData\\Roaming\\com.orvelane.rireririv';

// The settings file the program will find at its start.
export function writeSettingsFile(session: WinsimRun, settings: object): void {
  const file = session.hostPath(`${APP_DATA}\\settings.json`);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(settings));
}

export function startProgram(session: WinsimRun, env: Record<string, string> = {}): Promise<ShellRun> {
  return startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket, ...env } });
}

// The main window's page, opened directly in a new page of `browser` at 1280 x 800.
export async function openMainWindowPage(browser: Browser, app: ShellRun): Promise<Page> {
  await waitFor('the main window', () => app.info().windows.main !== undefined, 30_000);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(app.info().windows.main.url);
  return page;
}

// Ends what a test started, in the order given; what never started is passed over.
export async function stopAll(...runs: ({ stop(): Promise<unknown> } | { close(): Promise<unknown> } | undefined)[]): Promise<void> {
  for (const run of runs) if (run) await ('stop' in run ? run.stop() : run.close());
}

// The session's desktop view in a new page of `browser`, full HD, and the main window's page in it.
export async function openDesktopView(browser: Browser, session: WinsimRun): Promise<{ view: Page; main: Frame }> {
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url);
  const main = await waitFor('the main page', () => viewFrame(view, 'main'), 60_000);
  return { view, main };
}
