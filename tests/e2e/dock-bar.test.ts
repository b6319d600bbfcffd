// The dock pages on the scripted shell inside a simulated session: the dock window's page places and
// raises itself through its commands, follows the session's cursor, previews, toggles, closes and pins
// running applications, reorders and cancels, drags the whole bar and moves to another edge; the main
// page's embedded bar scales down to fit a narrow window.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { centreOf, movePointer, pointAt as pointAtIn, type WindowOrigin } from './lib/pointer';
import { dockScript } from './lib/dock';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { SETTINGS, surfaceScript } from './lib/surface';
import { waitFor } from './lib/shell';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let browser: Browser;
let shell: ScriptedShell;

const CODE = {
  id: 'running-00000000000000c0',
  identity: 'running-00000000000000c0',
  name: 'Code',
  executablePath: 'C:\\Apps\\Code.exe',
  icon: null,
  active: false,
  minimized: false,
  notificationBadge: '3',
  windows: [{ id: 'c0de', title: 'Code', active: false, minimized: false }],
};
const DOCK_SETTINGS = { ...SETTINGS, hideSystemTaskbar: true, dockDragLocked: false };
beforeAll(async () => {
  session = await startWinsim();
  browser = await launchBrowser();
  shell = await startScriptedShell({ script: dockScript(DOCK_SETTINGS, [CODE], { save_settings: { value: { ...DOCK_SETTINGS, dockSnapToEdge: false, dockPreventMaximizedOverlap: false } } }), env: { WINSIM_SOCKET: session.socket }, controlPage: () => browser.context.newPage() });
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  await session?.stop();
});

const stored = (page: Page, key: string) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
const lastArgs = (cmd: string) => shell.calls(cmd).at(-1)?.args;

async function dragBetween(page: Page, origin: WindowOrigin, fromSelector: string, to: (from: { x: number; y: number }) => { x: number; y: number }, finish: 'drop' | 'escape') {
  const from = await pointAt(page, origin, fromSelector);
  const target = to(from);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) await movePointer(page, session, origin, from.x + ((target.x - from.x) * i) / 12, from.y + ((target.y - from.y) * i) / 12);
  await waitFor('the drag overlay', async () => (await page.locator('.dock-drag-overlay-item').count()) === 1);
  // The sizing stops during the drag: the window was already sized for the magnified bar.
  const [panel, root] = await page.evaluate(() => [document.querySelector('.dock-panel')!, document.getElementById('root')!].map((e) => e.getBoundingClientRect().top));
  expect(panel).toBeGreaterThanOrEqual(root);
  if (finish === 'escape') await page.keyboard.press('Escape');
  await page.mouse.up();
  await waitFor('the drag to end', async () => (await page.locator('.dock-drag-overlay-item').count()) === 0);
}

const pointAt = (page: Page, origin: WindowOrigin, selector: string) => pointAtIn(page, page, session, origin, selector);

