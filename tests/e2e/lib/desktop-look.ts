// What the real program may change on the simulated desktop and must give back (the taskbar's look
// and auto-hide, the desktop icons, the AppBar strips and the work area), and the steps of a run
// that looks at it: sessions, the program with its bars' pages, its tray menu, its end.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { waitFor, type ShellRun } from './shell';
import { APP_DATA, startProgram, stopAll } from './program';
import { startWinsim, WS_VISIBLE, type WindowRow, type WinsimRun } from './winsim';

const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
const CONTEXT_MENU = 0x7b; // WM_CONTEXTMENU, as Explorer reports a right click on a version-4 icon

interface State {
  windows: WindowRow[];
  monitors: { work: number[]; primary: boolean }[];
  explorer: { listview: number; appbar_state: number; unanswered: number };
  appbars: number;
}

export interface Look {
  taskbarEx: number | undefined;
  appbarState: number;
  iconsVisible: boolean;
  work: number[];
  appBars: number;
}

async function state(s: WinsimRun): Promise<State> {
  return JSON.parse(await s.control('state')) as State;
}

// Messages Explorer's windows left unanswered while it hung, since the session began.
export async function explorerUnanswered(s: WinsimRun): Promise<number> {
  return (await state(s)).explorer.unanswered;
}

export async function look(s: WinsimRun): Promise<Look> {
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

export const same = (a: Look, b: Look) => JSON.stringify(a) === JSON.stringify(b);
export const hiddenLook = (l: Look) => l.taskbarEx !== undefined && (l.taskbarEx & HIDDEN_LOOK) === HIDDEN_LOOK;
export const marker = (s: WinsimRun) => join(s.hostPath(APP_DATA), 'system-state-recovery.json');
export const recoveryLog = (s: WinsimRun) => {
  const file = join(s.hostPath(APP_DATA), 'logs', 'system-state-recovery.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
// The log's lines under a tag, without their times.
export const logLines = (s: WinsimRun, tag: string) =>
  recoveryLog(s)
    .split('\n')
    .filter((l) => l.includes(` [${tag}] `))
    .map((l) => l.slice(l.indexOf(` [${tag}] `) + tag.length + 4));

export function ended(app: ShellRun): Promise<void> {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => app.proc.once('exit', () => resolve()));
}

// One browser and the sessions and programs a test file starts, ended together.
export class DesktopRuns {
  browser!: Browser;
  private readonly runs: { stop(): Promise<unknown> }[] = [];

  async open(): Promise<void> {
    this.browser = await launchBrowser();
  }

  async close(): Promise<void> {
    await stopAll(...this.runs.reverse());
    await stopAll(this.browser);
  }

  async session(args: string[] = []): Promise<WinsimRun> {
    const s = await startWinsim(args);
    this.runs.push(s);
    return s;
  }

  // The program with the pages of its bars running, as the desktop view would run them.
  async startWithBars(s: WinsimRun, labels: string[]): Promise<{ app: ShellRun; pages: Page[] }> {
    const app = await startProgram(s);
    this.runs.push(app);
    const pages: Page[] = [];
    for (const label of labels) {
      await waitFor(`the ${label} window`, () => app.info().windows[label], 30_000);
      const page = await this.browser.context.newPage();
      await page.goto(app.windowUrl(label));
      pages.push(page);
    }
    return { app, pages };
  }
}

// The start-up thread that shows the bars at its end has ended (it is running once the bars' windows exist).
export async function startUpOver(app: ShellRun): Promise<void> {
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
export async function barsInPlace(s: WinsimRun): Promise<void> {
  await waitFor('the hidden taskbar and both strips', async () => {
    const l = await look(s);
    return hiddenLook(l) && l.appBars === 2 && l.work[1] === 30 && l.work[3] < 1080;
  }, 60_000);
}

export async function programIcon(s: WinsimRun, app: ShellRun): Promise<{ hwnd: number; id: number } | undefined> {
  const icons = await s.call<{ hwnd: number; id: number }[]>({ op: 'sim.tray_icons' });
  const rows = (await state(s)).windows;
  return icons.find((i) => rows.find((w) => w[0] === i.hwnd)?.[5] === app.info().pid);
}

export async function openTrayMenu(s: WinsimRun, app: ShellRun): Promise<void> {
  const icon = await waitFor('the program\'s tray icon', () => programIcon(s, app), 30_000);
  await s.call({ op: 'sim.click_tray_icon', hwnd: icon.hwnd, id: icon.id, mouse: CONTEXT_MENU });
  await waitFor('the tray menu', async () => (await s.control('menu').catch(() => '')).includes('退出'), 10_000);
}
