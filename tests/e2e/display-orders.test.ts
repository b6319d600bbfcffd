// The real program with its pages on simulated sessions whose display changes come faster than the
// program settles them, several sessions at once beside busy processors: the dock on the left through
// scale changes in place, with its pages and with them gone, bursts of changes with the user's
// taskbar auto-hiding and the dock on the bottom, and the ball saved on a second monitor at 125 %.
// After every change (each prefix of a burst too) the top bar spans the primary monitor's top edge,
// the dock's strip stands below it as thick as its panel at the scale on screen, and the ball is sized
// for its monitor; the quit and a kill -9 then give the user's desktop back.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, openDesktopView, startProgram, stopAll } from './lib/program';
import { look, type Look } from './lib/desktop-look';
import { launchBrowser, type Browser } from './lib/browser';
import { startWinsim, type WinsimRun } from './lib/winsim';
import { givenBack, layout, misplaced, primaryId, sessionState, taskbarHidden, until, type Edge } from './lib/bar-layout';
import { spinBeside } from './lib/spinners';

const COPIES = 3;
let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(() => stopAll(browser));

interface Copy {
  session: WinsimRun;
  app: ShellRun;
  view: Page;
  user: Look;
  edge: Edge;
}

// A session, the program on it with the ball on and the dock on `edge`, and its desktop view; `before`
// lays the session out before the program starts.
async function startCopy(edge: Edge, before: (s: WinsimRun) => Promise<unknown> = async () => {}, ball: object = { enabled: true, position: null }): Promise<Copy> {
  const session = await startWinsim();
  let app: ShellRun | undefined;
  let view: Page | undefined;
  try {
    await before(session);
    session.writeFile(`${APP_DATA}\\settings.json`, JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: true, defaultSearchEngine: 'Bing', dockAutoHide: false, dockPosition: edge, opacity: 0.96, topBarEnabled: true, theme: 'dark', language: 'zh' }));
    session.writeFile(`${APP_DATA}\\floating_ball.json`, JSON.stringify(ball));
    const user = await look(session);
    app = await startProgram(session);
    view = (await openDesktopView(browser, session)).view;
    await waitFor('the taskbar hidden', async () => taskbarHidden(await sessionState(session)), 120_000);
    const copy = { session, app, view, user, edge };
    await settles(copy, 'the start-up layout', 60_000);
    return copy;
  } catch (e) {
    await stopAll(app, view, session);
    throw e;
  }
}

function settles(c: Copy, what: string, timeout = 30_000) {
  return until(what, async () => misplaced(await layout(c.session, c.view), c.edge), timeout);
}

// Copies side by side, held with spinners on two processors once started; each ended by a quit
// (the first by a kill -9), which must give its user's desktop back.
async function side(start: () => Promise<Copy>, body: (c: Copy) => Promise<void>) {
  const copies = await Promise.all(Array.from({ length: COPIES }, start));
  try {
    const stop = spinBeside(copies.flatMap((c) => [c.app.proc.pid!, c.session.proc.pid!]));
    try {
      await Promise.all(copies.map(body));
    } finally {
      stop();
    }
    await Promise.all(
      copies.map(async (c, i) => {
        if (i === 0) c.app.proc.kill('SIGKILL');
        else await c.app.stop();
        await until(i === 0 ? 'the watchdog\'s restore' : 'the quit', () => givenBack(c.session, c.user), 60_000);
      }),
    );
  } finally {
    await Promise.all(copies.map((c) => stopAll(c.app, c.view, c.session)));
  }
}

const set = (c: Copy, ...args: string[]) => async () => c.session.control('monitor-set', String(await primaryId(c.session)), ...args);

test('the dock on the left through scale changes in place: the top bar keeps the whole top edge, the dock below it', async () => {
  await side(() => startCopy('left'), async (c) => {
    for (const scale of ['1.5', '1.25', '1', '1.5', '1']) {
      await set(c, scale)();
      await settles(c, `the bars at scale ${scale}`);
    }
  });
}, 600_000);

// Without its pages (the desktop view closed, as a hung or slow page leaves it) the program settles
// the changes alone: the top bar across the top edge, the dock's strip below it; the pages, back,
// make the strip as thick as the panel again.
test('the dock on the left through a burst of scale changes while its pages are gone: the native side alone keeps the layout, the pages back set the thickness', async () => {
  await side(() => startCopy('left'), async (c) => {
    await set(c, '1.5')();
    await settles(c, 'the bars at scale 1.5');
    await c.view.close();
    const alone = (what: string) => until(what, async () => misplaced(await layout(c.session, c.view), c.edge, false), 30_000);
    // Each prefix of each burst, sent without waiting.
    for (const burst of [['1.25', '1', '1.5', '1.25'], ['1', '1.25']]) {
      for (let n = 1; n <= burst.length; n++) {
        for (const scale of burst.slice(0, n)) await set(c, scale)();
        await alone(`the bars without their pages after ${burst.slice(0, n).join(', ')}`);
      }
    }
    c.view = (await openDesktopView(browser, c.session)).view;
    await settles(c, 'the bars with their pages back at scale 1.25');
  });
}, 600_000);

test('bursts of changes with the user\'s taskbar auto-hiding: after each prefix the strip and the ball follow the layout on screen', async () => {
  const autoHide = (s: WinsimRun) => s.call({ op: 'SHAppBarMessage', msg: 10, hwnd: 0, callback: 0, edge: 0, rc: [0, 0, 0, 0], lparam: 1 });
  await side(() => startCopy('bottom', autoHide), async (c) => {
    const burst = [set(c, '1.5'), set(c, '0', '0', '1920', '1080'), set(c, '1'), set(c, '0', '0', '1366', '768'), set(c, '1.25')];
    // Each prefix, three times over: one burst in a dozen showed the race on a busy machine.
    for (let k = 1; k <= 3 * burst.length; k++) {
      await set(c, '0', '0', '1600', '900', '1.25')();
      await settles(c, 'the bars on 1600 × 900 at 125 %');
      const n = ((k - 1) % burst.length) + 1;
      for (const change of burst.slice(0, n)) await change();
      await settles(c, `the bars after the first ${n} changes of the burst`);
    }
  });
}, 600_000);

test('the ball saved on a second monitor at 125 % starts sized for it and lands sized for the primary when it is unplugged', async () => {
  let second = 0;
  const c = await startCopy('bottom', async (s) => {
    second = Number(await s.control('monitor-add', '1920', '0', '1920', '1080', '1.25'));
  }, { enabled: true, position: { x: 2900, y: 500 } });
  const ball = async () => (await layout(c.session, c.view)).ball?.rect;
  try {
    expect(await ball()).toEqual([2900, 500, 2980, 580]);
    await c.session.control('monitor-remove', String(second));
    await settles(c, 'the bars and the ball after the second monitor went');
    const [l, t, r, b] = (await ball())!;
    expect([r - l, b - t]).toEqual([64, 64]);
    await c.app.stop();
    await until('the quit', () => givenBack(c.session, c.user), 60_000);
  } finally {
    await stopAll(c.app, c.view, c.session);
  }
}, 300_000);
