// The real program's search across a restart on a simulated session: what is renamed, deleted or made
// while the program is closed, or after it starts but before its first search, is found as it is now;
// a result whose file is gone all the same (its folder's time put back, so nothing tells the index)
// says so when opened and leaves the list, and the search stays open; put back, it shows again.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { existsSync, mkdirSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let app: ShellRun | undefined;
let browser: Browser;

const TREE = 'C:\\Users\\user\\Documents\\Work';
const host = (windows: string) => session.hostPath(windows);
const QUIET_TIME = new Date('2020-01-01T00:00:00Z');

beforeAll(async () => {
  session = await startWinsim();
  for (const name of ['draft plan.docx', '归档.zip', '归档说明.txt']) session.writeFile(`${TREE}\\${name}`, 'x');
  session.writeFile(`${TREE}\\quiet\\stale memo.txt`, 'x');
  // Dated long before the snapshot, so its time alone says whether it changed.
  utimesSync(host(`${TREE}\\quiet`), QUIET_TIME, QUIET_TIME);
  const settingsFile = host(`${APP_DATA}\\settings.json`);
  mkdirSync(dirname(settingsFile), { recursive: true });
  writeFileSync(settingsFile, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, dockAutoHide: false }));
  browser = await launchBrowser();
}, 120_000);

afterAll(() => stopAll(app, session, browser));

async function mainPage(): Promise<Page> {
  app = await startProgram(session);
  await waitFor('the main window', () => app!.info().windows.main !== undefined, 30_000);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(app.info().windows.main.url);
  await page.locator('.search-box-input').waitFor({ timeout: 30_000 });
  return page;
}

const rowsOf = (page: Page) => page.locator('.search-dropdown .search-row .search-row-text').allInnerTexts();

// The rows for a query once the index has answered it (its rows come after the AI and web rows).
async function answer(page: Page, query: string, expected: (rows: string[]) => boolean): Promise<string[]> {
  let last: string[] = [];
  await expect
    .poll(
      async () => {
        const input = page.locator('.search-box-input');
        await input.click();
        await input.fill('');
        await input.fill(query);
        await expect.poll(async () => (await rowsOf(page)).length).toBeGreaterThan(0);
        last = await rowsOf(page);
        return expected(last);
      },
      { timeout: 60_000, interval: 500 },
    )
    .toBe(true);
  return last;
}

test('changes made while the program was closed or before its first search are found; a gone result says so', async () => {
  let page = await mainPage();
  await answer(page, 'plan', (rows) => rows.includes('draft plan.docx'));
  await answer(page, '归档', (rows) => rows.includes('归档.zip'));
  await waitFor('the snapshot', () => existsSync(host(`${APP_DATA}\\search-index-v1.json`)), 30_000);
  await page.close();
  await app!.stop();
  app = undefined;

  // Closed: a rename, a delete, a folder of three reports (with a folder of its own inside).
  renameSync(host(`${TREE}\\draft plan.docx`), host(`${TREE}\\final plan.docx`));
  rmSync(host(`${TREE}\\归档.zip`));
  for (const q of ['q1', 'q2', 'q3']) session.writeFile(`${TREE}\\季度报告\\${q} quarterly.docx`, 'x');
  session.writeFile(`${TREE}\\季度报告\\附件\\q4 quarterly.docx`, 'x');
  // A delete the folder's time does not show: the index still offers the file.
  rmSync(host(`${TREE}\\quiet\\stale memo.txt`));
  utimesSync(host(`${TREE}\\quiet`), QUIET_TIME, QUIET_TIME);

  page = await mainPage();
  // Started, not yet searched: the index starts with the first search.
  session.writeFile(`${TREE}\\before first search.md`, 'x');

  const plans = await answer(page, 'plan', (rows) => rows.includes('final plan.docx'));
  expect(plans).not.toContain('draft plan.docx');
  await answer(page, 'quarterly', (rows) => ['q1', 'q2', 'q3', 'q4'].every((q) => rows.includes(`${q} quarterly.docx`)));
  await answer(page, '季度报告', (rows) => rows.includes('季度报告'));
  await answer(page, 'first search', (rows) => rows.includes('before first search.md'));
  const archived = await answer(page, '归档', (rows) => rows.includes('归档说明.txt'));
  expect(archived).not.toContain('归档.zip');

  // The gone file is still offered; a click says so, keeps the search open and drops the row.
  await answer(page, 'stale memo', (rows) => rows.includes('stale memo.txt'));
  await page.locator('.search-dropdown .search-row', { hasText: 'stale memo.txt' }).click();
  await expect.poll(() => page.locator('.search-dropdown .search-gone').innerText()).toBe('源文件不存在或已被移除');
  expect(await page.locator('.search-box-input').inputValue()).toBe('stale memo');
  expect(await rowsOf(page)).not.toContain('stale memo.txt');
  // Put back, it shows again with a later answer.
  session.writeFile(`${TREE}\\quiet\\stale memo.txt`, 'x');
  await answer(page, 'stale', (rows) => rows.includes('stale memo.txt'));
}, 300_000);
