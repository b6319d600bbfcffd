// The real program on a simulated session: the top bar's sound button opens the native popup under the bar,
// the desktop view draws it there, a drag on its track sets the session's volume, Escape closes it, and a
// click elsewhere closes it again after the next opening; a picture of the desktop view with the popup.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram } from './lib/program';
import { isShown, startWinsim, type WinsimRun } from './lib/winsim';
import { connectPage } from './lib/page-bridge';
import type { Page } from 'playwright-core';

const MOVE = 0x8001;  // MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE
const DOWN = 0x2;
const UP = 0x4;

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let barPage: Page;
let shots = '';

const rows = () => session.windows();
const popupRow = async () => (await rows()).find((w) => w[1] === 'OrvelaneVolumePopup');
const call = <T = unknown>(request: object) => session.call<T>(request);
const mouse = (x: number, y: number, flags = 0) => call({ op: 'sim.input', inputs: [{ mouse: { x, y, flags: MOVE | flags } }] });
const volume = async () => (await call({ op: 'sim.audio_endpoint' })) as { scalar: number; muted: boolean };
const percent = async () => Math.round((await volume()).scalar * 100);

beforeAll(async () => {
  session = await startWinsim();
  await call({ op: 'sim.set_audio_endpoint', scalar: 0.35, muted: false });
  shots = mkdtempSync(join(tmpdir(), 'popup-shots-'));
  browser = await launchBrowser();
  app = await startProgram(session);
  const bar = await waitFor('the top bar shown', async () => {
    const r = (await rows()).find((w) => w[2] === '顶部栏');
    return isShown(r) ? r : undefined;
  }, 30_000);
  // The top bar's page at the bar's own size (the desktop views leave the bar's page to it); its sound
  // button opens the popup.
  await session.claimPage(bar![0]);
  barPage = await browser.context.newPage();
  await barPage.setViewportSize({ width: 1920, height: 30 });
  await barPage.goto(app.windowUrl('top-bar'));
  await connectPage(barPage);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await session?.stop();
  if (shots) rmSync(shots, { recursive: true, force: true });
});

test('the volume popup opens under the top bar, a drag sets the volume, Escape and a click elsewhere close it', async () => {
  // The view runs the other windows' pages: main's answers its start-up show and the dock's shows the
  // dock. The popup, which closes when it loses the foreground, opens once both are up.
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url);
  await waitFor('main and the dock shown', async () => {
    const all = await rows();
    return isShown(all.find((w) => w[2] === '桌面')) && isShown(all.find((w) => w[2] === 'Dock'));
  }, 60_000);
  const sound = barPage.locator('.top-bar-sound');
  const box = (await sound.boundingBox())!;
  const left = Math.round(box.x + box.width / 2) - 171;
  await sound.click();
  const popup = await waitFor('the popup shown', async () => {
    const r = await popupRow();
    return isShown(r) ? r : undefined;
  });
  // Centred on the button (171 to its left), 36 down, 343 × 64.
  expect(popup[7]).toEqual([left, 36, left + 343, 100]);

  const drawn = view.locator(`svg.native[data-hwnd="${popup[0]}"]`);
  await expect.poll(() => drawn.boundingBox()).toMatchObject({ x: left, y: 36, width: 343, height: 64 });
  await expect.poll(() => drawn.locator('text').allTextContents()).toContain('35%');

  // Client x 100 is (100 − 66) × 100 / 199 = 17 %; x 165 is 49 %.
  await mouse(left + 100, 36 + 30, DOWN);
  await waitFor('the volume set by the press', async () => (await percent()) === 17, 10_000);
  await mouse(left + 165, 36 + 30);
  await mouse(left + 165, 36 + 30, UP);
  await waitFor('the volume set by the drag', async () => (await percent()) === 49, 10_000);
  expect((await volume()).muted).toBe(false);
  await expect.poll(() => drawn.locator('text').allTextContents()).toContain('49%');
  const shot = join(shots, 'desktop.png');
  expect(await session.control('screenshot', shot)).toBe('true');
  expect(readFileSync(shot).subarray(1, 4).toString()).toBe('PNG');

  await session.control('key', '27');
  await session.control('key', '27', 'up');
  await waitFor('the popup closed by Escape', async () => !isShown(await popupRow()), 10_000);

  await sound.click();
  await waitFor('the popup shown again', async () => isShown(await popupRow()));
  expect((await popupRow())![0]).toBe(popup[0]);
  await mouse(1000, 700, DOWN);
  await mouse(1000, 700, UP);
  await waitFor('the popup closed by a click on the desktop', async () => !isShown(await popupRow()), 10_000);
  expect(await percent()).toBe(49);
});