test('the dock window: placement, pointer, preview, running items, menus, pinning, order, floating drag and edges', { timeout: 180_000 }, async () => {
  const control = await shell.connectAs('main', await browser.context.newPage());
  await control.invoke('plugin:event|listen', { event: 'dock-items-updated' });
  const dockControl = await shell.connectAs('dock-window', await browser.context.newPage());
  const position = (await dockControl.invoke('plugin:window|outer_position', { label: 'dock-window' })).value as { x: number; y: number };
  const origin: WindowOrigin = { ...position, scale: 1 };

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1100, height: 320 });
  await page.goto(shell.windowUrl('dock-window'));
  await page.locator('.bottom-dock-bar-floating [aria-label="Code，3 条未读通知"]').waitFor();

  // Placed: the strip on the bottom edge with the taskbar hidden as the settings say, then shown.
  await shell.waitForCall('reveal_dock_window');
  expect(shell.calls('set_dock_reserved_space').find((c) => c.args.enabled)?.args).toMatchObject({ edge: 'bottom', taskbarHidden: true, inset: 0 });
  expect(lastArgs('reveal_dock_window')).toEqual({ edge: 'bottom' });
  expect(await page.locator('.dock-section.tools [data-dock-entry-id="dock:system-tool:clock"]').count()).toBe(1);
  expect(await page.locator('.dock-section.running-apps [data-running="true"][data-notification="true"]').count()).toBe(1);
  expect(await page.locator('.dock-section.system-buttons > *').count()).toBe(4);
  expect(await page.locator('body').getAttribute('class')).toContain('theme-dark');

  // Away from the bar the window is click-through; over it, interactive and raised; items near it grow.
  await movePointer(page, session, origin, 5, 5);
  await waitFor('click-through', () => lastArgs('set_dock_window_ignore_cursor_events')?.ignore === true);
  const running = '[data-dock-entry-id^="dock:running:"]';
  let code = await pointAt(page, origin, running);
  await waitFor('interactive', () => lastArgs('set_dock_window_ignore_cursor_events')?.ignore === false);
  await waitFor('the running item to grow', async () => ((await page.locator('[data-dock-entry-id^="dock:running:"]').boundingBox())?.width ?? 0) > 80);
  const preview = await shell.waitForCall('show_running_app_preview');
  expect(preview[0].args).toMatchObject({ windowIds: ['c0de'], dockPosition: 'bottom' });

  // A click toggles it and hides the preview at once; the menu closes its window.
  code = await pointAt(page, origin, running);
  await page.mouse.click(code.x, code.y);
  await waitFor('the toggle', () => lastArgs('toggle_running_app')?.appId === CODE.id);
  expect(lastArgs('hide_running_app_preview')).toEqual({ immediate: true });
  code = await pointAt(page, origin, running);
  await page.mouse.click(code.x, code.y, { button: 'right' });
  await page.locator('.dock-context-menu >> text=关闭窗口').click();
  await waitFor('the close', () => lastArgs('close_running_app')?.appId === CODE.id);
  expect(await page.locator('.dock-context-menu').count()).toBe(0);

  // Dragging the running program into the tools pins it, once, and main hears of it.
  // Ahead of the first tool's centre: the insert index is 0.
  const firstTool = await centreOf(page, '.dock-section.tools [data-dock-entry-id]');
  await dragBetween(page, origin, running, () => ({ x: firstTool.x - 30, y: firstTool.y }), 'drop');
  const apps = (await stored(page, 'orvelane_dock_apps')) as { path: string }[];
  expect(apps.filter((a) => a.path === CODE.executablePath)).toHaveLength(1);
  const order = (await stored(page, 'orvelane_dock_pinned_order')) as string[];
  expect(order[0]).toBe('dock:apps:C%3A%5CApps%5CCode.exe');
  await waitFor('main to hear', async () => (await control.events()).some((e) => e.event === 'dock-items-updated'));

  // A reorder persists; Escape during a drag puts the order back.
  const second = '.dock-section.tools [data-dock-entry-id] >> nth=1';
  const twoFurther = (from: { x: number; y: number }) => ({ x: from.x + 150, y: from.y });
  await dragBetween(page, origin, second, twoFurther, 'drop');
  const reordered = (await stored(page, 'orvelane_dock_pinned_order')) as string[];
  expect(reordered).not.toEqual(order);
  expect([...reordered].sort()).toEqual([...order].sort());
  expect(reordered.indexOf(order[1])).toBeGreaterThan(1);
  await dragBetween(page, origin, second, twoFurther, 'escape');
  expect(await stored(page, 'orvelane_dock_pinned_order')).toEqual(reordered);

  // Dragging the bar by its panel, with snapping on: both switches saved off, the strip released.
  // Pressed in the panel's top padding while the bar is at rest; a magnified item that slid under the
  // pointer before the press makes it an item press, so the gesture is tried again from rest. Where the
  // press landed is read as the bar reads it, so no attempt waits to see whether a drag began.
  await page.evaluate(() =>
    window.addEventListener(
      'pointerdown',
      (e) => {
        const t = e.target as HTMLElement;
        const onPanel = !!t.closest('.dock-panel') && !t.closest('[data-dock-entry-id], .dock-system-button, .dock-context-menu');
        (window as unknown as { panelPress: boolean }).panelPress = onPanel;
      },
      { capture: true },
    ),
  );
  const panelPressed = () => page.evaluate(() => (window as unknown as { panelPress?: boolean }).panelPress === true);
  // Pointer away, magnification ended and the bar shrunk back to its length at rest.
  const barAtRest = async (away = { x: 5, y: 5 }) => {
    await movePointer(page, session, origin, away.x, away.y);
    await waitFor('the bar at rest', async () => (await page.locator('.dock-panel[data-pointer-active]').count()) === 0);
    let panel = (await page.locator('.dock-panel').boundingBox())!;
    await waitFor('a still panel', async () => {
      const now = (await page.locator('.dock-panel').boundingBox())!;
      const still = Math.abs(now.width - panel.width) < 0.5;
      panel = now;
      return still;
    });
    return panel;
  };
  // Whether the hover reaches the magnifier before the press does is a race on every attempt.
  for (let attempt = 0; attempt < 10 && !(await panelPressed()); attempt++) {
    const panel = await barAtRest();
    const grip = { x: panel.x + panel.width / 2, y: panel.y + 3 };
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await movePointer(page, session, origin, grip.x + 30, grip.y - 10, 3);
    await page.mouse.up();
  }
  expect(await panelPressed()).toBe(true);
  await shell.waitForCall('finish_dock_window_drag');
  expect(shell.calls('start_dock_window_drag')).toHaveLength(1);
  expect(shell.calls('save_settings')[0].args.settings).toMatchObject({ dockSnapToEdge: false, dockPreventMaximizedOverlap: false });
  expect(lastArgs('set_dock_reserved_space')).toMatchObject({ enabled: false });

  // Another edge: the strip goes to the left and the bar stands upright. Changed with the bar at rest,
  // as from the settings window, and the pointer where neither bar reaches (a bar magnified under it
  // measures thick). Counted before the event: the page may resize before the emit returns.
  await barAtRest({ x: 1000, y: 300 });
  const resizesBefore = shell.calls('resize_dock_window').length;
  await shell.emit('settings-updated', { ...DOCK_SETTINGS, dockPosition: 'left', theme: 'light' });
  await page.locator('.bottom-dock-bar.is-vertical').waitFor();
  await waitFor('the left strip', () => shell.calls('set_dock_reserved_space').some((c) => c.args.enabled && c.args.edge === 'left'));
  // Upright from the first resize on; the bar as thick as a horizontal one, its system buttons on the
  // items' line and drawn at the items' scale. A resize without an edge was asked before the page had
  // the new settings (snapping was off until then): the bar coming to rest after the drag sizes it.
  const upright = shell.calls('resize_dock_window').slice(resizesBefore).filter((c) => c.args.edge !== null);
  expect(upright.length).toBeGreaterThan(0);
  for (const c of upright) expect(Number(c.args.height)).toBeGreaterThan(Number(c.args.width));
  const leftStrip = shell.calls('set_dock_reserved_space').find((c) => c.args.enabled && c.args.edge === 'left')!;
  expect(Number(leftStrip.args.thickness)).toBeLessThanOrEqual(72);
  const boxes = await page.evaluate(() =>
    ['.dock-section.tools [data-dock-entry-id]', '.dock-system-menu', '.dock-system-network-sound'].map((q) => {
      const r = document.querySelector(q)!.getBoundingClientRect();
      return { centre: r.left + r.width / 2, width: r.width };
    }),
  );
  const [item, menuButton, networkSound] = boxes;
  expect(Math.abs(menuButton.centre - item.centre)).toBeLessThanOrEqual(1);
  expect(Math.abs(networkSound.centre - item.centre)).toBeLessThanOrEqual(1);
  expect(networkSound.width).toBeCloseTo(menuButton.width, 0);
  expect(await page.locator('body').getAttribute('class')).toContain('theme-light');
  await page.screenshot({ path: join(process.env.ORVELANE_BUILD_DIR ?? tmpdir(), 'e2e-screenshots', 'dock-window-left-light.png') });
  await page.close();
});

