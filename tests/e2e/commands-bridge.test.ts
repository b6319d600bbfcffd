// Pages call the program's own commands through the bridge and see their one answer: the frame's texts,
// the file operations on the simulated session's Desktop, the settings and the declined names.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { buildDir, launchBrowser, type Browser } from './lib/browser';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { startShell, type ShellRun } from './lib/shell';
import declaration from '../../app/settings/settings_table.json';

const DESKTOP = 'C:\\Users\\user\\Desktop';
let root: string;
let shell: ShellRun;
let browser: Browser;
let page: Page;
let bridge: PageBridge;

// Where a Windows path of the session lies on this machine.
const host = (windows: string) => join(root, windows[0], ...windows.slice(3).split('\\'));

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-commands-session-'));
  shell = await startShell({
    program: join(buildDir(), 'bin', 'orvelane-commands-test-shell'),
    env: { ORVELANE_TEST_WINSIM_ROOT: root },
  });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(shell.windowUrl('main'));
  bridge = await connectPage(page);
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('the frame', () => {
  test('a wired command answers once with compact JSON', async () => {
    expect(await bridge.invoke('get_app_status')).toEqual({
      ok: true,
      value: { app_name: '岚狸桌面', version: '0.4.1', platform: 'windows' },
      replies: 1,
    });
  });

  test('near-miss names and commands whose body is not built are not found', async () => {
    const table = JSON.parse(readFileSync(new URL('../../commands/command_table.json', import.meta.url), 'utf8'));
    const unwired: string[] = table.commands.filter((c: { wired: boolean }) => !c.wired).map((c: { name: string }) => c.name);
    for (const name of ['Get_app_status', 'get_app_status ', 'get_app_statu', ...unwired]) {
      expect(await bridge.invoke(name)).toEqual({ ok: false, value: `Command ${name} not found`, replies: 1 });
    }
  });

  test('argument texts name the first failing key; unknown keys are ignored', async () => {
    expect(await bridge.invoke('open_url', {})).toEqual({
      ok: false,
      value: 'invalid args `url` for command `open_url`: command open_url missing required key url',
      replies: 1,
    });
    expect((await bridge.invoke('rename_file', { newName: 'x' })).value).toBe(
      'invalid args `path` for command `rename_file`: command rename_file missing required key path',
    );
    expect((await bridge.invoke('move_files', { paths: 'a', targetDirectory: 1 })).value).toBe(
      'invalid args `paths` for command `move_files`: invalid type: string "a", expected a sequence',
    );
    const moved = await bridge.invoke('move_files', { paths: [], targetDirectory: DESKTOP, extra: true });
    expect(moved).toEqual({ ok: true, value: { succeeded: [], failed: [] }, replies: 1 });
  });
});

describe('file operations on the Desktop', () => {
  test('create, rename and move, with the name rule and no replacing', async () => {
    const created = await bridge.invoke('create_desktop_folder', { name: '' });
    expect(created).toEqual({ ok: true, value: `${DESKTOP}\\新建文件夹`, replies: 1 });
    expect(existsSync(host(`${DESKTOP}\\新建文件夹`))).toBe(true);
    expect((await bridge.invoke('create_desktop_folder', { name: '..\\..\\escape' })).value).toBe('文件夹名称无效');

    mkdirSync(host(`${DESKTOP}\\into`), { recursive: true });
    writeFileSync(host(`${DESKTOP}\\a.txt`), 'new');
    writeFileSync(host(`${DESKTOP}\\into\\a.txt`), 'precious');
    expect((await bridge.invoke('rename_file', { path: `${DESKTOP}\\a.txt`, newName: '..\\x.txt' })).value).toBe(
      '名称无效',
    );
    const outcome = await bridge.invoke('move_files', { paths: [`${DESKTOP}\\a.txt`], targetDirectory: `${DESKTOP}\\into` });
    expect(outcome.value).toEqual({
      succeeded: [],
      failed: [{ path: `${DESKTOP}\\a.txt`, reason: '目标中已存在同名项目：a.txt' }],
    });
    expect(readFileSync(host(`${DESKTOP}\\into\\a.txt`), 'utf8')).toBe('precious');
  });

  test('open_url refuses what is not a web or mail address', async () => {
    expect(await bridge.invoke('open_url', { url: 'file:///C:/Windows/notepad.exe' })).toEqual({
      ok: false,
      value: '启动失败: 只能打开 http、https 或 mailto 地址',
      replies: 1,
    });
    expect(await bridge.invoke('open_url', { url: 'https://example.com' })).toEqual({ ok: true, value: null, replies: 1 });
  });
});

