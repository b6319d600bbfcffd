// The real program on a simulated session: 3.8 s after the deferred start-up the dock window stands at
// the bottom centre; asked by its page it reserves its strip; the tray's "关闭 Dock" gives the taskbar back.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { type WindowRow, startWinsim, type WinsimRun } from './lib/winsim';
import { connectPage } from './lib/page-bridge';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let launchedAt = 0;

interface State {
  windows: WindowRow[];
  monitors: { rect: number[]; work: number[]; primary: boolean }[];
  explorer: { appbar_state: number };
}

async function state(): Promise<State> {
  return JSON.parse(await session.control('state')) as State;
}
async function dockRow(): Promise<WindowRow | undefined> {
  const hwnd = app.info().windows['dock-window'] ? (await state()).windows.find((w) => w[2] === 'Dock') : undefined;
  return hwnd;
}

beforeAll(async () => {
  session = await startWinsim();
  browser = await launchBrowser();
  launchedAt = Date.now();
  app = await startProgram(session);
});

afterAll(() => stopAll(app, session, browser));

test('the dock stands at the bottom centre with its strip, and the tray switches it off', async () => {
  await waitFor('the dock window', () => app.info().windows['dock-window'], 30_000);
  // 1.2 s before the deferred start-up's steps, 3.8 s after them.
  expect(Date.now() - launchedAt).toBeGreaterThanOrEqual(5000);
  // The window is made first and placed by the next step, so the test waits for the placed bottom edge.
  const placed = await waitFor('the dock placed on its edge', async () => {
    const r = await dockRow();
    return r && r[7][3] === 1032 ? r : undefined;
  });
  expect(placed[7]).toEqual([500, 892, 1420, 1032]);  // above the 48-pixel taskbar of 1920 x 1080

  // The dock page, once it runs, sizes the window to its bar and reserves the strip above the taskbar.
  const page = await browser.context.newPage();
  await page.goto(app.windowUrl('dock-window'));
  const bridge = await connectPage(page);
  const strip = await waitFor('the page\'s strip', async () => {
    const work = (await state()).monitors[0].work[3];
    return work < 1032 ? work : undefined;
  }, 20_000);
  let s = await state();
  const rect = await waitFor('the dock on its strip', async () => {
    const r = (await dockRow())![7];
    return r[3] === 1032 ? r : undefined;
  });
  expect(Math.abs(rect[0] + rect[2] - 1920)).toBeLessThanOrEqual(1);  // centred
  expect(((await dockRow())![3] & 0x10000000) !== 0).toBe(true);  // shown by its first placement

  // Another edge and back: one change takes the window to its new shape on the new strip, and every
  // shape seen on the way is the old one or the new one (never the old shape on the new edge).
  const loaded = (await bridge.invoke('load_settings')).value as Record<string, unknown>;
  const edges: [string, (r: number[], work: number[]) => boolean, (r: number[]) => boolean][] = [
    ['left', (r, work) => work[0] > 0 && r[0] === 0 && r[2] - r[0] < r[3] - r[1], (r) => r[2] - r[0] < r[3] - r[1]],
    ['bottom', (r, work) => work[0] === 0 && work[3] < 1032 && r[3] === 1032, (r) => r[2] - r[0] > r[3] - r[1]],
  ];
  for (const [edge, settled, newShape] of edges) {
    const before = (await dockRow())![7];
    const seen: number[][] = [];
    await bridge.invoke('plugin:event|emit', { event: 'settings-updated', payload: { ...loaded, dockPosition: edge } });
    await waitFor(`the dock on the ${edge} strip`, async () => {
      const s = await state();
      const r = s.windows.find((w) => w[2] === 'Dock')![7];
      seen.push(r);
      return settled(r, s.monitors[0].work);
    }, 10_000);
    for (const r of seen) expect(String(r) === String(before) || newShape(r), `${edge}: ${r}`).toBe(true);
  }

  // The taskbar hidden as the settings ask; then the tray's dock item.
  expect(await bridge.invoke('set_system_taskbar_visible', { visible: false })).toMatchObject({ ok: true });
  expect((await state()).explorer.appbar_state & 1).toBe(1);
  // The taskbar command repeats the strip request: now the monitor's own edge.
  await waitFor('the dock at the monitor edge', async () => (await dockRow())?.[7][3] === 1080, 10_000);
  expect((await state()).monitors[0].work[3]).toBe(1080 - (1032 - strip));
  const icons = await session.call<{ tip: string; hwnd: number; id: number }[]>({ op: 'sim.tray_icons' });
  const icon = icons.find((t) => t.tip.length > 0) ?? icons[0];
  await session.call({ op: 'sim.click_tray_icon', hwnd: icon.hwnd, id: icon.id, mouse: 0x7b });
  await waitFor('the tray menu', async () => (await session.control('menu').catch(() => '')).includes('关闭 Dock'), 10_000);
  await session.control('menu-choose', '关闭 Dock');

  await waitFor('the dock window to close', () => !app.info().windows['dock-window'], 10_000);
  s = await state();
  expect(s.explorer.appbar_state & 1).toBe(0);  // the taskbar is back
  expect(s.monitors[0].work[3]).toBe(1032);     // and the strip released
  const data = session.hostPath(APP_DATA);
  const settings = JSON.parse(readFileSync(join(data, 'settings.json'), 'utf8'));
  expect(settings.hideSystemTaskbar).toBe(false);
  const saved = JSON.parse(readFileSync(join(data, 'dock_window.json'), 'utf8'));
  expect(saved).toMatchObject({ enabled: false, position_x: rect[0] });
  expect(saved.position_y + (rect[3] - rect[1])).toBe(1080);
  const marker = JSON.parse(readFileSync(join(data, 'system-state-recovery.json'), 'utf8'));
  expect(marker.taskbar ?? null).toBeNull();
  expect(app.output()).not.toContain('failed to');
});
