// The desktop widgets on the main surface (scripted shell) against the web API of the remote-services
// stand-in: the trending list's day cache, failure, visibility retry and size cap; markup in every remote
// field drawn as text; each widget's full-screen view opened by a request token; screenshots of the
// seven widgets at every size in both themes (<build>/screenshots/widgets-*.png).
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { startStandin, type Standin } from './lib/standin';
import { frameIds, surfaceScript } from './lib/surface';
import { stopAll } from './lib/program';

let standin: Standin;
let browser: Browser;
let shell: ScriptedShell;
let page: Page;

const POSITION = { get_current_position: { value: { latitude: 30.274085, longitude: 120.15507 } } };
const ALL = ['clock', 'weather', 'calendar', 'countdown', 'todo', 'hot-trends', 'sticky-note'];
const TRENDING_KEY = 'orvelane_trending_cache_v2:weibo';

beforeAll(async () => {
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
  shell = await startScriptedShell({ script: surfaceScript(POSITION), env: standin.env(), controlPage: () => browser.context.newPage() });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
});

afterAll(() => stopAll(browser, shell, standin));

const localDate = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// The surface on fresh storage (plus `storage`), every widget enabled at `size`.
async function openSurface(opts: { storage?: Record<string, string>; size?: string; theme?: string } = {}) {
  shell.setScript(surfaceScript(POSITION, { theme: opts.theme ?? 'dark' }));
  await page.goto(shell.windowUrl('main'));
  const layout = ALL.map((id) => ({ id, name: id, enabled: true, size: opts.size ?? (id === 'clock' ? 'medium' : 'small') }));
  await page.evaluate(
    ({ layout, storage }) => {
      localStorage.clear();
      localStorage.setItem('orvelane_widgets_layout', JSON.stringify(layout));
      localStorage.setItem('orvelane_sticky_note_default_visible_v1', 'true');
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    },
    { layout, storage: opts.storage ?? {} },
  );
  await page.reload();
  await expect.poll(() => frameIds(page), { timeout: 30_000 }).toHaveLength(7);
  for (const event of ['open-dock-system-tool', 'top-bar-action']) await shell.waitForListener('main', event);
}

const trendingRequests = async () => (await standin.log()).filter((r) => r.method === 'GET' && r.path === '/api/trending');
const trendingStatus = () => page.locator('[data-widget-identity="hot-trends"] .hot-trends-status').textContent();

test('trending: a cache from yesterday is not used; a 500, a retry when the page shows again, an oversized body', async () => {
  await standin.clearLog();
  const yesterday = new Date(Date.now() - 86_400_000);
  const stale = JSON.stringify({ items: [{ title: '昨天的话题', heat: 1 }], updatedAt: 'x', cacheDate: localDate(yesterday) });
  await standin.setFault('/api/trending', 'status', { status: 500, times: 1 });
  await openSurface({ storage: { [TRENDING_KEY]: stale } });
  await expect.poll(trendingStatus, { timeout: 20_000 }).toBe('热榜暂时不可用');
  expect(await trendingRequests()).toHaveLength(1);
  expect(await page.getByText('昨天的话题').count()).toBe(0);

  // The page becomes visible again: one reload, which succeeds and is cached for today.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await expect.poll(() => page.locator('[data-widget-identity="hot-trends"] .hot-trends-title').first().textContent(), { timeout: 20_000 }).toBe('热搜话题 1');
  expect(await trendingRequests()).toHaveLength(2);
  expect(await page.evaluate((k) => JSON.parse(localStorage.getItem(k)!).cacheDate, TRENDING_KEY)).toBe(localDate(new Date()));
  // Ready: showing the page again asks nothing.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.reload();
  await expect.poll(() => page.locator('[data-widget-identity="hot-trends"] .hot-trends-title').count(), { timeout: 20_000 }).toBeGreaterThan(0);
  expect(await trendingRequests()).toHaveLength(2); // today's cache

  // A body over the cap is a failure and is not cached.
  await standin.setFault('/api/trending', 'oversized', { bytes: 600 * 1024, chunked: true, times: 1 });
  await openSurface();
  await expect.poll(trendingStatus, { timeout: 20_000 }).toBe('热榜暂时不可用');
  expect(await page.evaluate((k) => localStorage.getItem(k), TRENDING_KEY)).toBeNull();
  expect(await trendingRequests()).toHaveLength(3);
});

