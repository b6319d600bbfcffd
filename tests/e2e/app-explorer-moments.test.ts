// The real program in the harder moments of a user's session, each on a session of its own with the
// top-bar and dock pages running in pages of their own: a logon that starts the program before
// Explorer, a quit or a crash while Explorer does not answer, an Explorer restart with the dock
// switched off, and the end of the session. Whatever happens, what the program took (the taskbar's
// look and auto-hide, the desktop icons, its AppBar strips and the work area) comes back.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { openBridge } from './lib/sockets';
import { APP_DATA, startProgram, stopAll } from './lib/program';
import { startWinsim, WS_VISIBLE, type WindowRow, type WinsimRun } from './lib/winsim';

const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
const CONTEXT_MENU = 0x7b; // WM_CONTEXTMENU, as Explorer reports a right click on a version-4 icon

interface State {
  windows: WindowRow[];
  monitors: { work: number[]; primary: boolean }[];
  explorer: { listview: number; appbar_state: number };
  appbars: number;
}

// What the program may change and must give back.
interface Look {
  taskbarEx: number | undefined;
  appbarState: number;
  iconsVisible: boolean;
  work: number[];
  appBars: number;
}

let browser: Browser;
const runs: { stop(): Promise<unknown> }[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await stopAll(...runs.reverse());
  await stopAll(browser);
});

async function session(): Promise<WinsimRun> {
  const s = await startWinsim();
  runs.push(s);
  return s;
}

async function state(s: WinsimRun): Promise<State> {
  return JSON.parse(await s.control('state')) as State;
}

async function look(s: WinsimRun): Promise<Look> {
  const st = await state(s);
  const list = st.windows.find((w) => w[0] === st.explorer.listview);
  return {
    taskbarEx: st.windows.find((w) => w[1] === 'Shell_TrayWnd')?.[4],
    appbarState: st.explorer.appbar_state,
    iconsVisible: list !== undefined && (list[3] & WS_VISIBLE) !== 0,
    work: st.monitors.find((m) => m.primary)!.work,
    appBars: st.appbars,
  };
}

