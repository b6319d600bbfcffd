// The real program on a simulated session: its main window is declared hidden and shows on the
// desktop once started (its page asks once after its start-up data, the start-up thread after 0.8 s;
// whichever comes first, as a page runs from its window's creation), with the main page inside it.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';
import { connectPage } from './lib/page-bridge';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;

beforeAll(async () => {
  session = await startWinsim();
  browser = await launchBrowser();
  app = await startProgram(session);
});

afterAll(() => stopAll(app, session, browser));

test('the main window appears on the desktop once the program has started', async () => {
  const desktop = await browser.context.newPage();
  await desktop.goto(session.url);
  const mainFrame = 'iframe.webview[src*="view=main"]';
  await waitFor('the main window on the desktop', async () => (await desktop.locator(mainFrame).count()) > 0, 20_000);
  expect(app.info().windows.main.visible).toBe(true);

  // The window shows the main page of the embedded bundle.
  const page = desktop.frameLocator(mainFrame);
  await expect.poll(() => page.locator('#root').count(), { timeout: 20_000 }).toBeGreaterThan(0);
  expect(app.output()).not.toContain('failed to');

  // From the main page (the view's frame: the window's one page), the AI chat window opens.
  const mainPage = desktop.frames().find((f) => f.url().includes('view=main'));
  expect(mainPage).toBeDefined();
  const bridge = await connectPage(mainPage!);
  const opened = await bridge.invoke('open_ai_chat_window', { initialQuery: '你好' });
  expect(opened).toMatchObject({ ok: true, value: null, replies: 1 });
  await waitFor('the AI chat window', () => app.info().windows['ai-chat']?.visible === true, 10_000);
});

test('a second start hands over to the running program and ends with code 0', async () => {
  const second = spawn(join(buildDir(), 'bin', 'orvelane-rireririv'), [], {
    env: {
      ...process.env,
      WINSIM_SOCKET: session.socket,
      ORVELANE_APPSHELL_PORT: '0',
      ORVELANE_APPSHELL_RUNTIME_DIR: app.dir,
      ORVELANE_APPSHELL_INFO: join(app.dir, 'second-info.json'),
    },
    stdio: 'ignore',
  });
  const code = await new Promise<number | null>((resolve) => second.on('exit', resolve));
  expect(code).toBe(0);
  expect(app.proc.exitCode).toBeNull();
  await waitFor('the main window to stay shown', () => app.info().windows.main.visible, 5_000);
});
