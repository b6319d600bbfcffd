// Every view of the built page bundle, served as the shell serves it, gets its title, classes and
// root component; the main view starts on the saved wallpaper in both themes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createServer, type Server } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};
let server: Server;
let browser: Browser;
let origin: string;
const missing: string[] = [];

beforeAll(async () => {
  const dist = process.env.ORVELANE_WEB_DIST!;
  server = createServer(async (req, res) => {
    const pathname = new URL(req.url ?? '/', 'http://x').pathname;
    const path = pathname === '/' ? '/index.html' : normalize(pathname);
    try {
      const body = await readFile(join(dist, path));
      res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
    } catch {
      if (path !== '/favicon.ico') missing.push(path);
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  server?.close();
});

async function open(path: string, preference?: string, colorScheme: 'dark' | 'light' = 'dark'): Promise<Page> {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  // One origin, one storage across pages: each page starts from exactly the preference it is given.
  await page.addInitScript((value) => {
    if (value === null) localStorage.removeItem('orvelane_wallpaper_preference');
    else localStorage.setItem('orvelane_wallpaper_preference', value);
  }, preference ?? null);
  await page.goto(`${origin}${path}`);
  return page;
}

const classesOf = (page: Page, selector: string) => page.locator(selector).evaluate((el) => [...el.classList].sort());

describe('views', () => {
  test.each([
    ['/', '桌面', '.app-root'],
    ['/?view=main', '桌面', '.app-root'],
    ['/?view=settings', '桌面', '.app-root'],
    ['/?view=', '桌面', '.app-root'],
    ['/?view=top-bar', '顶部栏', '.top-bar-window'],
    ['/?view=dock-window', 'Dock', '.dock-window-shell'],
    ['/?view=floating-ball', '悬浮球', '.floating-ball-window'],
    ['/?view=ai-chat', 'AI', '.ai-chat-window'],
  ])('%s shows %s with its root component', async (path, title, rootSelector) => {
    const page = await open(path);
    // The main view is the largest first load; a loaded machine needs more than the default second.
    await expect.poll(() => page.locator(`#root > ${rootSelector}`).count(), { timeout: 15_000 }).toBe(1);
    expect(await page.title()).toBe(title);
    expect(await page.locator('html').getAttribute('lang')).toBe('zh-CN');
    await page.close();
  });

  test('the chat view is dressed dark whatever the saved preference says', async () => {
    const page = await open('/?view=ai-chat', JSON.stringify({ wallpaper: 'flow', theme: 'light' }));
    await page.locator('#root > .ai-chat-window').waitFor({ state: 'attached' });
    expect(await classesOf(page, 'html')).toEqual(['ai-chat-document']);
    expect(await classesOf(page, 'body')).toEqual(['ai-chat-body', 'theme-dark']);
    expect(await classesOf(page, '#root')).toEqual(['ai-chat-root']);
    await page.close();
  });

  test.each(['top-bar', 'floating-ball'])('%s adds no theme class', async (view) => {
    const page = await open(`/?view=${view}`, JSON.stringify({ wallpaper: 'flow', theme: 'light' }));
    await expect.poll(() => page.locator('#root > *').count()).toBe(1);
    expect(await classesOf(page, 'body')).toEqual([]);
    await page.close();
  });

  // The start-up adds none; the dock page dresses its own body from its settings (dark without them).
  test('dock-window carries only its own body classes', async () => {
    const page = await open('/?view=dock-window', JSON.stringify({ wallpaper: 'flow', theme: 'light' }));
    await expect.poll(() => page.locator('#root > *').count()).toBe(1);
    await expect.poll(() => classesOf(page, 'body')).toEqual(['dock-window-body', 'theme-dark']);
    await page.close();
  });

  test('no window shows the browser menu', async () => {
    for (const view of ['main', 'dock-window']) {
      const page = await open(`/?view=${view}`);
      await expect.poll(() => page.locator('#root > *').count()).toBe(1);
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.querySelector('#root > *')!.dispatchEvent(event);
        return event.defaultPrevented;
      });
      expect(prevented).toBe(true);
      await page.close();
    }
  });

  test('closing layers animate out over their own durations, 1 ms with reduced motion', async () => {
    const page = await open('/');
    await page.locator('.app-root').waitFor();
    const exitDuration = (cls: string) =>
      page.evaluate((c) => {
        const layer = document.createElement('div');
        layer.className = `${c} modal-exiting`;
        document.body.appendChild(layer);
        const style = getComputedStyle(layer);
        const result = `${style.animationName} ${style.animationDuration} ${style.pointerEvents}`;
        layer.remove();
        return result;
      }, cls);
    expect(await exitDuration('todo-modal-overlay')).toBe('modal-fade-out 0.25s none');
    expect(await exitDuration('countdown-modal-overlay')).toBe('modal-fade-out 0.22s none');
    expect(await exitDuration('some-other-layer')).toBe('modal-fade-out 0.18s none');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await exitDuration('todo-modal-overlay')).toBe('modal-fade-out 0.001s none');
    await page.close();
  });
});

describe('main view wallpaper', () => {
  const shots = join(process.env.ORVELANE_BUILD_DIR ?? tmpdir(), 'e2e-screenshots');

  async function wallpaperOf(page: Page): Promise<{ theme: string[]; image: string }> {
    await page.locator('.app-root').waitFor();
    const image = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--wallpaper-image').trim());
    return { theme: await classesOf(page, 'body'), image };
  }

  test.each([
    ['dark', undefined, 'dark', 'theme-dark', '/wallpaper_mist_dark.png'],
    ['light', JSON.stringify({ wallpaper: 'flow', theme: 'light' }), 'dark', 'theme-light', '/theme_light_preview.jpg'],
    ['system-light', JSON.stringify({ wallpaper: 'mist', theme: 'system' }), 'light', 'theme-light', '/wallpaper_mist_light.png'],
    ['broken', '{oops', 'light', 'theme-dark', '/wallpaper_mist_dark.png'],
  ] as const)('%s start', async (name, preference, scheme, themeClass, file) => {
    const page = await open('/', preference, scheme);
    const { theme, image } = await wallpaperOf(page);
    expect(theme).toEqual([themeClass]);
    expect(image).toBe(`url("${origin}${file}")`);
    // the image itself is served and decodes
    const size = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, `${origin}${file}`);
    expect(size).toEqual(file.endsWith('.jpg') ? [1920, 1280] : [1440, 932]);
    if (name === 'dark' || name === 'light') {
      await page.setViewportSize({ width: 1280, height: 800 });
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, `views-main-${name}.png`), await page.screenshot());
    }
    await page.close();
  });

  test('every asset the views asked for was served', () => {
    expect(missing).toEqual([]);
  });
});