test('markup in every remote field is drawn as text', async () => {
  const mark = (name: string) => `<b class="injected">${name}</b><img class="injected" src=x onerror="window.__hit=1">`;
  const day = { label: mark('label'), icon: mark('icon'), weather: mark('weather'), high: mark('high'), low: 3 };
  const hour = { label: mark('hour'), time: mark('time'), icon: 'qing', weather: mark('w'), temp: 5, windScale: mark('wind') };
  await standin.control('webapi/weather', {
    reply: {
      location: mark('location'),
      temp: mark('temp'),
      weather: mark('weather'),
      icon: mark('icon'),
      aqi: mark('aqi'),
      aqiLevel: 'good',
      high: 9,
      low: 1,
      updatedAt: mark('updated'),
      forecast: [day, 'not an object', day],
      hourly: [hour, 7, hour],
    },
  });
  await standin.control('webapi/trending', { reply: { items: [{ title: mark('title'), heat: mark('heat') }, null, { title: { x: 1 }, heat: { y: 2 } }], updatedAt: mark('at') } });
  await openSurface({ size: 'large' });
  await expect.poll(() => page.locator('[data-widget-identity="hot-trends"] .hot-trends-title').count(), { timeout: 20_000 }).toBe(2);
  await expect.poll(() => page.locator('[data-widget-identity="weather"]').textContent(), { timeout: 20_000 }).toContain('<b class="injected">location</b>');
  await page.locator('[data-widget-identity="hot-trends"] .hot-trends-widget').click();
  await expect.poll(() => page.locator('.hot-trends-fullscreen-overlay').count(), { timeout: 10_000 }).toBe(1);
  await page.keyboard.press('Escape');
  await page.locator('[data-widget-identity="weather"]').click();
  await expect.poll(() => page.locator('.weather-fullscreen-overlay').count(), { timeout: 10_000 }).toBe(1);
  expect(await page.locator('.weather-fullscreen-overlay').textContent()).toContain('<b class="injected">hour</b>');
  expect(await page.locator('.injected').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
  // The non-text temperature reads as missing.
  expect(await page.locator('[data-widget-identity="weather"] .weather-temp').first().textContent()).toContain('--');
  await standin.control('webapi/reset');
});

test("each widget's full-screen view opens on a request token", async () => {
  await openSurface();
  const views: [string, string][] = [
    ['clock', '.clock-fullscreen-overlay'],
    ['weather', '.weather-fullscreen-overlay'],
    ['calendar', '.calendar-fullscreen-overlay'],
    ['sticky-note', '.sticky-note-fullscreen-overlay'],
    ['todo', '.todo-modal-overlay'],
  ];
  for (const [id, overlay] of views) {
    await shell.emit('open-dock-system-tool', id, 'main');
    await expect.poll(() => page.locator(overlay).count(), { timeout: 15_000, message: `${id} opens` }).toBe(1);
    // Escape until it is gone: the view listens for the key once it has been drawn.
    await expect
      .poll(
        async () => {
          await page.keyboard.press('Escape');
          return page.locator(overlay).count();
        },
        { timeout: 10_000, interval: 400, message: `${id} closes` },
      )
      .toBe(0);
  }
});

test("the top bar's settings and theme requests open the dialog above an open widget view", async () => {
  await openSurface();
  const topmost = () =>
    page.evaluate(() => {
      const el = document.elementFromPoint(window.innerWidth / 2, window.innerHeight / 2);
      return el?.closest('.settings-modal') ? 'settings' : el?.closest('.widget-modal-overlay') ? 'widget' : (el?.className ?? null);
    });
  for (const [action, tab] of [['settings', '基础'], ['appearance', '外观']] as const) {
    await shell.emit('open-dock-system-tool', 'weather', 'main');
    await expect.poll(() => page.locator('.weather-fullscreen-overlay:not(.modal-exiting)').count(), { timeout: 15_000 }).toBe(1);
    await expect.poll(topmost).toBe('widget');
    await shell.emit('top-bar-action', action, 'main');
    await expect.poll(() => page.locator('.settings-tab-button.is-active').textContent(), { timeout: 15_000 }).toContain(tab);
    await expect.poll(topmost).toBe('settings');
    // Escape closes the dialog first, then the view.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.settings-modal', { state: 'detached' });
    expect(await page.locator('.weather-fullscreen-overlay').count()).toBe(1);
    await expect.poll(async () => {
      await page.keyboard.press('Escape');
      return page.locator('.weather-fullscreen-overlay').count();
    }, { timeout: 10_000, interval: 400 }).toBe(0);
  }
});

test("the countdown's save notice covers none of the manager's headings or buttons", async () => {
  await openSurface();
  await page.locator('[data-widget-identity="countdown"] .countdown-widget').click();
  const modal = page.locator('.countdown-modal');
  await modal.waitFor();
  await modal.locator('.countdown-modal-add').click();
  await modal.locator('.countdown-editor input').first().fill('发布日');
  await modal.locator('.countdown-save').click();
  const notice = (await page.locator('.countdown-save-notice').boundingBox())!;
  const parts = modal.locator('.countdown-modal-title, .countdown-modal-actions > *, .countdown-list-heading, .countdown-editor-heading');
  expect(await parts.count()).toBeGreaterThan(3);
  for (const box of await parts.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON() as DOMRect))) {
    const apart = box.right <= notice.x || notice.x + notice.width <= box.left || box.bottom <= notice.y || notice.y + notice.height <= box.top;
    expect(apart, JSON.stringify(box)).toBe(true);
  }
  await page.keyboard.press('Escape');
});

