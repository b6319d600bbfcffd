// Updates of the main surface against the remote-services stand-in (HTTPS, its throw-away key): a signed
// update downloaded with progress and installed; a tampered package; a forced policy without a package;
// a hot update answered 405 to HEAD, then GET, leading the window to the stand-in's page, whose command
// calls the shell refuses; a hot update of a foreign origin.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { rawRequest, upgradeHeaders } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { closeDialog, openDialog } from './lib/settings-dialog';
import { REMOTE_FALLBACK_POLICY, surfaceScript } from './lib/surface';
import { stopAll } from './lib/program';

let standin: Standin;
let browser: Browser;
let shell: ScriptedShell;
let page: Page;

beforeAll(async () => {
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
  shell = await startScriptedShell({
    script: surfaceScript(),
    env: { ...standin.env(), ORVELANE_TEST_UPDATER_PUBKEY: standin.info.pubkey },
  });
  page = await browser.context.newPage();
});

afterAll(() => stopAll(browser, shell, standin));

// Each scenario sets the release the manifest offers (by default none newer) and the policy.
async function open(policy: Record<string, unknown> = {}, release: Record<string, unknown> = { version: '0.4.1' }) {
  await standin.control('update/release', release);
  shell.setScript(surfaceScript({ load_update_policy: { value: { ...REMOTE_FALLBACK_POLICY, source: 'remote', ...policy } } }));
  await page.goto(shell.windowUrl('main'));
  await page.reload();
}

const toast = () => page.locator('.update-toast');
const errorToast = () => page.locator('.update-error-toast[role="alert"]');

// Whether the element at the centre of each of `selector`'s matches is that match (or inside it).
const onTop = (selector: string) =>
  page.$$eval(selector, (els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    }),
  );

const openers = {
  settings: { open: () => openDialog(page), controls: '.settings-modal-close, .settings-tab-button', count: 8, close: () => closeDialog(page) },
  'sticky note': {
    open: () => page.click('.sticky-note-widget'),
    controls: '.sticky-note-modal-btn, .sticky-note-add',
    count: 3,
    close: () => page.click('.sticky-note-modal-btn.is-close'),
  },
};
test.each([
  { dialog: 'settings', width: 1280, height: 720, toastOnTop: true },
  { dialog: 'settings', width: 1180, height: 760, toastOnTop: true },
  { dialog: 'settings', width: 1920, height: 1080, toastOnTop: true },
  // no room beside the dialog: the dialog (the settings' with the update in its About tab) comes first
  { dialog: 'settings', width: 800, height: 600, toastOnTop: false },
  // the note's wide editor leaves no room either, less still maximised
  { dialog: 'sticky note', width: 1280, height: 720, toastOnTop: false },
  { dialog: 'sticky note', width: 2560, height: 1080, toastOnTop: true },
] as const)('an update offered while the $dialog dialog is open at $width x $height: neither covers the other', async ({ dialog, width, height, toastOnTop }) => {
  const opener = openers[dialog];
  await page.setViewportSize({ width, height });
  await open({}, { version: '0.5.0', notes: '修复问题' });
  await expect.poll(() => toast().locator('.update-toast-title').textContent(), { timeout: 30_000 }).toBe('发现新版本: v0.5.0');
  await opener.open();
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await expect.poll(() => onTop(opener.controls)).toEqual(Array(opener.count).fill(true));
  await expect.poll(() => onTop('.update-toast button')).toEqual([toastOnTop, toastOnTop]);
  if (dialog === 'sticky note') {
    // Maximised, it leaves no room: its own buttons come first.
    await page.click('.sticky-note-modal-btn[aria-label="最大化窗口"]');
    await expect.poll(() => onTop(opener.controls)).toEqual(Array(opener.count).fill(true));
    await expect.poll(() => onTop('.update-toast button')).toEqual([false, false]);
  }
  await opener.close();
  await expect.poll(() => onTop('.update-toast button')).toEqual([true, true]);
  await page.setViewportSize({ width: 1280, height: 720 });
});

