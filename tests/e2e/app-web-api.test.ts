// Pages calling the real program through web/api, as the views do: the module (with web/platform under
// it) is built from the source and run inside two documents of the program's origin, as one window, on a
// simulated session.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';
import { webApiBundle } from './lib/web-api';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let apiSource: string;

// A page of the window without its view: a view's own saves (its start-up's among them) would be
// heard too.
async function pageWithApi(label: string): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(app.quietUrl(label));
  await page.evaluate(apiSource);
  return page;
}

beforeAll(async () => {
  [apiSource, session, browser] = await Promise.all([webApiBundle(), startWinsim(), launchBrowser()]);
  app = await startProgram(session);
});

afterAll(() => stopAll(browser, app, session));

type Api = Record<string, (...args: unknown[]) => Promise<unknown>>;

test('wrappers answer from the program; saveSettings saves and every page hears settings-updated', async () => {
  const main = await pageWithApi('main');
  const other = await pageWithApi('main');
  await other.evaluate(async () => {
    const w = window as unknown as { __api: Api; heard: unknown[] };
    w.heard = [];
    await w.__api.onSettingsUpdated((payload: unknown) => w.heard.push(payload));
  });

  const results = await main.evaluate(async () => {
    const api = (window as unknown as { __api: Api }).__api;
    const status = await api.getAppStatus();
    const settings = (await api.loadSettings()) as Record<string, unknown>;
    const saved = (await api.saveSettings({ ...settings, dockPosition: 'middle', language: 'en' })) as Record<string, unknown>;
    const reloaded = (await api.loadSettings()) as Record<string, unknown>;
    const refused = await api.openUrl('file:///C:/Windows/notepad.exe').then(
      () => 'opened',
      (e: unknown) => e,
    );
    const badSave = await api.saveSettings('x').then(
      () => 'saved',
      (e: unknown) => String(e),
    );
    return { status, keys: Object.keys(settings).length, saved, reloaded, refused, badSave };
  });
  expect(results.status).toEqual({ app_name: '岚狸桌面', version: '0.4.1', platform: 'windows' });
  expect(results.keys).toBe(52);
  expect(results.saved.dockPosition).toBe('bottom'); // normalised on the native side
  expect(results.saved.language).toBe('en');
  expect(results.reloaded).toEqual(results.saved);
  expect(results.refused).toBe('启动失败: 只能打开 http、https 或 mailto 地址');
  expect(results.badSave).toMatch(/^invalid args `settings` for command `save_settings`: invalid type: string "x"/);

  // The saved record reaches the other page, exactly once, as the program returned it.
  const heard = await waitFor('settings-updated in the other page', async () => {
    const h = await other.evaluate(() => (window as unknown as { heard: unknown[] }).heard);
    return h.length > 0 ? h : undefined;
  });
  expect(heard).toEqual([results.saved]);
});
