// The real program with its pages on a simulated session through the display changes users make: a
// full-screen program on either monitor, a resolution and a scale changed in place, another monitor
// made primary, the monitor holding the bars unplugged, and Win+D; after each the top bar, the dock,
// their strips, the ball and an open popup stand where they belong on the new layout at its scale, and
// the taskbar stays hidden. Then the quit, and a kill -9 in a second run after each change, give back
// exactly the user's taskbar, desktop icons and the work areas Explorer alone gives on that layout.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, openDesktopView, startProgram, stopAll } from './lib/program';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { look, type Look } from './lib/desktop-look';
import { launchBrowser, type Browser } from './lib/browser';
import type { Page } from 'playwright-core';
import { type WindowRow, isShown, startWinsim, viewFrame, type WinsimRun } from './lib/winsim';

const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
type Rect = [number, number, number, number];
interface Monitor { id: number; rect: Rect; work: Rect; primary: boolean; scale: number }
interface State { windows: WindowRow[]; monitors: Monitor[]; foreground: number; appbars: number }
const POPUP = 'OrvelaneVolumePopup';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let bar: PageBridge;
// The desktop as the user had it before the program's first start.
let user: Look;
// The session's desktop view, holding the dock's page whose panel the strip is as thick as.
let desktop: Page;

const state = async () => JSON.parse(await session.control('state')) as State;
const titled = (s: State, title: string) => s.windows.find((w) => w[2] === title);
const classed = (s: State, cls: string) => s.windows.filter((w) => w[1] === cls);

async function layout() {
  const s = await state();
  const dockPage = await viewFrame(desktop, 'dock-window');
  const panel = (await dockPage?.evaluate(() => document.querySelector('.dock-panel')?.getBoundingClientRect().height ?? 0).catch(() => 0)) ?? 0;
  const pick = (t: string) => { const r = titled(s, t); return r ? { rect: r[7], shown: isShown(r), ex: r[4].toString(16) } : undefined; };
  return {
    monitors: s.monitors.map((m) => ({ rect: m.rect, work: m.work, primary: m.primary, scale: m.scale })),
    topBar: pick('顶部栏'), ball: pick('悬浮球'), main: pick('桌面'),
    popup: classed(s, POPUP).filter(isShown).map((w) => w[7]),
    dock: s.windows.filter((w) => /dock/i.test(w[2])).map((w) => [w[1], w[2], w[7], isShown(w)]),
    taskbars: [...classed(s, 'Shell_TrayWnd'), ...classed(s, 'Shell_SecondaryTrayWnd')].map((w) => [w[1], w[7], (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK]),
    appbars: s.appbars,
    dockPanel: panel,
  };
}

beforeAll(async () => {
  session = await startWinsim();
  // Every required key: a file without them does not read, and a start slow enough to reach the
  // taskbar's step before a page saved a whole file would give the taskbar back.
  session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: true, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96, topBarEnabled: true, theme: 'dark', language: 'zh' }));
  session.writeFile(`${APP_DATA}\\floating_ball.json`, JSON.stringify({ enabled: true, position: null }));
  browser = await launchBrowser();
  user = await look(session);
  app = await startProgram(session);
  const { view } = await openDesktopView(browser, session);
  bar = await connectPage(await waitFor('the top bar\'s page', () => viewFrame(view, 'top-bar'), 60_000));
  desktop = view;
  await waitFor('the taskbar hidden', async () => classed(await state(), 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK), 120_000);
  await waitFor('the dock and the ball shown', async () => { const l = await layout(); return l.ball?.shown && l.dock.some((d) => d[1] === 'Dock' && d[3]); }, 60_000);
}, 240_000);

afterAll(() => stopAll(browser, app, session));

const inside = (r: Rect, m: Rect) => r[0] >= m[0] && r[1] >= m[1] && r[2] <= m[2] && r[3] <= m[3];
const monitorOf = (l: Layout, r: Rect) => l.monitors.find((m) => inside(r, m.rect));
type Layout = Awaited<ReturnType<typeof layout>>;