test('a signed update: offered, downloaded with progress, installed passively; a tampered package fails', async () => {
  await open({}, { version: '0.5.0', notes: '修复问题<BR/>提升速度' });
  await expect.poll(() => toast().locator('.update-toast-title').textContent(), { timeout: 30_000 }).toBe('发现新版本: v0.5.0');
  expect(await toast().locator('.update-toast-body').innerText()).toBe('修复问题\n提升速度');
  expect(await toast().locator('.update-toast-body br').count()).toBe(1);
  expect(await toast().locator('button').allTextContents()).toEqual(['暂不更新', '立即更新']);
  const labels: string[] = [];
  await page.exposeFunction('__label', (t: string) => labels.push(t));
  await page.evaluate(() => {
    const main = document.querySelector('.update-toast-main')!;
    new MutationObserver(() => (window as unknown as { __label(t: string): void }).__label(main.textContent ?? '')).observe(main, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await toast().locator('.update-toast-main').click();
  await expect.poll(() => shell.info().installs.length, { timeout: 30_000 }).toBe(1);
  expect(shell.info().installs[0]).toMatch(/orvelane-rireririv_0\.5\.0_x64-setup\.exe" \/P \/R$/);
  // The progress is shown while downloading (its figures are tested with the progress counter).
  expect(labels.some((l) => /^下载中 \d+%$/.test(l))).toBe(true);
  expect(await errorToast().count()).toBe(0);

  await open({}, { version: '0.5.1', tamper: true });
  await expect.poll(() => toast().locator('.update-toast-title').textContent(), { timeout: 30_000 }).toBe('发现新版本: v0.5.1');
  await toast().locator('.update-toast-main').click();
  await expect.poll(() => errorToast().locator('.update-error-toast-message').textContent(), { timeout: 30_000 }).toBe(
    '下载安装包失败，请检查更新地址后重试。',
  );
  expect(shell.info().installs.length).toBe(1);
  await errorToast().locator('button[aria-label="关闭错误提示"]').click();
  await expect.poll(() => errorToast().count()).toBe(0);
});

test('a forced policy without a package: a blocking "重新检查" toast without "later"', async () => {
  const manifests = () => standin.log().then((log) => log.filter((r) => r.path === '/latest.json').length);
  const start = await manifests();
  await open({ forceUpdate: true, minSupportedVersion: ' 9.0.0', message: '<b>请更新</b>' });
  await expect.poll(() => page.locator('.update-toast-backdrop .update-toast--blocking').count(), { timeout: 30_000 }).toBe(1);
  expect(await toast().locator('.update-toast-title').textContent()).toBe('需要更新');
  expect(await toast().locator('.update-toast-body').textContent()).toBe(
    '当前版本低于最低支持版本，但暂未找到可用安装包。请重新检查更新，或联系管理员。',
  );
  // The automatic check runs once the page is idle; the button reads the same before it starts, so wait
  // for its request, then for its end: afterwards only the check button.
  await expect.poll(manifests, { timeout: 30_000 }).toBeGreaterThan(start);
  await expect.poll(() => toast().locator('button').allTextContents(), { timeout: 30_000 }).toEqual(['重新检查']);
  const before = await manifests();
  await toast().locator('.update-toast-main').click();
  await expect.poll(manifests).toBe(before + 1);
});

test('a hot update: HEAD 405, then GET, then the window shows the stand-in page, which the shell refuses', async () => {
  await standin.setFault('/hot/', 'head-405');
  await standin.clearLog();
  const url = `${standin.info.addresses.update}/hot/`;
  await open({ hotUpdateVersion: '0.4.2', hotUpdateUrl: ` ${url} `, hotUpdateMessage: '新的在线资源' });
  await expect.poll(() => toast().locator('.update-toast-title').textContent(), { timeout: 30_000 }).toBe('在线更新可用: v0.4.2');
  expect(await toast().locator('.update-toast-body').textContent()).toBe('新的在线资源');
  await Promise.all([page.waitForURL(url), toast().locator('.update-toast-main').click()]);
  expect(await page.locator('#hot-update').textContent()).toBe('在线更新页面');
  const hot = (await standin.log()).filter((r) => r.path === '/hot/');
  expect(hot.slice(0, 2).map((r) => [r.method, r.status])).toEqual([
    ['HEAD', 405],
    ['GET', 200],
  ]);

  // The page now is of another origin: even with the run's secret the bridge refuses it.
  const refused = await page.evaluate(
    ({ origin, secret }) =>
      new Promise<string>((resolve) => {
        const ws = new WebSocket(`${origin.replace('http', 'ws')}/__bridge?label=main&secret=${secret}`);
        ws.onopen = () => resolve('opened');
        ws.onerror = () => resolve('refused');
      }),
    { origin: shell.origin, secret: shell.secret },
  );
  expect(refused).toBe('refused');
  // What the shell itself answers a connection from that origin, secret and all.
  const upgrade = await rawRequest(shell.port, `/__bridge?label=main&secret=${shell.secret}`, upgradeHeaders(new URL(shell.origin).host, new URL(url).origin));
  expect(upgrade.status).toBe(403);
  await standin.clearFaults();
});

test('a hot update of a foreign origin shows the "hot" error and stays', async () => {
  await open({ hotUpdateVersion: '0.4.2', hotUpdateUrl: 'https://elsewhere.invalid/hot/' });
  await expect.poll(() => toast().locator('.update-toast-main').textContent(), { timeout: 30_000 }).toBe('刷新生效');
  await toast().locator('.update-toast-main').click();
  await expect.poll(() => errorToast().locator('.update-error-toast-message').textContent()).toBe('在线更新失败，请检查更新地址后重试。');
  expect(new URL(page.url()).origin).toBe(shell.origin);
});
