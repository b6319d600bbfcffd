// How the real program ends: SIGTERM and SIGINT go through the shell's exit request, so its exit steps
// restore the taskbar and desktop icons, delete the recovery marker and save the main window's
// geometry; after SIGKILL the watchdog restores and deletes the marker.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, type ShellRun } from './lib/shell';
import { openBridge } from './lib/sockets';
import { APP_DATA, startProgram } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT

let session: WinsimRun;

beforeAll(async () => {
  session = await startWinsim();
});

afterAll(async () => {
  await session?.stop();
});

interface Look {
  taskbarExStyle: number;
  appbarState: number;
  iconsVisible: boolean;
}

async function look(): Promise<Look> {
  const state = JSON.parse(await session.control('state'));
  const rows: unknown[][] = state.windows;
  const tray = rows.find((r) => r[1] === 'Shell_TrayWnd')!;
  const listView = rows.find((r) => r[0] === state.explorer.listview)!;
  return {
    taskbarExStyle: tray[4] as number,
    appbarState: state.explorer.appbar_state,
    iconsVisible: ((listView[3] as number) & 0x10000000) !== 0,
  };
}

const marker = () => join(session.hostPath(APP_DATA), 'system-state-recovery.json');
const geometry = () => join(session.hostPath(APP_DATA), 'main-window-state.json');

// The program with the taskbar and the desktop icons hidden through the bridge.
async function startAndHide(): Promise<ShellRun> {
  const app = await startProgram(session);
  const pid = app.info().pid;
  // The deferred start-up shows the taskbar once; hide it only after that thread is gone. The thread
  // is started by the setup hook, which may run after the info file names the windows, so wait for it
  // to be seen first (it lives for seconds).
  const startupThreadRunning = () =>
    readdirSync(`/proc/${pid}/task`).some((t) => {
      try {
        return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() === 'deferred-start';
      } catch {
        return false;
      }
    });
  try {
    await waitFor('the deferred start-up to begin', startupThreadRunning, 30_000);
    await waitFor('the deferred start-up to end', () => !startupThreadRunning(), 30_000);
    const bridge = await openBridge(app.origin, app.secret);
    expect((await bridge.invoke('set_system_taskbar_visible', { visible: false })).ok).toBe(true);
    expect((await bridge.invoke('set_desktop_icon_visible', { visible: false })).ok).toBe(true);
    bridge.close();
    const hidden = await look();
    expect(hidden.taskbarExStyle & HIDDEN_LOOK).toBe(HIDDEN_LOOK);
    expect(hidden.iconsVisible).toBe(false);
    expect(existsSync(marker())).toBe(true);
  } catch (e) {
    // A program left running would meet the next test's start as its second instance.
    await app.stop();
    throw e;
  }
  return app;
}

function ended(app: ShellRun): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) {
    return Promise.resolve({ code: app.proc.exitCode, signal: app.proc.signalCode });
  }
  return new Promise((resolve) => app.proc.once('exit', (code, signal) => resolve({ code, signal })));
}

test.each(['SIGTERM', 'SIGINT'] as const)('%s runs the exit steps and ends with code 0', async (signal) => {
  const before = await look();
  rmSync(geometry(), { force: true });
  const app = await startAndHide();
  app.proc.kill(signal);
  expect(await ended(app)).toEqual({ code: 0, signal: null });
  expect(await look()).toEqual(before);
  expect(existsSync(marker())).toBe(false);
  expect(existsSync(geometry())).toBe(true);
  await app.stop();
}, 120_000);

test('after SIGKILL the watchdog puts the taskbar and icons back and deletes the marker', async () => {
  const before = await look();
  const app = await startAndHide();
  app.proc.kill('SIGKILL');
  expect((await ended(app)).signal).toBe('SIGKILL');
  await waitFor('the watchdog to restore', async () => JSON.stringify(await look()) === JSON.stringify(before) && !existsSync(marker()), 30_000);
  await app.stop();
}, 120_000);
