// The wrappers follow commands/command_table.json: one per paged command, keys in reading order.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import table from '../../commands/command_table.json';

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  emit: vi.fn<(event: string, payload?: unknown) => Promise<void>>(),
  emitTo: vi.fn<(label: string, event: string, payload?: unknown) => Promise<void>>(),
  listen: vi.fn(),
}));
vi.mock('../platform', () => platform);

import * as api from './index';

type Kind = 'string' | 'string_list' | 'bool' | 'f64' | 'u64' | 'i32' | 'u32' | 'optional_string' | 'settings';
interface Command {
  name: string;
  args: [string, Kind][];
  paged: boolean;
}
const commands = (table as { commands: Command[] }).commands;

const sample: Record<Kind, unknown> = {
  string: 's',
  string_list: ['a', 'b'],
  bool: true,
  f64: 1.5,
  u64: 7,
  i32: -3,
  u32: 4,
  optional_string: 'o',
  settings: { theme: 'dark' },
};
const camel = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
const wrappers = api as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;

// Wrappers whose parameters are not the keys one by one.
const shapedCalls: Record<string, unknown[]> = {
  get_taskbar_pinned_apps: [[{ name: 'a', path: 's' }]],
  show_running_app_preview: [
    ['a', 'b'],
    { anchorX: -3, anchorY: -3, anchorWidth: -3, anchorHeight: -3, dockPosition: 's' },
  ],
};

beforeEach(() => {
  platform.invoke.mockReset().mockResolvedValue(null);
  platform.emit.mockReset().mockResolvedValue(undefined);
  platform.emitTo.mockReset().mockResolvedValue(undefined);
});
afterEach(() => vi.useRealTimers());

describe('the wrappers and the command table', () => {
  test('every paged command has a wrapper and no other command has one', () => {
    for (const c of commands) {
      expect(typeof wrappers[camel(c.name)], c.name).toBe(c.paged ? 'function' : 'undefined');
    }
    expect(commands.some((c) => c.paged) && commands.some((c) => !c.paged)).toBe(true);
  });

  test.each(commands.filter((c) => c.paged).map((c) => [c.name, c] as const))(
    '%s sends its keys in reading order',
    async (name, c) => {
      const params = shapedCalls[name] ?? c.args.map(([, kind]) => sample[kind]);
      await wrappers[camel(name)](...params);
      expect(platform.invoke).toHaveBeenCalledTimes(1);
      const [cmd, args] = platform.invoke.mock.calls[0];
      expect(cmd).toBe(name);
      expect(Object.keys(args as object)).toEqual(c.args.map(([key]) => key));
    },
  );

  test('the toggle wrapper of open_or_focus_app sends toggleIfActive true and a null target', async () => {
    await api.toggleOrFocusApp('C:\\a.exe');
    await api.openOrFocusApp('C:\\a.exe', 'C:\\b.exe');
    expect(platform.invoke.mock.calls).toEqual([
      ['open_or_focus_app', { path: 'C:\\a.exe', targetPath: null, toggleIfActive: true }],
      ['open_or_focus_app', { path: 'C:\\a.exe', targetPath: 'C:\\b.exe', toggleIfActive: false }],
    ]);
  });
});

describe('argument shaping', () => {
  test('searchLocalIndex fills category, offset and limit', async () => {
    await api.searchLocalIndex('report');
    expect(platform.invoke).toHaveBeenCalledWith('search_local_index', {
      query: 'report',
      category: 'all',
      offset: 0,
      limit: 50,
    });
  });

  test('getTaskbarPinnedApps sends paths then targets, leaving out empty ones', async () => {
    await api.getTaskbarPinnedApps([
      { name: 'A', path: 'C:\\a.lnk' },
      { name: 'B', path: '', targetPath: 'C:\\b.exe' },
    ]);
    expect(platform.invoke).toHaveBeenLastCalledWith('get_taskbar_pinned_apps', {
      existingPaths: ['C:\\a.lnk', 'C:\\b.exe'],
      existingNames: ['A', 'B'],
    });
    await api.getTaskbarPinnedApps([]);
    expect(platform.invoke).toHaveBeenLastCalledWith('get_taskbar_pinned_apps', { existingPaths: [], existingNames: [] });
  });

  test('absent optional parameters are sent as null', async () => {
    await api.revealDockWindow();
    await api.resizeDockWindow(10, 20);
    await api.openAdditionalAppInstance('C:\\a.exe', undefined);
    expect(platform.invoke.mock.calls).toEqual([
      ['reveal_dock_window', { edge: null }],
      ['resize_dock_window', { width: 10, height: 20, edge: null, autoHidden: false }],
      ['open_additional_app_instance', { path: 'C:\\a.exe', targetPath: null }],
    ]);
  });
});

describe('saveSettings', () => {
  test('broadcasts the record the native side returned', async () => {
    platform.invoke.mockResolvedValue({ dockPosition: 'bottom' });
    await expect(api.saveSettings({ dockPosition: 'middle' })).resolves.toEqual({ dockPosition: 'bottom' });
    expect(platform.emit).toHaveBeenCalledWith('settings-updated', { dockPosition: 'bottom' });
  });

  test('a failed broadcast still resolves; a failed save sends nothing', async () => {
    platform.invoke.mockResolvedValueOnce({ opacity: 1 });
    platform.emit.mockRejectedValueOnce('refused');
    await expect(api.saveSettings({ opacity: 1 })).resolves.toEqual({ opacity: 1 });
    platform.emit.mockClear();
    platform.invoke.mockRejectedValueOnce('file IO failed: disk full');
    await expect(api.saveSettings({ opacity: 1 })).rejects.toBe('file IO failed: disk full');
    expect(platform.emit).not.toHaveBeenCalled();
  });
});

describe('time-outs', () => {
  test('a guarded wrapper rejects with its label after its limit and ignores the late answer', async () => {
    vi.useFakeTimers();
    let answer: (v: unknown) => void = () => {};
    platform.invoke.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const pending = api.setDesktopIconVisible(true);
    const seen = expect(pending).rejects.toThrow('setDesktopIconVisible 超时（3000ms）');
    await vi.advanceTimersByTimeAsync(2999);
    await vi.advanceTimersByTimeAsync(1);
    await seen;
    answer({ supported: true, visible: true, message: '' });
  });

  test('an answer inside the limit wins and clears the timer', async () => {
    vi.useFakeTimers();
    platform.invoke.mockResolvedValue(true);
    await expect(api.syncTopBarZOrder()).resolves.toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a native error text rejects unchanged', async () => {
    platform.invoke.mockRejectedValue('顶部栏窗口不可用');
    await expect(api.showTopBarWindow()).rejects.toBe('顶部栏窗口不可用');
  });
});
