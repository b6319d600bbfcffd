// The weather on the main surface (scripted shell) against the web API of the remote-services stand-in:
// two windows asking for the automatic weather at once send one request; the full-screen view's sixth
// saved city, a card picked with today's report and one of an earlier day, and a delete.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { startStandin, type Standin } from './lib/standin';
import { frameIds, surfaceScript } from './lib/surface';
import { openDialog } from './lib/settings-dialog';
import { stopAll } from './lib/program';

let standin: Standin;
let browser: Browser;
let shell: ScriptedShell;

const POSITION = { get_current_position: { value: { latitude: 30.274085, longitude: 120.15507 } } };
const SAVED_KEY = 'orvelane_weather_saved_cities';
const SELECTED_KEY = 'orvelane_weather_selected_city';

beforeAll(async () => {
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
  shell = await startScriptedShell({ script: surfaceScript(POSITION), env: standin.env(), controlPage: () => browser.context.newPage() });
});

afterAll(() => stopAll(browser, shell, standin));

const localDate = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const weatherRequests = async () =>
  (await standin.log()).filter((r) => r.method === 'GET' && r.path === '/api/weather').map((r) => new URLSearchParams(r.query));

async function newSurface(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 932 });
  return page;
}

async function open(page: Page, storage: Record<string, string> | null): Promise<void> {
  await page.goto(shell.windowUrl('main'));
  if (storage) {
    await page.evaluate((s) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, storage);
    await page.reload();
  }
  await expect.poll(() => frameIds(page), { timeout: 30_000 }).toContain('weather');
}

test('two windows asking for the automatic weather at once send one request', async () => {
  // Fresh storage for the origin (shared by both windows), then the two windows at once.
  const first = await newSurface();
  await first.goto(shell.windowUrl('main'));
  await first.evaluate(() => localStorage.clear());
  await first.close();
  await standin.clearLog();
  const windows = [await newSurface(), await newSurface()];
  await Promise.all(windows.map((p) => open(p, null)));
  for (const p of windows) {
    await expect.poll(() => p.locator('[data-widget-identity="weather"] .weather-location').textContent(), { timeout: 30_000 }).toBe('杭州');
  }
  const sent = await weatherRequests();
  expect(sent).toHaveLength(1);
  expect([sent[0].get('type'), sent[0].get('lat'), sent[0].get('lon'), sent[0].get('city')]).toEqual(['7', '30.274085', '120.155070', null]);
  for (const p of windows) await p.close();
});

