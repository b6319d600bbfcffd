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
import { isShown, startWinsim, viewFrame, type WinsimRun } from './lib/winsim';
import { givenBack, layout as layoutOf, misplaced, primaryId as primaryOf, sessionState, taskbarHidden, titled, until, type Layout, type State } from './lib/bar-layout';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let bar: PageBridge;
// The desktop as the user had it before the program's first start.
let user: Look;
// The session's desktop view, holding the dock's page whose panel the strip is as thick as.
let desktop: Page;

const state = () => sessionState(session);
const layout = () => layoutOf(session, desktop);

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
  await waitFor('the taskbar hidden', async () => taskbarHidden(await state()), 120_000);
  await waitFor('the dock and the ball shown', async () => { const l = await layout(); return l.ball?.shown && l.dock.some((d) => d[1] === 'Dock' && d[3]); }, 60_000);
}, 240_000);

afterAll(() => stopAll(browser, app, session));

async function settles(what: string, checkThickness = true) {
  await until(what, async () => misplaced(await layout(), 'bottom', checkThickness), 20_000);
}

const primaryId = () => primaryOf(session);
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

async function givesBack(what: string, timeout: number) {
  await until(what, () => givenBack(session, user), timeout);
}

test('the quit gives back the taskbar, the icons and every work area', async () => {
  await app.stop();
  await givesBack('the quit', 30_000);
});

test('kill -9 after a resolution, a scale and another primary monitor: the watchdog gives back the taskbars and every work area', async () => {
  app = await startProgram(session);
  await waitFor('the taskbar hidden again', async () => taskbarHidden(await state()), 120_000);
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
