// A second start of the program hands its arguments to the running instance and ends at once.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawn } from 'node:child_process';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { startShell, testShellProgram, waitFor, type ShellRun } from './lib/shell';
import { stopAll } from './lib/program';

let shell: ShellRun;
let browser: Browser;

beforeAll(async () => {
  shell = await startShell();
  browser = await launchBrowser();
});

afterAll(() => stopAll(browser, shell));

test('the second instance passes its arguments to the first and exits with 0', async () => {
  const page = await browser.context.newPage();
  await page.goto(shell.windowUrl('main'));
  const bridge = await connectPage(page);
  await bridge.listen('second-instance');
  const second = spawn(testShellProgram(), ['--from-second', 'x y'], {
    env: { ...process.env, ORVELANE_APPSHELL_PORT: '0', ORVELANE_APPSHELL_RUNTIME_DIR: shell.dir },
    stdio: 'ignore',
  });
  const code = await new Promise<number | null>((resolve) => second.on('exit', resolve));
  expect(code).toBe(0);
  const events = await waitFor('the hand-over', async () => {
    const e = await bridge.events();
    return e.length ? e : undefined;
  });
  expect(events[0].event).toBe('second-instance');
  expect((events[0].payload as string[]).slice(1)).toEqual(['--from-second', 'x y']);
  expect(shell.proc.exitCode).toBeNull();
});
