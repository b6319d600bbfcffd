// The real program started over a damaged settings.json: the main view says so (and still runs on the
// fallback record), and the first save keeps the damaged file beside the new one, once.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let standin: Standin;
let app: ShellRun;
let browser: Browser;
let settingsFile: string;
const damaged = '{"autoHideDesktopIcons": false, "hideSystemTaskbar": fal';

beforeAll(async () => {
  session = await startWinsim();
  standin = await startStandin();
  settingsFile = session.hostPath(`${APP_DATA}\\settings.json`);
  session.writeFile(`${APP_DATA}\\settings.json`, damaged);
  browser = await launchBrowser();
  app = await startProgram(session, standin.env());
});

afterAll(() => stopAll(app, session, standin, browser));

const keptCopies = () => readdirSync(dirname(settingsFile)).filter((n) => n.startsWith('settings.json.corrupt-'));

test('the main view tells of the damaged file, and the first save keeps it beside the new one', async () => {
  const desktop = await browser.context.newPage();
  await desktop.goto(session.url);
  const mainFrame = 'iframe.webview[src*="view=main"]';
  await waitFor('the main window on the desktop', async () => (await desktop.locator(mainFrame).count()) > 0, 30_000);
  // The view's own frame is the main window's one page: a second copy would load after the first
  // save had already replaced the damaged file.
  await desktop.setViewportSize({ width: 1920, height: 1080 });
  const page = await waitFor('the main page', () => desktop.frames().find((f) => f.url().includes('view=main')));
  const notice = page.locator('.settings-load-notice');
  await expect.poll(() => notice.count(), { timeout: 30_000 }).toBe(1);
  expect(await notice.textContent()).toContain('设置文件无法读取');
  expect(await notice.textContent()).toContain('settings JSON parse failed: ');
  const shots = join(buildDir(), 'screenshots');
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, 'settings-damaged.png'), await desktop.screenshot());
  // The page runs on the fallback record, and its own saves may already have replaced the file: the
  // damaged text is then kept beside it.
  if (keptCopies().length === 0) expect(readFileSync(settingsFile, 'utf8')).toBe(damaged);

  await notice.locator('button').click();
  await expect.poll(() => notice.count()).toBe(0);

  // A save, as any page makes one: the damaged text is kept once, beside the new file.
  const probe = await browser.context.newPage();
  await probe.goto(`${app.origin}/wallpaper_mist_dark.png#orvelane-window=main&orvelane-secret=${app.secret}`);
  const bridge = await connectPage(probe);
  const record = { autoHideDesktopIcons: false, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.9, theme: 'light' };
  for (let i = 0; i < 2; i += 1) expect((await bridge.invoke('save_settings', { settings: record })).ok).toBe(true);
  const kept = keptCopies();
  expect(kept).toHaveLength(1);
  expect(readFileSync(join(dirname(settingsFile), kept[0]), 'utf8')).toBe(damaged);
  const loaded = await bridge.invoke('load_settings');
  expect(loaded.ok).toBe(true);
  expect((loaded.value as { theme: string }).theme).toBe('light');
});
