// The desktop view's address and the pages' storage, with the real program on a simulated session: the
// view opened from the session's 127.0.0.1 address leads to the pages' own site, a sticky note typed
// there survives a restart of the program, and a second browser (its frames denied their storage, or
// with a fresh storage of its own) changes nothing the first one keeps: a dock item deleted there
// stays deleted.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import type { Frame } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { startWinsim, viewFrame, type WinsimRun } from './lib/winsim';

const NOTES = 'C:\\Apps\\Notes\\notes.exe';
const DOCK_KEYS = ['orvelane_dock_apps', 'orvelane_dock_weblinks', 'orvelane_dock_system_tools', 'orvelane_sticky_note_widget'];

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let second: Browser | undefined;
let settingsFile = '';

const stored = (frame: Frame) => frame.evaluate((keys) => keys.map((k) => localStorage.getItem(k)), DOCK_KEYS);

beforeAll(async () => {
  session = await startWinsim();
  settingsFile = session.hostPath(`${APP_DATA}\\settings.json`);
  session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, dockAutoHide: false, theme: 'dark', language: 'zh' }));
  session.writeFile(NOTES, 'MZ');
  await session.control('taskbar-pins', `Notes.lnk=${NOTES}`);
  browser = await launchBrowser();
  app = await startProgram(session);
}, 60_000);

afterAll(() => stopAll(second, browser, app, session));

test('the view keeps a typed note across a restart; a second browser, denied its storage or with a fresh one, changes nothing', { timeout: 240_000 }, async () => {
  await waitFor('the main window', () => app.info().windows.main, 30_000);
  const view = await browser.context.newPage();
  await view.setViewportSize({ width: 1920, height: 1080 });
  await view.goto(session.url);
  expect(new URL(view.url()).hostname).toBe(new URL(app.origin).hostname);
  expect(new URL(view.url()).port).toBe(new URL(session.url).port);

  const main = await waitFor('the main page', () => viewFrame(view, 'main'), 30_000);
  await main.locator('.sticky-note-widget').click({ timeout: 30_000 });
  await main.locator('.sticky-note-add').first().click();
  await main.locator('.sticky-note-editor-content').fill('milk and bread');
  await main.locator('.sticky-note-modal-btn.is-close').click();
  await expect.poll(async () => (await stored(main))[3] ?? '', { timeout: 10_000 }).toContain('milk and bread');
  // The dock's page took in the taskbar's pin.
  await waitFor('the dock window', () => app.info().windows['dock-window'], 60_000);
  const dock = await waitFor('the dock page', () => viewFrame(view, 'dock-window'), 60_000);
  await expect.poll(async () => (await stored(dock))[0] ?? '', { timeout: 30_000 }).toContain('Notes.lnk');

  await app.stop();
  app = await startProgram(session);
  const again = await waitFor('the main page after the restart', async () => {
    const f = await viewFrame(view, 'main');
    return f && f !== main ? f : undefined;
  }, 30_000);
  await expect.poll(() => again.locator('.sticky-note-card-count').textContent(), { timeout: 30_000 }).toBe('1');
  const dockAgain = await waitFor('the dock page after the restart', async () => {
    const f = await viewFrame(view, 'dock-window');
    return f && f !== dock ? f : undefined;
  }, 60_000);
  await dockAgain.locator('[data-dock-entry-id^="dock:apps:"][aria-label="Notes"]').waitFor({ timeout: 30_000 });
  // The user deletes the taskbar's pin from the dock, in the settings dialog.
  await again.click('.titlebar-button[title="系统设置"]');
  await again.click('.settings-tab-button:has-text("Dock 栏")');
  await again.locator('.settings-dock-item:has(.settings-dock-item-label:text-is("Notes")) .settings-dock-item-delete').click();
  await again.click('.settings-dock-delete-popover .is-danger');
  await expect.poll(async () => (await stored(dockAgain))[0] ?? '', { timeout: 10_000 }).not.toContain('Notes.lnk');
  const kept = await stored(dockAgain);
  const settingsBefore = readFileSync(settingsFile, 'utf8');

  // Whatever a second browser sends reaches this listener of the first one.
  const probe = await browser.context.newPage();
  await probe.goto(app.quietUrl('main'));
  const listener = await connectPage(probe);
  await listener.listen('dock-items-updated');
  await listener.listen('view-storage-barrier');

  for (const denyStorage of [true, false]) {
    second = await launchBrowser();
    await second.context.addInitScript((deny: boolean) => {
      // Third-party frames are refused their storage.
      if (deny)
        Object.defineProperty(window, 'localStorage', {
          configurable: true,
          get() {
            throw new DOMException("Failed to read the 'localStorage' property from 'Window': Access is denied for this document.", 'SecurityError');
          },
        });
      // The page's own socket, with the commands it sent and the replies it got.
      const w = window as unknown as { __sent: Record<number, string>; __replied: number[]; __ws?: WebSocket };
      w.__sent = {};
      w.__replied = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (this: WebSocket, data: string | ArrayBufferLike | Blob | ArrayBufferView) {
        if (!w.__ws) {
          w.__ws = this;
          this.addEventListener('message', (m) => {
            if (typeof m.data !== 'string') return;
            const f = JSON.parse(m.data) as { type: string; id: number };
            if (f.type === 'reply') w.__replied.push(f.id);
          });
        }
        if (typeof data === 'string') {
          const f = JSON.parse(data) as { type: string; id: number; cmd: string };
          if (f.type === 'invoke') w.__sent[f.id] = f.cmd;
        }
        return send.call(this, data);
      };
    }, denyStorage);
    const other = await second.context.newPage();
    await other.setViewportSize({ width: 1920, height: 1080 });
    await other.goto(session.url);
    const otherDock = await waitFor('the second dock page', () => viewFrame(other, 'dock-window'), 30_000);
    // The taskbar import's answer has arrived: what the page sends on it went out in the same task. A
    // barrier on the page's own socket comes after it.
    await otherDock.waitForFunction(() => {
      const w = window as unknown as { __sent: Record<number, string>; __replied: number[] };
      return Object.entries(w.__sent).some(([id, cmd]) => cmd === 'get_taskbar_pinned_apps' && w.__replied.includes(Number(id)));
    }, null, { timeout: 30_000 });
    await otherDock.evaluate((deny) => {
      const w = window as unknown as { __ws: WebSocket };
      w.__ws.send(JSON.stringify({ type: 'invoke', id: 1e9, cmd: 'plugin:event|emit', args: { event: 'view-storage-barrier', payload: deny } }));
    }, denyStorage);
    await waitFor('the barrier', async () => (await listener.events()).some((e) => e.event === 'view-storage-barrier' && e.payload === denyStorage), 10_000);

    expect({ denyStorage, sent: (await listener.events()).filter((e) => e.event === 'dock-items-updated') }).toEqual({ denyStorage, sent: [] });
    expect(await stored(dockAgain)).toEqual(kept);
    await second.close();
    second = undefined;
  }
  expect(readFileSync(settingsFile, 'utf8')).toBe(settingsBefore);
});
