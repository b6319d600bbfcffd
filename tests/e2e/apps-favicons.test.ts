// A real page on the real command layer and a simulated session: the installed applications in their
// order, the dock's taskbar-pin import taking over the pinned programs, and a web link's favicon from the
// stand-in and then from the cache without a request. A screenshot of a page listing the imported pins
// and the web links with their icons goes to <build>/screenshots/dock-pins-favicons.png.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { startShell, type ShellRun } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { moduleBundle, webApiBundle } from './lib/web-api';
import { winsimProgram } from './lib/winsim';

const run = promisify(execFile);
const PROGRAMS = 'C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs';
let root: string;
let shell: ShellRun;
let standin: Standin;
let browser: Browser;
let page: Page;

const winsim = (...args: string[]) => run(winsimProgram(), ['--socket', join(root, 'winsim.sock'), ...args]);
const port = (base: string) => base.slice(base.lastIndexOf(':') + 1);

type Api = Record<string, (...args: unknown[]) => Promise<unknown>>;
const call = (name: string, ...args: unknown[]) =>
  page.evaluate(({ name, args }) => (globalThis as unknown as { __api: Api }).__api[name](...args), { name, args });

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-apps-session-'));
  standin = await startStandin();
  const { http, https } = standin.info;
  shell = await startShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: {
      ORVELANE_TEST_WINSIM_ROOT: root,
      ...standin.env(),
      ORVELANE_FAVICON_CONNECT_TO: `:80:127.0.0.1:${port(http)},:443:127.0.0.1:${port(https)}`,
      ORVELANE_FAVICON_PUBLIC_ADDRESSES: `127.0.0.1:${port(http)},127.0.0.1:${port(https)}`,
    },
  });
  browser = await launchBrowser(standin.chromiumArgs());
  page = await browser.context.newPage();
  // Not the main view: its start-up asks the stand-in for the policy, the weather and the trends.
  await page.goto(shell.quietUrl('main'));
  await page.evaluate(await webApiBundle());
  await page.evaluate(await moduleBundle('web/shared/dockDefaults.ts', '__dock'));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  await standin?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('applications, pins and favicons through web/api', () => {
  test('installed applications: Desktop, then Start Menu, each by name, then the system tools', async () => {
    await winsim('shortcut', 'C:\\Users\\user\\Desktop\\Zeta.lnk', 'C:\\Apps\\zeta.exe');
    await winsim('shortcut', 'C:\\Users\\Public\\Desktop\\alpha.lnk', 'C:\\Apps\\alpha.exe');
    await winsim('shortcut', `${PROGRAMS}\\Beta\\Beta.lnk`, 'C:\\Program Files\\Beta\\beta.exe');
    await winsim('shortcut', `${PROGRAMS}\\Beta\\Uninstall Beta.lnk`, 'C:\\Program Files\\Beta\\unins000.exe');
    await winsim('shortcut', `${PROGRAMS}\\Accessories\\Paint.lnk`, 'C:\\Windows\\System32\\mspaint.exe');
    await winsim('shortcut', `${PROGRAMS}\\Zeta.lnk`, 'C:\\Apps\\zeta.exe');
    const apps = (await call('getInstalledApps')) as { name: string; path: string; searchOnly: boolean }[];
    expect(apps.filter((a) => !a.searchOnly).map((a) => a.name)).toEqual(['alpha', 'Zeta', 'Beta']);
    const tools = apps.filter((a) => a.searchOnly).map((a) => a.name);
    expect(tools.slice(0, 3)).toEqual(['system.app.taskManager', 'system.app.controlPanel', 'system.app.commandPrompt']);
    expect(tools.slice(-2)).toEqual(['system.app.settings', 'system.app.windowsSecurity']);
    expect(Object.keys(apps[0])).toEqual(['name', 'path', 'icon', 'targetPath', 'searchOnly']);
  });

  test("the dock's taskbar-pin import adds the pinned programs it does not have", async () => {
    await winsim(
      'taskbar-pins',
      'Notepad.lnk=C:\\Windows\\System32\\notepad.exe',
      'aumid:Microsoft.WindowsCalculator_8wekyb3d8bbwe!App=Calculator',
    );
    const pins = (await call('getTaskbarPinnedApps', [])) as { apps: { name: string }[] };
    expect(pins.apps.map((a) => a.name)).toEqual(['Calculator', 'Notepad']);
    await page.evaluate(() => localStorage.clear());
    await page.evaluate(() =>
      (globalThis as unknown as { __dock: { bootstrapDockItems(o: object): Promise<unknown> } }).__dock.bootstrapDockItems({
        syncTaskbarPins: true,
      }),
    );
    const docked = await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_dock_apps') ?? '[]') as { name: string; path: string }[]);
    expect(docked.map((a) => a.name)).toEqual(expect.arrayContaining(['Calculator', 'Notepad']));
    expect(docked.find((a) => a.name === 'Calculator')?.path).toBe('shell:AppsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App');
  });

  test('a web link shows its favicon from the site, then from the cache without a request', async () => {
    await standin.control('favicon/site', { host: 'docs.example.test', body: 'png', contentType: 'image/png' });
    await standin.control('favicon/service', { which: 'siteIcons', host: 'news.example.test', body: 'svg' });
    await standin.clearLog();
    const first = (await call('getWebsiteFaviconCached', 'docs.example.test')) as string;
    expect(first.startsWith('data:image/png;base64,')).toBe(true);
    const news = (await call('getWebsiteFaviconCached', 'https://news.example.test/today')) as string;
    expect(news.startsWith('data:image/svg+xml;base64,')).toBe(true);
    const asked = (await standin.log()).map((r) => `${r.headers.host} ${r.path}`);
    expect(asked).toEqual(['docs.example.test /favicon.ico', 'news.example.test /favicon.ico', expect.stringMatching(/\/ip3\/news\.example\.test\.ico$/)]);
    await standin.clearLog();
    expect(await call('getWebsiteFaviconCached', 'https://docs.example.test/other')).toBe(first);
    expect(await standin.log()).toEqual([]);

    // Pages show favicons through <img> only: both draw.
    const docked = await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_dock_apps') ?? '[]') as { name: string }[]);
    const sizes = await page.evaluate(
      async ({ links, apps }) => {
        document.body.innerHTML = '<h1>Dock</h1><ul id="links"></ul><ul id="apps"></ul>';
        document.body.style.cssText = 'font: 16px sans-serif; background: #223; color: #eee; padding: 16px';
        const out: number[] = [];
        for (const [name, src] of links) {
          const li = document.createElement('li');
          const img = document.createElement('img');
          img.src = src;
          img.width = 32;
          img.height = 32;
          li.append(img, ` ${name}`);
          document.getElementById('links')!.append(li);
          await img.decode();
          out.push(img.naturalWidth);
        }
        for (const name of apps) {
          const li = document.createElement('li');
          li.textContent = name;
          document.getElementById('apps')!.append(li);
        }
        return out;
      },
      { links: [['docs.example.test', first], ['news.example.test', news]], apps: docked.map((a) => a.name) },
    );
    expect(sizes.every((w) => w > 0)).toBe(true);
    const shots = join(buildDir(), 'screenshots');
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, 'dock-pins-favicons.png'), await page.screenshot());
  });

  test('a site without an icon anywhere is asked once, then not again for a while', async () => {
    await standin.clearLog();
    expect(await call('getWebsiteFaviconCached', 'https://bare.example.test/')).toBeNull();
    expect((await standin.log()).length).toBe(3);
    await standin.clearLog();
    // The dock asks on every load; the same host under another address counts as the same site.
    expect(await call('getWebsiteFaviconCached', 'bare.example.test/other')).toBeNull();
    expect(await standin.log()).toEqual([]);
  });
});
