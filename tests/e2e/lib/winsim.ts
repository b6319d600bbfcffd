// Starts the simulated Windows session (`winsim serve`) on a temporary folder with its desktop view on a
// free loopback port, and sends it control commands through the `winsim` command line.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import type { Frame, Page } from 'playwright-core';
import { buildDir } from './browser';
import { waitFor } from './shell';

const run = promisify(execFile);

// A window as the session's state lists it: handle, class, title, style, extended style, process id,
// thread id, rectangle [left, top, right, bottom], parent, owner (more fields follow).
export type WindowRow = [number, string, string, number, number, number, number, [number, number, number, number], number, number];
export const WS_VISIBLE = 0x10000000;
export const isShown = (r: WindowRow | undefined) => r !== undefined && (r[3] & WS_VISIBLE) !== 0;

// A window's page in the desktop view, by its frame element's address (the one the view gave it; the
// page takes the run's secret out of its own address as soon as it runs).
export async function viewFrame(view: Page, label: string): Promise<Frame | undefined> {
  const element = await view.$(`iframe[src*="orvelane-window=${label}"]`);
  return (await element?.contentFrame()) ?? undefined;
}

export interface WinsimRun {
  socket: string;
  root: string;
  // The desktop view's address with its credential (`?token=`), as `winsim serve` prints it.
  url: string;
  proc: ChildProcess;
  // Runs `winsim COMMAND ...` against this session and returns its output.
  control(...args: string[]): Promise<string>;
  // Tells the session that the test loads this window's page itself (or, with false, no longer does),
  // so that no desktop view runs a second copy of it.
  claimPage(hwnd: number, claimed?: boolean): Promise<void>;
  // The host folder of a Windows path below C:\ ("C:\\Users\\user\\Desktop" → <root>/C/Users/user/Desktop).
  hostPath(windowsPath: string): string;
  // Writes a file at a Windows path of the session, making its folders.
  writeFile(windowsPath: string, contents: string): void;
  // A raw request to the session (`winsim call`), its answer parsed.
  call<T = unknown>(request: object): Promise<T>;
  windows(): Promise<WindowRow[]>;
  stop(): Promise<void>;
}

export function winsimProgram(): string {
  return join(buildDir(), 'bin', 'winsim');
}

export async function startWinsim(args: string[] = []): Promise<WinsimRun> {
  const root = mkdtempSync(join(tmpdir(), 'winsim-e2e-'));
  let out = '';
  const proc = spawn(winsimProgram(), ['serve', '--root', root, '--http', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout!.on('data', (d) => (out += d));
  proc.stderr!.on('data', (d) => (out += d));
  await waitFor('winsim to be ready', () => {
    if (proc.exitCode !== null) throw new Error(`winsim exited with ${proc.exitCode}: ${out}`);
    return out.includes('ready\n');
  });
  const socket = /socket: (.*)\n/.exec(out)![1];
  const url = /http: (.*)\n/.exec(out)![1];
  const hostPath = (windowsPath: string) => {
    const m = /^([A-Za-z]):\\?(.*)$/.exec(windowsPath);
    if (!m) throw new Error(`not a drive path: ${windowsPath}`);
    return join(root, m[1].toUpperCase(), ...m[2].split('\\').filter(Boolean));
  };
  return {
    socket,
    root,
    url,
    proc,
    async control(...cmd: string[]) {
      const { stdout } = await run(winsimProgram(), ['--socket', socket, ...cmd]);
      return stdout.trim();
    },
    async claimPage(hwnd: number, claimed = true) {
      await run(winsimProgram(), ['--socket', socket, 'call', JSON.stringify({ op: 'sim.claim_page', hwnd, claimed })]);
    },
    hostPath,
    writeFile(windowsPath: string, contents: string) {
      const file = hostPath(windowsPath);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, contents);
    },
    async call<T = unknown>(request: object) {
      const { stdout } = await run(winsimProgram(), ['--socket', socket, 'call', JSON.stringify(request)]);
      return JSON.parse(stdout) as T;
    },
    async windows() {
      const { stdout } = await run(winsimProgram(), ['--socket', socket, 'state']);
      return (JSON.parse(stdout) as { windows: WindowRow[] }).windows;
    },
    async stop() {
      if (proc.exitCode === null) {
        await run(winsimProgram(), ['--socket', socket, 'shutdown']).catch(() => proc.kill('SIGTERM'));
        await waitFor('winsim to exit', () => proc.exitCode !== null, 5_000).catch(() => proc.kill('SIGKILL'));
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A started program with a notification icon (uid 7) showing `tip`, drawn in colour `rgb`.
export async function addTrayIcon(session: WinsimRun, name: string, tip: string, rgb: number): Promise<{ hwnd: number; pid: number }> {
  const started = JSON.parse(await session.control('program-start', name, tip)) as { hwnd: number; pid: number };
  const picture = await session.call({ op: 'new_icon', design: 'application', rgb, size: 16, pid: started.pid });
  await session.call({ op: 'Shell_NotifyIconW', msg: 0, hwnd: started.hwnd, uid: 7, flags: 7, callback: 0x8123, icon: picture, tip });
  return started;
}
