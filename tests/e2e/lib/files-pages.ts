// The launcher and the file browser in the real main page on the commands test shell: a simulated
// session with fixture folders, real settings and files commands, scripted answers for the commands
// other subsystems have not wired yet.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { buildDir } from './browser';
import { startScriptedShell, type Script, type ScriptedShell } from './scripted-shell';
import { appDataDir, settingsDialogScript } from './settings-dialog';

const run = promisify(execFile);

export interface FilesSession {
  root: string;
  shell: ScriptedShell;
  // Host path of a Windows path on drive C.
  host(windows: string): string;
  write(windows: string, text?: string): void;
  fixtures(...args: string[]): Promise<void>;
  storedSettings(): Record<string, unknown>;
  // A control request to the session (`winsim call`).
  sim(request: object): Promise<string>;
}

export const DESKTOP = 'C:\\Users\\user\\Desktop';
export const START_MENU = 'C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs';

export function filesScript(over: Script = {}): Script {
  const script = settingsDialogScript(over);
  return script;
}

export async function startFilesSession(script: Script): Promise<FilesSession> {
  const root = mkdtempSync(join(tmpdir(), 'orvelane-files-pages-'));
  const shell = await startScriptedShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
    script,
  });
  const host = (windows: string) => join(root, windows[0], ...windows.slice(3).split('\\').filter(Boolean));
  const settingsFile = join(appDataDir(root), 'settings.json');
  return {
    root,
    shell,
    host,
    write(windows, text = 'x') {
      mkdirSync(dirname(host(windows)), { recursive: true });
      writeFileSync(host(windows), text);
    },
    async fixtures(...args) {
      await run(join(buildDir(), 'bin', 'orvelane-files-fixtures'), args, { env: { ...process.env, WINSIM_SOCKET: join(root, 'winsim.sock') } });
    },
    async sim(request) {
      const { stdout } = await run(join(buildDir(), 'bin', 'winsim'), ['--socket', join(root, 'winsim.sock'), 'call', JSON.stringify(request)]);
      return stdout;
    },
    storedSettings: () => (existsSync(settingsFile) ? (JSON.parse(readFileSync(settingsFile, 'utf8')) as Record<string, unknown>) : {}),
  };
}

export async function openMain(page: Page, shell: ScriptedShell, ready: string): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(shell.windowUrl('main'));
  await page.waitForSelector(ready, { timeout: 60_000 });
}

// Drags with the mouse in small steps, as a hand would.
export async function dragTo(page: Page, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const steps = 12;
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
  await page.mouse.up();
}

export async function centerOf(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`no box for ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Changes the stored settings as native code does on the user's behalf, and tells every window.
// Where the screenshots of both themes go.
export function screenshotDir(): string {
  const dir = join(buildDir(), 'screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}
