// The shell inside the simulated Windows session: its windows are session windows that the desktop
// view draws as frames of their pages, and those pages reach the program through the bridge.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { startShell, waitFor, type ShellRun } from './lib/shell';
import { startWinsim, type WinsimRun } from './lib/winsim';
import { stopAll } from './lib/program';

let session: WinsimRun;
let shell: ShellRun;
let browser: Browser;

beforeAll(async () => {
  session = await startWinsim(['--width', '1280', '--height', '720']);
  shell = await startShell({ env: { WINSIM_SOCKET: session.socket } });
  browser = await launchBrowser();
});

afterAll(() => stopAll(browser, shell, session));

test('both windows appear in the desktop view with their pages, which call the program', async () => {
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1280, height: 720 });
  // The still view: a live one re-inserts its frames on every change, which reloads the pages.
  await view.goto(`${session.url}&static`);
  const frameOf = (label: string) =>
    waitFor(`the ${label} frame`, () =>
      view.frames().find((f: Frame) => f.url().startsWith(shell.origin) && f.url().includes(`view=${label}`)),
    );
  const main = await frameOf('main');
  const dock = await frameOf('dock-window');
  await expect.poll(() => view.locator('iframe.webview').count()).toBe(2);

  const dockBridge = await connectPage(dock);
  const mainBridge = await connectPage(main);
  expect((await dockBridge.invoke('echo')).value).toEqual({ args: {}, window: 'dock-window' });
  await mainBridge.listen('hello');
  await dockBridge.invoke('plugin:event|emit_to', { target: 'main', event: 'hello', payload: 1 });
  await waitFor('the event in the main frame', async () => ((await mainBridge.events()).length ? true : undefined));

  expect(await dockBridge.invoke('plugin:window|hide')).toMatchObject({ ok: true });
  expect((await mainBridge.invoke('plugin:window|is_visible', { label: 'dock-window' })).value).toBe(false);
  await view.reload();
  await expect.poll(() => view.locator('iframe.webview').count()).toBe(1);
});