describe('desktop icons, on the blocking pool', () => {
  test('the state is read and a change answers once, with the state or the body\'s text', async () => {
    const state = await bridge.invoke('get_desktop_icon_state');
    expect(state.ok).toBe(true);
    expect(Object.keys(state.value as object)).toEqual(['supported', 'visible', 'message']);
    const changed = await bridge.invoke('set_desktop_icon_visible', { visible: false });
    expect(changed.replies).toBe(1);
    if (changed.ok) expect((changed.value as { visible: boolean }).visible).toBe(false);
    else expect(typeof changed.value).toBe('string');
    expect((await bridge.invoke('set_desktop_icon_visible', { visible: 'no' })).value).toBe(
      'invalid args `visible` for command `set_desktop_icon_visible`: invalid type: string "no", expected a boolean',
    );
  });
});

describe('taskbar switch, on the blocking pool', () => {
  test('showing the taskbar answers its state once; a bad argument names the key', async () => {
    const shown = await bridge.invoke('set_system_taskbar_visible', { visible: true });
    expect(shown.replies).toBe(1);
    expect(shown.ok).toBe(true);
    expect(shown.value).toMatchObject({ supported: true, visible: true });
    expect((await bridge.invoke('set_system_taskbar_visible', {})).value).toBe(
      'invalid args `visible` for command `set_system_taskbar_visible`: command set_system_taskbar_visible missing required key visible',
    );
  });
});

describe('settings', () => {
  test('load, save with normalisation, and a bad record refused before anything is written', async () => {
    const loaded = await bridge.invoke('load_settings');
    expect(loaded.ok).toBe(true);
    const settings = loaded.value as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual(declaration.settings.map((s) => s.key));
    const saved = await bridge.invoke('save_settings', { settings: { ...settings, dockPosition: 'middle' } });
    expect(saved.ok).toBe(true);
    expect((saved.value as Record<string, unknown>).dockPosition).toBe('bottom');
    const bad = await bridge.invoke('save_settings', { settings: 'x' });
    expect(bad.ok).toBe(false);
    expect(String(bad.value)).toMatch(/^invalid args `settings` for command `save_settings`: invalid type: string "x"/);
  });
});

describe('on the wire', () => {
  // Sends frames on the page's own bridge socket and waits for the replies of their ids.
  async function sendRaw(frames: ({ cmd: string; args?: unknown } | { cmd: string; bytes: number[] })[]) {
    return page.evaluate(async (frames) => {
      const t = (window as unknown as { __t: { ws: WebSocket; next: number; replies: Map<number, unknown[]> } }).__t;
      const ids: number[] = [];
      for (const f of frames) {
        const id = t.next++;
        ids.push(id);
        if ('bytes' in f) {
          const header = new TextEncoder().encode(JSON.stringify({ type: 'invoke', id, cmd: f.cmd }));
          const buf = new Uint8Array(4 + header.length + f.bytes.length);
          new DataView(buf.buffer).setUint32(0, header.length);
          buf.set(header, 4);
          buf.set(f.bytes, 4 + header.length);
          t.ws.send(buf);
        } else {
          t.ws.send(JSON.stringify({ type: 'invoke', id, cmd: f.cmd, args: f.args ?? {} }));
        }
      }
      while (!ids.every((id) => t.replies.has(id))) await new Promise((r) => setTimeout(r, 5));
      const order = [...t.replies.keys()].filter((id) => ids.includes(id));
      return { order: order.map((id) => ids.indexOf(id)), replies: ids.map((id) => t.replies.get(id)) };
    }, frames);
  }

  test('replies of sync commands come back in call order', async () => {
    const frames = Array.from({ length: 20 }, (_, i) =>
      i % 2 ? { cmd: 'get_app_status' } : { cmd: 'open_url', args: {} },
    );
    const { order, replies } = await sendRaw(frames);
    expect(order).toEqual(frames.map((_, i) => i));
    expect(replies.every((r) => (r as unknown[]).length === 1)).toBe(true);
  });

  test('a raw byte payload is refused on the first key', async () => {
    const { replies } = await sendRaw([{ cmd: 'open_url', bytes: [1, 2, 3] }]);
    expect(replies[0]).toEqual([
      {
        ok: false,
        value:
          'invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call used a bytes payload',
      },
    ]);
  });
});