test('light theme: the grid clears the weather card, and the trending source chip reads', async () => {
  await openSurface({ theme: 'light' });
  await expect.poll(() => page.evaluate(() => document.body.classList.contains('theme-light')), { timeout: 15_000 }).toBe(true);
  const card = page.locator('[data-widget-identity="weather"] .weather-widget');
  await expect.poll(() => card.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
  expect(await card.evaluate((el) => getComputedStyle(el).backgroundImage)).toBe('none');
  // Contrast of the chip's text against its own background laid over white: at least 4.5.
  const ratio = await page.locator('[data-widget-identity="hot-trends"] .hot-trends-tab').evaluate((el) => {
    const rgba = (text: string) => (text.match(/[\d.]+/g) ?? []).map(Number);
    const [r, g, b] = rgba(getComputedStyle(el).color);
    const [br, bg, bb, ba = 1] = rgba(getComputedStyle(el).backgroundColor);
    const over = (c: number) => c * ba + 255 * (1 - ba);
    const lum = (c: number[]) => {
      const [x, y, z] = c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
      return 0.2126 * x + 0.7152 * y + 0.0722 * z;
    };
    const [a, c] = [lum([r, g, b]), lum([over(br), over(bg), over(bb)])];
    return (Math.max(a, c) + 0.05) / (Math.min(a, c) + 0.05);
  });
  expect(ratio).toBeGreaterThanOrEqual(4.5);
});

test('screenshots of the seven widgets at every size in both themes', { timeout: 300_000 }, async () => {
  const shots = join(buildDir(), 'screenshots');
  mkdirSync(shots, { recursive: true });
  // Width over height of each size (141 × 141, 297 × 141, 297 × 282).
  const aspect: Record<string, number> = { small: 1, medium: 297 / 141, large: 297 / 282 };
  const pictures = new Map<string, Buffer>();
  for (const theme of ['dark', 'light']) {
    for (const size of ['small', 'medium', 'large']) {
      await openSurface({ size, theme });
      await expect
        .poll(() => page.evaluate((t) => document.body.classList.contains(`theme-${t}`), theme), { timeout: 15_000 })
        .toBe(true);
      await expect.poll(() => page.locator('[data-widget-identity="hot-trends"] .hot-trends-title').count(), { timeout: 20_000 }).toBeGreaterThan(0);
      for (const id of ALL) {
        const frame = page.locator(`[data-widget-identity="${id}"]`);
        await frame.scrollIntoViewIfNeeded();
        const box = await frame.boundingBox();
        expect(box && box.width > 0 && box.height > 0).toBe(true);
        expect(await frame.getAttribute('class'), id).toContain(`desktop-widget-frame--${size}`);
        expect(Math.abs(box!.width / box!.height - aspect[size]), `${id} ${size}`).toBeLessThan(0.15);
        const shot = await frame.screenshot();
        pictures.set(`${id}-${size}-${theme}`, shot);
        writeFileSync(join(shots, `widgets-${id}-${size}-${theme}.png`), shot);
      }
    }
  }
  // Each theme draws its own picture of every widget.
  for (const id of ALL) {
    for (const size of ['small', 'medium', 'large']) {
      expect(pictures.get(`${id}-${size}-dark`)!.equals(pictures.get(`${id}-${size}-light`)!), `${id} ${size}`).toBe(false);
    }
  }
});
