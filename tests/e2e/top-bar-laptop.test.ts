// The top bar on a 1366 × 768 screen with eleven programs' notification icons and the program's own:
// the centre pill, playing media or the weather, gives way where the icons would reach under it, so a
// press at an icon's centre reaches the icon; on a wider bar it shows again. A right-to-left title is
// laid out in its own direction, its start shown and the ellipsis at its end.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { addTrayIcon, isShown, startWinsim, type WinsimRun } from './lib/winsim';

const PROGRAMS = 11;

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let page: Page;

const call = <T = unknown>(request: object) => session.call<T>(request);
const playing = (title: string) => call({ op: 'sim.set_media_session', app_id: 'Player.exe', title, artist: 'Someone', status: 4, toggle_enabled: true });

beforeAll(async () => {
  session = await startWinsim(['--width', '1366', '--height', '768']);
  for (let i = 0; i < PROGRAMS; i++) await addTrayIcon(session, `tool${i}.exe`, `Tool ${i}`, 0x204060 + i * 0x0a0a0a);
  browser = await launchBrowser();
  app = await startProgram(session);
  const bar = await waitFor('the shown top bar', async () => {
    const r = (await session.windows()).find((w) => w[2] === '顶部栏');
    return isShown(r) ? r : undefined;
  }, 60_000);
  expect(bar[7]).toEqual([0, 0, 1366, 30]);
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1366, height: 30 });
  await page.goto(app.windowUrl('top-bar'));
  await waitFor('every notification icon on the bar', async () => (await page.locator('.top-bar-tray button').count()) === PROGRAMS + 1, 60_000);
}, 180_000);

afterAll(() => stopAll(app, session, browser));

// For each tray icon, whether the element at its centre is that icon (its button or its picture).
const iconsReached = () =>
  page.locator('.top-bar-tray button').evaluateAll((buttons) =>
    buttons.map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit !== null && b.contains(hit);
    }),
  );
const everyIcon = Array(PROGRAMS + 1).fill(true);

test('the pill gives way to the icons on a 1366 px bar and shows where it fits', async () => {
  // Nothing plays: the weather pill (once the first media poll has ended); then the media pill.
  for (const form of ['weather', 'media']) {
    if (form === 'media') await playing('Evening Song');
    await page.setViewportSize({ width: 1920, height: 30 });
    await expect.poll(() => page.locator(`.top-bar-${form}`).isVisible(), { timeout: 30_000 }).toBe(true);
    expect(await iconsReached()).toEqual(everyIcon);

    await page.setViewportSize({ width: 1366, height: 30 });
    await expect.poll(iconsReached, { timeout: 10_000 }).toEqual(everyIcon);
    expect(await page.locator('.top-bar-pill').count()).toBe(0);
  }
  // The press on the third icon reaches its program, not the media toggle.
  await page.mouse.click(...(await centre('.top-bar-tray button >> nth=2')));
  await waitFor('the press', async () => ((await call({ op: 'sim.uia_invocations' })) as string[]).includes('Tool 2'), 30_000);
  expect(await call({ op: 'sim.media_session' })).toMatchObject({ status: 4 });
});

test('a right-to-left title starts at its own side and ends in the ellipsis', async () => {
  await page.setViewportSize({ width: 1920, height: 30 });
  await playing('שלום עולם - أغنية عربية');
  const text = page.locator('.top-bar-media .top-bar-pill-text');
  await expect.poll(() => text.textContent(), { timeout: 30_000 }).toBe('שלום עולם - أغنية عربية');
  const laid = await text.evaluate((span) => {
    const box = span.getBoundingClientRect();
    const range = document.createRange();
    range.setStart(span.firstChild!, 0);
    range.setEnd(span.firstChild!, 1);
    const first = range.getBoundingClientRect();
    return { cut: span.scrollWidth > span.clientWidth, direction: getComputedStyle(span).direction, firstShown: first.left >= box.left && first.right <= box.right };
  });
  expect(laid).toEqual({ cut: true, direction: 'rtl', firstShown: true });
});

async function centre(selector: string): Promise<[number, number]> {
  const box = (await page.locator(selector).boundingBox())!;
  return [box.x + box.width / 2, box.y + box.height / 2];
}