// Where everything belongs on the layout of the moment; the first thing out of place, or null.
function misplaced(l: Layout, checkThickness = true): string | null {
  const p = l.monitors.find((m) => m.primary)!;
  const barHeight = Math.round(30 * p.scale);
  const top: Rect = [p.rect[0], p.rect[1], p.rect[2], p.rect[1] + barHeight];
  if (!l.topBar?.shown || JSON.stringify(l.topBar.rect) !== JSON.stringify(top)) return `top bar at ${JSON.stringify(l.topBar)}, not ${JSON.stringify(top)}`;
  if (p.work[1] !== top[3]) return `work area ${JSON.stringify(p.work)} does not start below the bar`;
  const dock = l.dock.find((d) => d[1] === 'Dock');
  const host = l.dock.find((d) => d[1] !== 'Dock');
  if (!dock || !dock[3] || !inside(dock[2] as Rect, p.rect)) return `dock at ${JSON.stringify(dock)} is not on the primary monitor`;
  const strip = host?.[2] as Rect | undefined;
  if (!strip || strip[3] !== p.rect[3] || strip[0] !== p.rect[0] || strip[2] !== p.rect[2]) return `dock strip ${JSON.stringify(strip)} is not at the primary monitor's bottom`;
  if (p.work[3] !== strip[1]) return `work area ${JSON.stringify(p.work)} does not end at the dock's strip`;
  // As thick as the panel drawn at the monitor's scale (drawn smaller where the monitor is too narrow).
  const thickness = Math.ceil(l.dockPanel * p.scale);
  if (checkThickness && (!l.dockPanel || Math.abs(strip[3] - strip[1] - thickness) > 1)) return `dock strip ${JSON.stringify(strip)} is not the panel's ${l.dockPanel} × ${p.scale} thick`;
  for (const m of l.monitors) if (!m.primary && JSON.stringify(m.work) !== JSON.stringify(m.rect)) return `a strip is left on ${JSON.stringify(m)}`;
  if (l.appbars !== 2) return `${l.appbars} AppBars`;
  if (!l.taskbars.every((t) => t[2])) return `a taskbar shows: ${JSON.stringify(l.taskbars)}`;
  const ball = l.ball?.rect as Rect | undefined;
  const ballMonitor = ball && monitorOf(l, ball);
  if (!l.ball?.shown || !ballMonitor) return `ball at ${JSON.stringify(l.ball)} is off-screen`;
  if (ball[2] - ball[0] !== Math.round(64 * ballMonitor.scale)) return `ball ${JSON.stringify(ball)} is not sized for scale ${ballMonitor.scale}`;
  const main = l.main?.rect as Rect | undefined;
  if (main && main[0] > -32000 && !monitorOf(l, main)) return `main at ${JSON.stringify(main)} is off-screen`;
  for (const r of l.popup) if (!inside(r, p.work)) return `a popup at ${JSON.stringify(r)} is outside the work area ${JSON.stringify(p.work)}`;
  return null;
}

async function settles(what: string, checkThickness = true) {
  let last: string | null = 'not looked';
  try {
    await waitFor(what, async () => (last = misplaced(await layout(), checkThickness)) === null, 20_000);
  } catch (e) {
    throw new Error(`${what}: ${last}`);
  }
}

const primaryId = async () => (await state()).monitors.find((m) => m.primary)!.id;
// Whether `a` lies above `b` in the z-order (the state lists windows from the top).
const above = (s: State, a: number, b: number) => s.windows.findIndex((w) => w[0] === a) < s.windows.findIndex((w) => w[0] === b);

test('full screen on the other monitor leaves the ball; on its own the ball hides and the top bar steps aside, and back', async () => {
  await settles('the start-up layout');
  const other = Number(await session.control('monitor-add', '1920', '0', '1920', '1080'));
  await settles('a second monitor');
  const start = async (name: string) => JSON.parse(await session.control('program-start', name, name)) as { hwnd: number; pid: number };
  const bar = titled(await state(), '顶部栏')![0];
  const near = await start('near.exe');
  const far = await start('far.exe');
  await session.call({ op: 'SetWindowPos', hwnd: far.hwnd, after: 0, x: 2100, y: 100, cx: 800, cy: 600, flags: 0x14 });
  await session.control('fullscreen', String(far.hwnd));
  // The program has seen the far program in front once the top bar, sunk behind a maximised window
  // on its own monitor, comes back as the far one takes the foreground again.
  await session.call({ op: 'SetForegroundWindow', hwnd: near.hwnd });
  await session.call({ op: 'show', hwnd: near.hwnd, cmd: 3 });
  await waitFor('the top bar below the maximised program', async () => above(await state(), near.hwnd, bar), 10_000);
  await session.call({ op: 'SetForegroundWindow', hwnd: far.hwnd });
  await waitFor('the top bar back in front', async () => above(await state(), bar, near.hwnd), 10_000);
  expect(isShown(titled(await state(), '悬浮球'))).toBe(true);
  await session.call({ op: 'show', hwnd: near.hwnd, cmd: 1 });

  await session.call({ op: 'SetForegroundWindow', hwnd: near.hwnd });
  await session.control('fullscreen', String(near.hwnd));
  await waitFor('the ball hidden', async () => !isShown(titled(await state(), '悬浮球')), 10_000);
  await waitFor('the top bar below the full-screen program', async () => above(await state(), near.hwnd, bar), 10_000);
  await session.control('fullscreen', String(near.hwnd), 'off');
  await waitFor('the top bar back above it', async () => above(await state(), bar, near.hwnd), 10_000);
  await waitFor('the ball back', async () => isShown(titled(await state(), '悬浮球')), 10_000);
  await session.control('program-exit', String(near.pid), '0');
  await session.control('program-exit', String(far.pid), '0');
  await session.control('monitor-remove', String(other));
  await settles('one monitor again');
});

// Opens the volume popup under the top bar, as its sound button does.
async function openPopup() {
  const { ok } = await bar.invoke('show_native_volume_popup', { anchorCenterX: 400 });
  expect(ok).toBe(true);
  await waitFor('the volume popup shown', async () => (await layout()).popup.length === 1, 10_000);
}

