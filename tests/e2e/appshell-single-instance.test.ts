// A second start of the program hands its arguments to the running instance and ends at once.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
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

// Another process of the user's that connects to the instance socket and says nothing, or sends
// without end, holds the hand-over only a moment.
const strayPeers = async (): Promise<Socket[]> => {
  const name = readdirSync(shell.dir).find((f) => f.endsWith('.instance.sock'));
  if (!name) throw new Error('no instance socket in ' + shell.dir);
  const open = (): Promise<Socket> =>
    new Promise((resolve, reject) => {
      const s = connect(join(shell.dir, name), () => resolve(s));
      s.on('error', reject);
    });
  const silent = await open();
  const endless = await open();
  const flood = () => {
    while (endless.writable && endless.write(Buffer.alloc(64 * 1024, 'x')));
  };
  endless.on('drain', flood);
  endless.on('error', () => {});
  flood();
  return [silent, endless];
};

test.each([
  ['alone', false],
  ['beside a silent and an endless peer of the instance socket', true],
])('the second instance passes its arguments to the first and exits with 0 (%s)', async (_, strays) => {
  const peers = strays ? await strayPeers() : [];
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
  for (const p of peers) p.destroy();
  await page.close();
});
