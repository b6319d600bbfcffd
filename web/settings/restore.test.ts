import { describe, expect, it, vi } from 'vitest';
import { escapeTarget, type EscapeLayer } from './escape';
import { restoreDefaults, type RestorePorts } from './restore';
import nativeDefaults from '../../tests/app/settings/golden/default-settings.json';

const withoutNulls = (value: unknown): unknown =>
  Array.isArray(value)
    ? value.map(withoutNulls)
    : typeof value === 'object' && value !== null
      ? Object.fromEntries(Object.entries(value).filter(([, v]) => v !== null).map(([k, v]) => [k, withoutNulls(v)]))
      : value;

const COMMANDS = [
  'setLaunchAtStartupEnabled',
  'setDesktopIconVisible',
  'setSystemTaskbarVisible',
  'setFloatingBallVisible',
  'setDockWindowVisible',
  'updateGlobalHotkey',
] as const;

function ports(failing: string | null, saveFails = false) {
  const storage = new Map<string, string>();
  const icons = { supported: true, visible: true, message: '' };
  const p = {
    setLaunchAtStartupEnabled: vi.fn(async () => true),
    setDesktopIconVisible: vi.fn(async () => icons),
    setSystemTaskbarVisible: vi.fn(async () => ({ supported: true, visible: false })),
    setFloatingBallVisible: vi.fn(async () => null),
    setDockWindowVisible: vi.fn(async () => null),
    updateGlobalHotkey: vi.fn(async () => null),
    onDesktopIconStateChange: vi.fn(),
    saveSettings: vi.fn(async (record: Record<string, unknown>) => (saveFails ? Promise.reject('file IO failed: disk full') : record)),
    writeStorage: vi.fn((key: string, value: string) => void storage.set(key, value)),
    resetWorkingValues: vi.fn(),
    setScaleMultiplier: vi.fn(),
    onRefreshWidgets: vi.fn(),
    refreshDock: vi.fn(),
  } satisfies RestorePorts;
  if (failing) (p as Record<string, unknown>)[failing] = vi.fn(async () => Promise.reject(`Command ${failing} not found`));
  return { p, storage };
}

describe('restore defaults', () => {
  it('succeeds only when all six commands and the save succeed', async () => {
    const { p, storage } = ports(null);
    expect(await restoreDefaults(p)).toEqual({ ok: true, failures: [] });
    const saved = p.saveSettings.mock.calls[0][0];
    // The native default record, less the two fields its reader fills; a member the native side writes
    // as null is one this record leaves out.
    const { desktopMode, launcherLayout, ...native } = nativeDefaults as Record<string, unknown>;
    expect([desktopMode, launcherLayout]).not.toContain(undefined);
    expect(withoutNulls(saved)).toEqual(withoutNulls(native));
    expect(Object.fromEntries(storage)).toEqual({
      orvelane_scale_multiplier: '1',
      orvelane_global_hotkey: 'middle_mouse',
      orvelane_floatball_enabled: 'false',
    });
    expect(p.resetWorkingValues).toHaveBeenCalledWith({ floatingBallHidden: true, dockShown: true });
    expect(p.refreshDock).toHaveBeenCalledOnce();
    expect(p.onDesktopIconStateChange).toHaveBeenCalledOnce();
  });

  it.each(COMMANDS)('%s failing: the defaults are still saved, but the restore reports the failure', async (name) => {
    const { p, storage } = ports(name);
    const result = await restoreDefaults(p);
    expect(result.ok).toBe(false);
    expect(result.failures).toEqual([`Command ${name} not found`]);
    expect(p.saveSettings).toHaveBeenCalledOnce();
    expect(storage.get('orvelane_global_hotkey')).toBe('middle_mouse');
    // A switch shows what its command did, not the default.
    expect(storage.has('orvelane_floatball_enabled')).toBe(name !== 'setFloatingBallVisible');
    expect(p.resetWorkingValues).toHaveBeenCalledWith({
      floatingBallHidden: name !== 'setFloatingBallVisible',
      dockShown: name !== 'setDockWindowVisible',
    });
    expect(p.onDesktopIconStateChange).toHaveBeenCalledTimes(name === 'setDesktopIconVisible' ? 0 : 1);
  });

  it('a failed save stops before anything is written locally', async () => {
    const { p, storage } = ports(null, true);
    expect(await restoreDefaults(p)).toEqual({ ok: false, failures: ['file IO failed: disk full'] });
    expect(storage.size).toBe(0);
    expect(p.resetWorkingValues).not.toHaveBeenCalled();
    expect(p.refreshDock).not.toHaveBeenCalled();
  });
});

describe('Escape order', () => {
  it.each([
    [['shortcutPicker', 'fileDialog'], 'shortcutPicker'],
    [['fileDialog'], 'fileDialog'],
    [['webLinkDialog', 'deleteConfirm'], 'webLinkDialog'],
    [['deleteConfirm', 'toolPopover', 'resetConfirm'], 'deleteConfirm'],
    [['toolPopover', 'resetConfirm'], 'toolPopover'],
    [['resetConfirm'], 'resetConfirm'],
    [[], 'dialog'],
  ] as [EscapeLayer[], string][])('with %j open Escape closes %s', (open, target) => {
    expect(escapeTarget((layer) => open.includes(layer))).toBe(target);
  });
});
