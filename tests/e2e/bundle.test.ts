// The page bundle embedded in the program, served by the real shell, loads in Chromium under the pages'
// policy and shows the main view.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, type Browser } from './lib/browser';
import { startShell, waitFor, type ShellRun } from './lib/shell';
import { stopAll } from './lib/program';

let shell: ShellRun;
let browser: Browser;

beforeAll(async () => {
  shell = await startShell();
  browser = await launchBrowser();
});

afterAll(() => stopAll(browser, shell));

test('the embedded bundle shows the main view with its title', async () => {
  const page = await browser.context.newPage();
  const blocked: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/.test(m.text())) blocked.push(m.text());
  });
  await page.goto(shell.windowUrl('main'));
  await expect.poll(() => page.title()).toBe('桌面');
  await waitFor('the main view', async () => ((await page.locator('#root').innerHTML()) !== '' ? true : undefined));
  expect(blocked).toEqual([]);
});