let first = 0;
let second = 0;
const changes: { name: string; change: () => Promise<unknown>; then?: (l: Layout) => void }[] = [
  {
    name: 'a resolution changed in place',
    change: async () => session.control('monitor-set', String(await primaryId()), '0', '0', '1600', '900'),
    then: (l) => expect(l.monitors.map((m) => m.rect)).toEqual([[0, 0, 1600, 900]]),
  },
  {
    name: 'a scale changed in place',
    change: async () => session.control('monitor-set', String(await primaryId()), '1.5'),
    then: (l) => expect(l.topBar!.rect).toEqual([0, 0, 1600, 45]),
  },
  {
    name: 'a second monitor beside a scaled one',
    change: async () => {
      first = await primaryId();
      second = Number(await session.control('monitor-add', '1600', '0', '1920', '1080'));
    },
  },
  {
    name: 'another monitor made primary',
    change: () => session.control('monitor-primary', String(second)),
    then: (l) => expect(l.monitors.find((m) => !m.primary)!.rect).toEqual([-1600, 0, 0, 900]),
  },
  {
    name: 'the old primary monitor unplugged',
    change: () => session.control('monitor-remove', String(first)),
    then: (l) => {
      expect(l.monitors).toHaveLength(1);
      expect(l.topBar!.rect).toEqual([0, 0, 1920, 30]);
    },
  },
];

test.each(changes)('$name, with the volume popup open', async ({ name, change, then }) => {
  await openPopup();
  await change();
  await settles(`the bars after ${name}`);
  then?.(await layout());
});

test('Win+D leaves the bars, their strips and the ball, and again brings the main window back', async () => {
  await openPopup();
  const before = await layout();
  expect(JSON.parse(await session.control('show-desktop'))).toEqual({ shown: true });
  await waitFor('main minimised', async () => ((await layout()).main?.rect[0] ?? 0) === -32000, 10_000);
  await settles('the bars through show desktop');
  const during = await layout();
  expect(during.monitors).toEqual(before.monitors);
  expect(during.popup).toEqual([]);
  expect(JSON.parse(await session.control('show-desktop'))).toEqual({ shown: false });
  await waitFor('main back', async () => ((await layout()).main?.rect[0] ?? -32000) > -32000, 10_000);
  await settles('the bars after show desktop');
});

// What the program changed is given back exactly: the user's taskbar look and auto-hide state, the
// desktop icons, no strip left, and on every monitor of the new layout the work area Explorer's own
// taskbar leaves. The first difference, or null.
async function givenBack(): Promise<string | null> {
  const s = await state();
  const now = await look(session);
  if (now.appBars !== 0) return `${now.appBars} AppBars left`;
  if (now.appbarState !== user.appbarState) return `auto-hide state ${now.appbarState}, was ${user.appbarState}`;
  if (now.iconsVisible !== user.iconsVisible) return `desktop icons ${now.iconsVisible ? 'shown' : 'hidden'}`;
  const taskbars = [...classed(s, 'Shell_TrayWnd'), ...classed(s, 'Shell_SecondaryTrayWnd')];
  for (const t of taskbars) if (t[4] !== user.taskbarEx) return `${t[1]} styled ${t[4].toString(16)}, was ${user.taskbarEx?.toString(16)}`;
  for (const m of s.monitors) {
    const t = taskbars.find((w) => inside(w[7], m.rect));
    if (!t || t[7][3] - t[7][1] !== Math.round(48 * m.scale)) return `taskbar ${JSON.stringify(t?.[7])} on ${JSON.stringify(m)}`;
    const own: Rect = [m.rect[0], m.rect[1], m.rect[2], t[7][1]];
    if (JSON.stringify(m.work) !== JSON.stringify(own)) return `work area ${JSON.stringify(m.work)}, Explorer's own ${JSON.stringify(own)}`;
  }
  return null;
}

async function givesBack(what: string, timeout: number) {
  let last: string | null = 'not looked';
  try {
    await waitFor(what, async () => (last = await givenBack()) === null, timeout);
  } catch (e) {
    throw new Error(`${what}: ${last}`);
  }
}

test('the quit gives back the taskbar, the icons and every work area', async () => {
  await app.stop();
  await givesBack('the quit', 30_000);
});

test('kill -9 after a resolution, a scale and another primary monitor: the watchdog gives back the taskbars and every work area', async () => {
  app = await startProgram(session);
  await waitFor('the taskbar hidden again', async () => classed(await state(), 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK), 120_000);
  await settles('the second run');
  const id = await primaryId();
  await session.control('monitor-set', String(id), '0', '0', '1600', '900');
  await settles('the second run on 1600 × 900');
  await session.control('monitor-set', String(id), '1.25');
  await settles('the second run at 125 %');
  const right = Number(await session.control('monitor-add', '1920', '0', '1600', '900'));
  await session.control('monitor-primary', String(right));
  // The new primary lies past the desktop view's width, where the bars' pages get no frames, as a
  // covered window's do not: their strips still follow the lower scale.
  await settles('the second run on another primary monitor');
  app.proc.kill('SIGKILL');
  await givesBack('the watchdog\'s restore', 60_000);
}, 240_000);