test('the sixth saved city, cards picked with a report of today and of an earlier day, a delete', async () => {
  const today = localDate(new Date());
  const earlier = localDate(new Date(Date.now() - 3 * 86_400_000));
  const report = (location: string, temp: number, cacheDate: string) => ({
    location,
    temp,
    icon: 'qing',
    weather: '晴',
    aqi: null,
    aqiLevel: null,
    high: temp + 4,
    low: temp - 4,
    forecast: [],
    hourly: [],
    updatedAt: `${cacheDate} 07:00`,
    cacheDate,
  });
  const saved = [report('上海', 11, today), report('广州', 21, earlier), report('成都', 9, today), report('西安', 5, today), report('南京', 8, today)];
  const page = await newSurface();
  await open(page, { [SAVED_KEY]: JSON.stringify(saved) });
  await expect.poll(() => page.locator('[data-widget-identity="weather"] .weather-location').textContent(), { timeout: 30_000 }).toBe('杭州');
  await standin.clearLog();

  await page.locator('[data-widget-identity="weather"] .weather-widget').click();
  const view = page.locator('.weather-fullscreen-overlay');
  const cardNames = () => view.locator('.weather-city-name').allTextContents();
  await expect.poll(cardNames).toEqual(['杭州', '上海', '广州', '成都', '西安', '南京']);
  const place = () => view.locator('.weather-fs-place').textContent();

  // Today's report: shown at once, no request.
  await view.locator('.weather-city-card', { hasText: '上海' }).click();
  await expect.poll(place).toContain('上海');
  expect(await weatherRequests()).toHaveLength(0);
  expect(await page.evaluate((k) => localStorage.getItem(k), SELECTED_KEY)).toBe('上海');

  // An earlier day's report: shown while a forced request runs, then replaced by the fresh one.
  await standin.setFault('/api/weather', 'slow-head', { ms: 1500, times: 1 });
  await standin.control('webapi/weather', { city: '广州', reply: report('广州', 25, today) });
  await view.locator('.weather-city-card', { hasText: '广州' }).click();
  await expect.poll(place).toContain('广州');
  expect(await view.locator('.weather-fs-temp').textContent()).toContain('21');
  await expect.poll(() => view.locator('.weather-fs-temp').textContent(), { timeout: 15_000 }).toContain('25');
  expect((await weatherRequests()).map((q) => q.get('city'))).toEqual(['广州']);

  // The sixth city: heads the saved list, the oldest goes, it becomes the selected city, the shown
  // report stays.
  await view.locator('input[aria-label="搜索城市"]').fill('武汉');
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await page.evaluate((k) => JSON.parse(localStorage.getItem(k)!) as { location: string }[], SAVED_KEY)).map((r) => r.location)).toEqual([
    '武汉',
    '上海',
    '广州',
    '成都',
    '西安',
  ]);
  expect(await page.evaluate((k) => localStorage.getItem(k), SELECTED_KEY)).toBe('武汉');
  expect(await place()).toContain('广州');
  await expect.poll(cardNames).toEqual(['杭州', '武汉', '上海', '广州', '成都', '西安']);

  // Deleting the shown city shows the automatic report again; the automatic card has no delete.
  await view.locator('.weather-city-card', { hasText: '广州' }).hover();
  await view.locator('button[aria-label="删除广州"]').click();
  await expect.poll(place).toContain('杭州');
  expect(await page.evaluate((k) => localStorage.getItem(k), SELECTED_KEY)).toBe('杭州');
  await expect.poll(cardNames).toEqual(['杭州', '武汉', '上海', '成都', '西安']);
  expect(await view.locator('button[aria-label="删除杭州"]').count()).toBe(0);
  await page.close();
  await standin.control('webapi/reset');
});

test("the settings dialog's weather preview tells the other windows nothing", async () => {
  const today = localDate(new Date());
  const shanghai = { location: '上海', temp: 11, icon: 'qing', weather: '晴', aqi: null, aqiLevel: null, high: 15, low: 7, forecast: [], hourly: [], updatedAt: `${today} 07:00`, cacheDate: today };
  const page = await newSurface();
  await open(page, { [SAVED_KEY]: JSON.stringify([shanghai]), [SELECTED_KEY]: '上海' });
  await expect.poll(() => page.locator('[data-widget-identity="weather"] .weather-location').textContent(), { timeout: 30_000 }).toBe('上海');
  // The view then shows another city; the tile and the top bar follow it.
  await page.locator('[data-widget-identity="weather"] .weather-widget').click();
  const view = page.locator('.weather-fullscreen-overlay');
  await view.locator('.weather-city-card', { hasText: '杭州' }).click();
  await expect.poll(() => view.locator('.weather-fs-place').textContent()).toContain('杭州');
  await page.keyboard.press('Escape');
  await view.waitFor({ state: 'detached' });

  const topBar = await shell.connectAs('top-bar', await browser.context.newPage());
  await topBar.listen('weather-updated');
  await openDialog(page, '组件');
  const preview = page.locator('.settings-widget-card[data-widget="weather"] .weather-location');
  // The preview restores the stored city as any instance does, and keeps it to itself.
  await expect.poll(() => preview.textContent(), { timeout: 30_000 }).toBe('杭州');
  await topBar.invoke('plugin:app|version');
  expect((await topBar.events()).filter((e) => e.event === 'weather-updated')).toEqual([]);
  await page.close();
});