test('the embedded bar keeps the launcher contract and scales down to fit a narrow region', async () => {
  shell.setScript(surfaceScript({ get_dock_window_visible: { value: false }, get_running_apps: { value: [] }, resolve_running_app_identity: { value: null } }));
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.goto(shell.windowUrl('main'));
  const bar = page.locator('.bottom-dock-bar:not(.bottom-dock-bar-floating)');
  await bar.waitFor();
  expect(await page.locator('.bottom-dock-bar .dock-section.tools [data-dock-entry-id]').count()).toBeGreaterThan(5);
  await waitFor('the full size', async () => (await bar.getAttribute('data-embedded-scale')) === '1');
  // The surface zooms its whole content with the window, so the region the bar lives in is what narrows.
  const natural = await bar.evaluate((e) => e.querySelector('.dock-panel')!.scrollWidth);
  // Every scale the bar takes from here on, in order.
  await bar.evaluate((e) => {
    const scales: string[] = [];
    (window as unknown as { scales: string[] }).scales = scales;
    new MutationObserver(() => scales.push(e.getAttribute('data-embedded-scale') ?? '')).observe(e, { attributeFilter: ['data-embedded-scale'] });
  });
  // Too narrow a region is not fitted. An observer made after the bar's own hears of the new width
  // after the bar has measured it; two frames later any scale that measure set has been drawn.
  await bar.evaluate(
    (e) =>
      new Promise<void>((done) => {
        const parent = e.parentElement!;
        parent.style.width = '300px';
        const seen = new ResizeObserver(() => {
          seen.disconnect();
          requestAnimationFrame(() => requestAnimationFrame(() => done()));
        });
        seen.observe(parent);
      }),
  );
  expect(await bar.getAttribute('data-embedded-scale')).toBe('1');
  await bar.evaluate((e) => (e.parentElement!.style.width = '480px'));
  await waitFor('the bar to fit', async () => Math.abs(Number(await bar.getAttribute('data-embedded-scale')) - 480 / natural) < 0.01);
  // The only scales taken were toward the wider region: none came from the narrow one.
  const scales = await page.evaluate(() => (window as unknown as { scales: string[] }).scales);
  for (const s of scales) expect(Number(s)).toBeGreaterThan(480 / natural - 0.01);
  const box = (await bar.boundingBox())!;
  expect(box.width).toBeLessThanOrEqual(481);
  await page.close();
});