const same = (a: Look, b: Look) => JSON.stringify(a) === JSON.stringify(b);
const hiddenLook = (l: Look) => l.taskbarEx !== undefined && (l.taskbarEx & HIDDEN_LOOK) === HIDDEN_LOOK;
const marker = (s: WinsimRun) => join(s.hostPath(APP_DATA), 'system-state-recovery.json');
const recoveryLog = (s: WinsimRun) => {
  const file = join(s.hostPath(APP_DATA), 'logs', 'system-state-recovery.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
// The log's lines under a tag, without their times.
const logLines = (s: WinsimRun, tag: string) =>
  recoveryLog(s)
    .split('\n')
    .filter((l) => l.includes(` [${tag}] `))
    .map((l) => l.slice(l.indexOf(` [${tag}] `) + tag.length + 4));

function ended(app: ShellRun): Promise<void> {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => app.proc.once('exit', () => resolve()));
}

// The program with the pages of its bars running, as the desktop view would run them.
async function startWithBars(s: WinsimRun, labels: string[]): Promise<{ app: ShellRun; pages: Page[] }> {
  const app = await startProgram(s);
  runs.push(app);
  const pages: Page[] = [];
  for (const label of labels) {
    await waitFor(`the ${label} window`, () => app.info().windows[label], 30_000);
    const page = await browser.context.newPage();
    await page.goto(app.windowUrl(label));
    pages.push(page);
  }
  return { app, pages };
}

// The start-up thread that shows the bars at its end has ended (it is running once the bars' windows exist).
async function startUpOver(app: ShellRun): Promise<void> {
  const pid = app.info().pid;
  const running = () =>
    readdirSync(`/proc/${pid}/task`).some((t) => {
      try {
        return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() === 'deferred-start';
      } catch {
        return false;
      }
    });
  await waitFor('the deferred start-up to end', () => !running(), 30_000);
}

// The taskbar hidden behind the top bar's strip and the dock's.
async function barsInPlace(s: WinsimRun): Promise<void> {
  await waitFor('the hidden taskbar and both strips', async () => {
    const l = await look(s);
    return hiddenLook(l) && l.appBars === 2 && l.work[1] === 30 && l.work[3] < 1080;
  }, 60_000);
}

async function programIcon(s: WinsimRun, app: ShellRun): Promise<{ hwnd: number; id: number } | undefined> {
  const icons = await s.call<{ hwnd: number; id: number }[]>({ op: 'sim.tray_icons' });
  const rows = (await state(s)).windows;
  return icons.find((i) => rows.find((w) => w[0] === i.hwnd)?.[5] === app.info().pid);
}

async function openTrayMenu(s: WinsimRun, app: ShellRun): Promise<void> {
  const icon = await waitFor('the program\'s tray icon', () => programIcon(s, app), 30_000);
  await s.call({ op: 'sim.click_tray_icon', hwnd: icon.hwnd, id: icon.id, mouse: CONTEXT_MENU });
  await waitFor('the tray menu', async () => (await s.control('menu').catch(() => '')).includes('退出'), 10_000);
}

// A second run after the first one's end: its own quit leaves nothing behind either.
async function nextRunQuits(s: WinsimRun, before: Look): Promise<void> {
  const { app, pages } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  await openTrayMenu(s, app);
  await s.control('menu-choose', '退出');
  await ended(app);
  await waitFor('the second run to leave nothing', async () => same(await look(s), before), 10_000);
  for (const p of pages) await p.close();
}

test('started before Explorer, the program gets its tray icon, hides the taskbar and holds its strip once Explorer is up', async () => {
  const s = await session();
  const before = await look(s);
  await s.control('explorer-stop');
  const { app } = await startWithBars(s, ['top-bar']);
  // The start-up's first taskbar step met no taskbar, and says so in words of its own.
  await waitFor('the start-up to meet the missing taskbar', () => logLines(s, 'set_taskbar_visible').length > 0, 30_000);
  expect(logLines(s, 'set_taskbar_visible')[0]).toMatch(/^未找到 Windows 系统任务栏: /);
  expect(recoveryLog(s)).not.toContain('操作成功完成');

  await s.control('explorer-start');
  await waitFor('the icon, the hidden taskbar and the top bar\'s strip', async () => {
    const l = await look(s);
    return (await programIcon(s, app)) !== undefined && hiddenLook(l) && l.work[1] === 30;
  }, 15_000);
  const recorded = JSON.parse(readFileSync(marker(s), 'utf8'));
  expect(recorded.taskbar).not.toBeNull();

  // From then on the watchdog holds as after an ordinary start.
  app.proc.kill('SIGKILL');
  await ended(app);
  await waitFor('the watchdog to give everything back', async () => same(await look(s), before) && !existsSync(marker(s)), 30_000);
}, 180_000);

test.each(['quit', 'kill'] as const)('a %s while Explorer hangs for 2 s leaves nothing once Explorer answers, nor does the next run', async (how) => {
  const s = await session();
  const before = await look(s);
  const { app, pages } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  if (how === 'quit') await openTrayMenu(s, app);
  await s.control('explorer-hung', 'on');
  if (how === 'quit') await s.control('menu-choose', '退出');
  else app.proc.kill('SIGKILL');
  await new Promise((r) => setTimeout(r, 2000)); // the length of the hang
  await s.control('explorer-hung', 'off');
  await ended(app);
  await waitFor('the strips, the work area and the taskbar as before', async () => same(await look(s), before), 10_000);
  // A failure seen again and again while Explorer hung is written once.
  const restores = logLines(s, 'restore');
  expect(new Set(restores).size).toBe(restores.length);
  for (const p of pages) await p.close();

  await nextRunQuits(s, before);
}, 240_000);

test('with the dock off the top bar takes its strip back after an Explorer restart by itself', async () => {
  const s = await session();
  s.writeFile(`${APP_DATA}\\dock_window.json`, JSON.stringify({ enabled: false }));
  const { app, pages } = await startWithBars(s, ['top-bar']);
  await startUpOver(app);
  await waitFor('the top bar\'s strip', async () => (await look(s)).work[1] === 30, 60_000);
  // Without its page nothing but the program itself can put the strip back.
  await pages[0].close();
  await s.control('explorer-restart');
  await waitFor('the strip after the restart', async () => {
    const l = await look(s);
    return l.work[1] === 30 && l.appBars === 1;
  }, 10_000);
}, 180_000);

test('the end of the session puts everything back before the program is ended', async () => {
  const s = await session();
  const before = await look(s);
  const { app } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  const bridge = await openBridge(app.origin, app.secret);
  expect((await bridge.invoke('set_desktop_icon_visible', { visible: false })).ok).toBe(true);
  bridge.close();
  expect((await look(s)).iconsVisible).toBe(false);

  // The session asks, then ends every program that answered; the answers come before the end.
  const answer = JSON.parse(await s.control('end-session', '--logoff')) as { ended: boolean };
  expect(answer.ended).toBe(true);
  await ended(app);
  expect(await look(s)).toEqual(before);
  expect(existsSync(marker(s))).toBe(false);
}, 180_000);
