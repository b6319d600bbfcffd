// The real program with its pages on a simulated session through the display changes users make: a
// full-screen program on either monitor, a resolution and a scale changed in place, another monitor
// made primary, the monitor holding the bars unplugged, and Win+D; after each the top bar, the dock,
// their strips and the ball stand where they belong on the new layout, and the taskbar stays hidden.
// Then the quit, and a kill -9 in a second run, give back exactly the user's taskbar and work areas.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, openDesktopView, startProgram, stopAll } from './lib/program';
import { launchBrowser, type Browser } from './lib/browser';
import { type WindowRow, isShown, startWinsim, type WinsimRun } from './lib/winsim';

const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
type Rect = [number, number, number, number];
interface Monitor { id: number; rect: Rect; work: Rect; primary: boolean; scale: number }
interface State { windows: WindowRow[]; monitors: Monitor[]; foreground: number; appbars: number }

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;

const state = async () => JSON.parse(await session.control('state')) as State;
const titled = (s: State, title: string) => s.windows.find((w) => w[2] === title);
const classed = (s: State, cls: string) => s.windows.filter((w) => w[1] === cls);

async function layout() {
  const s = await state();
  const pick = (t: string) => { const r = titled(s, t); return r ? { rect: r[7], shown: isShown(r), ex: r[4].toString(16) } : undefined; };
  return {
    monitors: s.monitors.map((m) => ({ rect: m.rect, work: m.work, primary: m.primary, scale: m.scale })),
    topBar: pick('顶部栏'), ball: pick('悬浮球'), main: pick('桌面'),
    dock: s.windows.filter((w) => /dock/i.test(w[2])).map((w) => [w[1], w[2], w[7], isShown(w)]),
    taskbars: [...classed(s, 'Shell_TrayWnd'), ...classed(s, 'Shell_SecondaryTrayWnd')].map((w) => [w[1], w[7], (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK]),
    appbars: s.appbars,
  };
}

beforeAll(async () => {
  session = await startWinsim();
  session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: true, dockAutoHide: false, topBarEnabled: true, theme: 'dark', language: 'zh' }));
  session.writeFile(`${APP_DATA}\\floating_ball.json`, JSON.stringify({ enabled: true, position: null }));
  browser = await launchBrowser();
  app = await startProgram(session);
  await openDesktopView(browser, session);
  await waitFor('the taskbar hidden', async () => classed(await state(), 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK), 120_000);
  await waitFor('the dock and the ball shown', async () => { const l = await layout(); return l.ball?.shown && l.dock.some((d) => d[1] === 'Dock' && d[3]); }, 60_000);
}, 240_000);

afterAll(() => stopAll(browser, app, session));

const inside = (r: Rect, m: Rect) => r[0] >= m[0] && r[1] >= m[1] && r[2] <= m[2] && r[3] <= m[3];
const monitorOf = (l: Layout, r: Rect) => l.monitors.find((m) => inside(r, m.rect));
type Layout = Awaited<ReturnType<typeof layout>>;

// Where everything belongs on the layout of the moment; the first thing out of place, or null.
function misplaced(l: Layout): string | null {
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
  for (const m of l.monitors) if (!m.primary && JSON.stringify(m.work) !== JSON.stringify(m.rect)) return `a strip is left on ${JSON.stringify(m)}`;
  if (l.appbars !== 2) return `${l.appbars} AppBars`;
  if (!l.taskbars.every((t) => t[2])) return `a taskbar shows: ${JSON.stringify(l.taskbars)}`;
  const ball = l.ball?.rect as Rect | undefined;
  const ballMonitor = ball && monitorOf(l, ball);
  if (!l.ball?.shown || !ballMonitor) return `ball at ${JSON.stringify(l.ball)} is off-screen`;
  if (ball[2] - ball[0] !== Math.round(64 * ballMonitor.scale)) return `ball ${JSON.stringify(ball)} is not sized for scale ${ballMonitor.scale}`;
  const main = l.main?.rect as Rect | undefined;
  if (main && main[0] > -32000 && !monitorOf(l, main)) return `main at ${JSON.stringify(main)} is off-screen`;
  return null;
}

async function settles(what: string) {
  let last: string | null = 'not looked';
  try {
    await waitFor(what, async () => (last = misplaced(await layout())) === null, 20_000);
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

test('a resolution changed in place', async () => {
  await session.control('monitor-set', String(await primaryId()), '0', '0', '1600', '900');
  await settles('the bars on 1600 × 900');
});

test('a scale changed in place', async () => {
  await session.control('monitor-set', String(await primaryId()), '1.5');
  await settles('the bars at 150 %');
  expect((await layout()).topBar!.rect).toEqual([0, 0, 1600, 45]);
});

test('another monitor made primary, then the old one unplugged', async () => {
  const first = await primaryId();
  const second = Number(await session.control('monitor-add', '1600', '0', '1920', '1080'));
  await settles('a second monitor beside a scaled one');
  await session.control('monitor-primary', String(second));
  await settles('the bars on the new primary monitor');
  await session.control('monitor-remove', String(first));
  await settles('the bars after the old primary monitor went away');
  const l = await layout();
  expect(l.monitors).toHaveLength(1);
  expect(l.topBar!.rect).toEqual([0, 0, 1920, 30]);
});

test('Win+D leaves the bars, their strips and the ball, and again brings the main window back', async () => {
  const before = await layout();
  expect(JSON.parse(await session.control('show-desktop'))).toEqual({ shown: true });
  await waitFor('main minimised', async () => ((await layout()).main?.rect[0] ?? 0) === -32000, 10_000);
  await settles('the bars through show desktop');
  const during = await layout();
  expect(during.monitors).toEqual(before.monitors);
  expect(JSON.parse(await session.control('show-desktop'))).toEqual({ shown: false });
  await waitFor('main back', async () => ((await layout()).main?.rect[0] ?? -32000) > -32000, 10_000);
  await settles('the bars after show desktop');
});

test('the quit gives back the taskbar and every work area', async () => {
  const s = await state();
  const p = s.monitors.find((m) => m.primary)!;
  await app.stop();
  await waitFor('the taskbar back', async () => {
    const now = await state();
    const m = now.monitors.find((x) => x.primary)!;
    return now.appbars === 0 && classed(now, 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === 0) &&
      JSON.stringify(m.work) === JSON.stringify([p.rect[0], p.rect[1], p.rect[2], p.rect[3] - 48]);
  }, 30_000);
});

test('kill -9 after a display change: the watchdog gives back the taskbar and every work area', async () => {
  app = await startProgram(session);
  await waitFor('the taskbar hidden again', async () => classed(await state(), 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK), 120_000);
  await settles('the second run');
  await session.control('monitor-set', String(await primaryId()), '0', '0', '1600', '900');
  await settles('the second run on 1600 × 900');
  app.proc.kill('SIGKILL');
  await waitFor('the watchdog to restore', async () => {
    const now = await state();
    const m = now.monitors.find((x) => x.primary)!;
    return classed(now, 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === 0) && JSON.stringify(m.work) === JSON.stringify([0, 0, 1600, 852]);
  }, 60_000);
}, 240_000);
