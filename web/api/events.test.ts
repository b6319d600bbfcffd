// The send helpers: payloads, targets, and the ones that first bring up the main window.
import { beforeEach, expect, test, vi } from 'vitest';

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  emit: vi.fn<(event: string, payload?: unknown) => Promise<void>>(),
  emitTo: vi.fn<(label: string, event: string, payload?: unknown) => Promise<void>>(),
  listen: vi.fn<(event: string, cb: (e: { payload: unknown }) => void) => Promise<() => void>>(),
}));
vi.mock('../platform', () => platform);

import { memoryStorage } from '../../tests/web/memoryStorage';
import * as api from './index';

const storage = memoryStorage();
vi.stubGlobal('localStorage', storage);

beforeEach(() => {
  storage.clear();
  platform.invoke.mockReset().mockResolvedValue(null);
  platform.emit.mockReset().mockResolvedValue(undefined);
  platform.emitTo.mockReset().mockResolvedValue(undefined);
  platform.listen.mockReset().mockResolvedValue(() => {});
});

test('dock items: each list read from storage, bad content read as empty', async () => {
  storage.setItem('orvelane_dock_apps', '{"name":"not a list"}');
  storage.setItem('orvelane_dock_weblinks', '[{"url":"https://a.example"}]');
  storage.setItem('orvelane_dock_files', 'not json');
  await api.emitDockItemsUpdated();
  expect(platform.emit).toHaveBeenCalledWith('dock-items-updated', {
    webLinks: [{ url: 'https://a.example' }],
    apps: [],
    files: [],
    systemTools: [],
  });
});

test('page events go to their windows', async () => {
  await api.emitDockAppearancePreview({ dockWindowScale: 1.2 });
  await api.emitExternalDockAppDragHover({ hovered: false, insertIndex: null });
  await api.emitOpenDockSettings();
  expect(platform.emitTo.mock.calls).toEqual([
    ['dock-window', 'dock-appearance-preview', { dockWindowScale: 1.2 }],
    ['main', 'external-dock-app-drag-hover', { hovered: false, insertIndex: null }],
  ]);
  expect(platform.emit).toHaveBeenCalledWith('open-dock-settings', null);
});

test('the system tool is sent only after the main window answered', async () => {
  await api.openDockSystemTool('clock');
  expect(platform.invoke).toHaveBeenCalledWith('show_main_from_floating_ball', {});
  expect(platform.emitTo).toHaveBeenCalledWith('main', 'open-dock-system-tool', 'clock');

  platform.emitTo.mockClear();
  platform.invoke.mockRejectedValue('Main window is not available');
  await expect(api.openDockSystemTool('todo')).rejects.toBe('Main window is not available');
  await expect(api.sendTopBarAction('settings')).rejects.toBe('Main window is not available');
  expect(platform.emitTo).not.toHaveBeenCalled();
});

test('listen helpers hand over the payload, signal helpers nothing', async () => {
  const seen: unknown[] = [];
  await api.onTaskbarVisibilityChanged((state) => seen.push(state));
  await api.onDesktopFilesChanged((...args: unknown[]) => seen.push(args.length));
  const [[event1, cb1], [event2, cb2]] = platform.listen.mock.calls;
  expect([event1, event2]).toEqual(['taskbar-visibility-changed', 'desktop-files-changed']);
  cb1({ payload: { supported: true, visible: false } });
  cb2({ payload: null });
  expect(seen).toEqual([{ supported: true, visible: false }, 0]);
});

test('default lists', () => {
  expect(api.DEFAULT_LAUNCHER_CATEGORIES[0]).toBe('全部');
});
