// The scripted test shell: the real application shell serving the real pages, whose program commands are
// answered from a script the test sets (a value, an error text, a delay, or never) and recorded call by
// call. tests/platform/appshell/scripted_answers.h describes the script file.
import { appendFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { connectPage, type PageBridge } from './page-bridge';
import { startShell, waitFor, type ShellRun } from './shell';

export interface ScriptEmit {
  event: string;
  payload?: unknown;
  to?: string;
}
export type ScriptAnswer =
  | { value?: unknown; delayMs?: number; emit?: ScriptEmit[] }
  | { error: string; delayMs?: number; emit?: ScriptEmit[] }
  | { never: true };
export type Script = Record<string, ScriptAnswer | ScriptAnswer[]>;

export interface RecordedCall {
  seq: number;
  cmd: string;
  args: Record<string, unknown>;
  window: string;
}

export interface ScriptedShell extends ShellRun {
  // Replaces the whole script; answers given so far are forgotten (lists start again).
  setScript(script: Script): void;
  // Adds to (or replaces single commands of) the current script.
  patchScript(script: Script): void;
  calls(cmd?: string): RecordedCall[];
  waitForCall(cmd: string, count?: number): Promise<RecordedCall[]>;
  // An event sent by "native code" (source null), through a control connection.
  emit(event: string, payload?: unknown, to?: string): Promise<void>;
  // Waits until a page connected as `label` has told the shell it listens to `event`: a page registers
  // its listeners after it has drawn, and its listen and the test's event travel on separate sockets.
  waitForListener(label: string, event: string): Promise<void>;
  // A bridge connection of its own as a window of that label (from a page that is not the view, so no
  // view code takes the address's secret away first).
  connectAs(label: string, page: Page): Promise<PageBridge>;
}

export async function startScriptedShell(
  opts: {
    script?: Script;
    env?: Record<string, string>;
    mainHidden?: boolean;
    controlPage?: () => Promise<Page>;
    // Another program on the shell that reads the same script (the commands test shell); `emit` needs
    // the scripted test shell's own notify and broadcast commands.
    program?: string;
  } = {},
): Promise<ScriptedShell> {
  let current: Script = opts.script ?? {};
  let scriptFile = '';
  let callsFile = '';
  const write = (script: Script) => {
    current = script;
    // Written whole and renamed into place, so the shell never reads half a script.
    writeFileSync(`${scriptFile}.tmp`, JSON.stringify(script));
    renameSync(`${scriptFile}.tmp`, scriptFile);
  };
  // The script must exist before the first call.
  const dir = mkdtempSync(join(tmpdir(), 'orvelane-scripted-'));
  scriptFile = join(dir, 'script.json');
  callsFile = join(dir, 'calls.jsonl');
  write(current);
  appendFileSync(callsFile, '');
  const shell = await startShell({
    dir,
    program: opts.program,
    env: {
      ORVELANE_TEST_SCRIPT: scriptFile,
      ORVELANE_TEST_CALLS: callsFile,
      ...(opts.mainHidden ? { ORVELANE_TEST_MAIN_HIDDEN: '1' } : {}),
      ...opts.env,
    },
  });
  let control: PageBridge | null = null;
  const controlBridge = async (): Promise<PageBridge> => {
    if (!control) {
      if (!opts.controlPage) throw new Error('emit needs a controlPage');
      const page = await opts.controlPage();
      await page.goto(`${shell.origin}/wallpaper_mist_dark.png#orvelane-window=dock-window&orvelane-secret=${shell.secret}`);
      control = await connectPage(page);
    }
    return control;
  };
  const calls = (cmd?: string): RecordedCall[] => {
    if (!existsSync(callsFile)) return [];
    const all = readFileSync(callsFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line) as RecordedCall)
      .filter((c) => c.cmd !== 'notify' && c.cmd !== 'broadcast');
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  };
  const stop = shell.stop.bind(shell);
  return {
    ...shell,
    setScript: write,
    patchScript: (script) => write({ ...current, ...script }),
    calls,
    waitForCall: (cmd, count = 1) =>
      waitFor(`${count} call(s) of ${cmd}`, () => {
        const found = calls(cmd);
        return found.length >= count ? found : undefined;
      }),
    async connectAs(label, page) {
      await page.goto(`${shell.origin}/wallpaper_mist_dark.png#orvelane-window=${label}&orvelane-secret=${shell.secret}`);
      return connectPage(page);
    },
    async emit(event, payload = null, to) {
      const control = await controlBridge();
      const r = to
        ? await control.invoke('notify', { label: to, event, payload })
        : await control.invoke('broadcast', { event, payload });
      if (!r.ok) throw new Error(String(r.value));
    },
    async waitForListener(label, event) {
      const control = await controlBridge();
      await waitFor(`${label} to listen to ${event}`, async () => {
        const r = await control.invoke('listens', { label, event });
        return r.ok && r.value === true;
      });
    },
    async stop() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
