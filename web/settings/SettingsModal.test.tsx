// @vitest-environment jsdom
import { act, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../common/i18n';
import { applyUpdate, type SettingsUpdate } from '../shared/settingsSaves';
import { restoreDefaultsRecord } from './settingsRecord';
import { SettingsModal, type SettingsModalProps } from './SettingsModal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const api = vi.hoisted(() => ({}) as Record<string, ReturnType<typeof vi.fn>>);
// Every wrapper the dialog reaches; the commands other subsystems have not wired answer as they do now.
function resetApi() {
  const answers: Record<string, (...args: never[]) => Promise<unknown>> = {
    getLaunchAtStartupEnabled: async () => true,
    setLaunchAtStartupEnabled: async (on: boolean) => on,
    setDesktopIconVisible: async (visible: boolean) => ({ supported: true, visible, message: '' }),
    setSystemTaskbarVisible: async (visible: boolean) => ({ supported: true, visible }),
    logDesktopIconError: async () => null,
    selectIconImage: async () => null,
    selectFile: async () => null,
    emitDockItemsUpdated: async () => {},
    emitDockAppearancePreview: async () => {},
    onDockItemsUpdated: async () => () => {},
    onFloatingBallVisibilityChanged: async () => () => {},
  };
  for (const [wrapper, command] of Object.entries(UNWIRED)) answers[wrapper] = () => Promise.reject(`Command ${command} not found`);
  for (const [name, answer] of Object.entries(answers)) api[name].mockReset().mockImplementation(answer);
}

const UNWIRED: Record<string, string> = {
  getFloatingBallVisible: 'get_floating_ball_visible',
  setFloatingBallVisible: 'set_floating_ball_visible',
  getDockWindowVisible: 'get_dock_window_visible',
  setDockWindowVisible: 'set_dock_window_visible',
  updateGlobalHotkey: 'update_global_hotkey',
  showTopBarWindow: 'show_top_bar_window',
  hideTopBarWindow: 'hide_top_bar_window',
  syncTopBarZOrder: 'sync_top_bar_z_order',
  resetDockToBottom: 'reset_dock_to_bottom',
  getWebsiteFaviconCached: 'get_website_favicon_cached',
  getLocalFileIcon: 'get_local_file_icon',
  getCurrentAppInfo: 'get_current_app_info',
  getTaskbarPinnedApps: 'get_taskbar_pinned_apps',
};

vi.mock('../api', async (original) => {
  const real = await original<typeof import('../api')>();
  const names = [
    'getLaunchAtStartupEnabled', 'setLaunchAtStartupEnabled', 'getFloatingBallVisible', 'setFloatingBallVisible',
    'getDockWindowVisible', 'setDockWindowVisible', 'updateGlobalHotkey', 'setDesktopIconVisible', 'setSystemTaskbarVisible',
    'logDesktopIconError', 'showTopBarWindow', 'hideTopBarWindow', 'syncTopBarZOrder', 'resetDockToBottom',
    'getWebsiteFaviconCached', 'getLocalFileIcon', 'getCurrentAppInfo', 'getTaskbarPinnedApps', 'selectIconImage',
    'selectFile', 'emitDockItemsUpdated', 'emitDockAppearancePreview', 'onDockItemsUpdated', 'onFloatingBallVisibilityChanged',
  ];
  for (const name of names) api[name] = vi.fn();
  return { ...real, ...api };
});

let container: HTMLDivElement;
let root: Root;
let saved: Record<string, unknown>[];

function Harness(props: Partial<SettingsModalProps> & { initial?: Record<string, unknown> | null; saveFails?: boolean; locale?: string }) {
  const [settings, setSettings] = useState(props.initial === undefined ? { ...restoreDefaultsRecord(), desktopMode: 'apps' } : props.initial);
  const [tab, setTab] = useState<string>(props.activeTab ?? 'general');
  const latest = useRef(settings);
  return (
    <I18nProvider locale={props.locale ?? 'zh'} setLocale={() => {}}>
      <SettingsModal
        isOpen
        isClosing={false}
        onClose={props.onClose ?? (() => {})}
        activeTab={tab}
        setActiveTab={setTab}
        settings={settings ?? undefined}
        saveSettings={async (update: SettingsUpdate) => {
          // As the surface: nothing is saved until the real record is known.
          if (!latest.current) throw new Error('settings are not loaded');
          const record = applyUpdate(latest.current, update);
          saved.push(record);
          if (props.saveFails) throw 'file IO failed: denied';
          // The native side fills what the record leaves out.
          const stored = { desktopMode: 'office', launcherLayout: null, ...record };
          latest.current = stored;
          setSettings(stored);
          return stored;
        }}
        apps={[]}
        files={[]}
        onRefreshWidgets={() => {}}
        onRefreshDock={() => {}}
        onDesktopIconStateChange={() => {}}
        checkForUpdates={async () => {}}
        checkingUpdate={false}
        installUpdate={async () => {}}
        installingUpdate={false}
        downloadProgress={0}
        currentVersion="0.4.1"
        updateCheckResult="idle"
        availableUpdateVersion={undefined}
        scaleMultiplier={1}
        setScaleMultiplier={() => {}}
        scale={1}
      />
    </I18nProvider>
  );
}

const render = async (node: React.ReactNode) => {
  await act(async () => root.render(node));
  await act(async () => {});
};
const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const switchOf = (label: string) => q<HTMLButtonElement>(`button[role="switch"][aria-label="${label}"]`)!;
const click = async (element: Element | null) => {
  if (!element) throw new Error('nothing to click');
  await act(async () => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  await act(async () => {});
};
const press = async (key: string) => {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
};
const toast = () => q('.settings-toast');

beforeEach(() => {
  saved = [];
  localStorage.clear();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  resetApi();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('settings absent', () => {
  it('shows the restore-defaults record and saves nothing, while the hotkey and the floating ball still act', async () => {
    api.setFloatingBallVisible.mockResolvedValue(null);
    api.updateGlobalHotkey.mockResolvedValue(null);
    await render(<Harness initial={null} activeTab="features" />);
    expect(switchOf('隐藏系统任务栏').getAttribute('aria-checked')).toBe('true');

    await click(switchOf('启用 Esc'));
    await click(switchOf('隐藏系统任务栏'));
    expect(saved).toEqual([]);
    expect(api.setSystemTaskbarVisible).not.toHaveBeenCalled();

    await click(q('button[aria-label="全局快捷键"]'));
    await click([...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === '双击 右Ctrl') ?? null);
    expect(localStorage.getItem('orvelane_global_hotkey')).toBe('right_ctrl');
    expect(api.updateGlobalHotkey).toHaveBeenCalledWith('right_ctrl');
    expect(q('button[aria-label="全局快捷键"]')?.textContent).toBe('双击 右Ctrl');

    await click(switchOf('辅助悬浮球'));
    expect(api.setFloatingBallVisible).toHaveBeenCalledWith(true);
    expect(switchOf('辅助悬浮球').getAttribute('aria-checked')).toBe('true');
    expect(localStorage.getItem('orvelane_floatball_enabled')).toBe('true');
    expect(saved).toEqual([]);
  });
});

describe('commands that fail', () => {
  it('an unwired command turns its switch back; its text goes to the console, not to a toast', async () => {
    await render(<Harness activeTab="features" />);
    await click(switchOf('辅助悬浮球'));
    expect(switchOf('辅助悬浮球').getAttribute('aria-checked')).toBe('false');
    expect(localStorage.getItem('orvelane_floatball_enabled')).toBe('false');
    expect(toast()).toBeNull();
    expect(vi.mocked(console.warn).mock.calls.some((c) => c.join(' ').includes('Command set_floating_ball_visible not found'))).toBe(true);
  });

  it('a failing hotkey change shows nothing', async () => {
    api.updateGlobalHotkey.mockImplementation(() => Promise.reject(new Error('hook refused')));
    await render(<Harness activeTab="features" />);
    await click(q('button[aria-label="全局快捷键"]'));
    await click([...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === '双击 左Alt') ?? null);
    expect(api.updateGlobalHotkey).toHaveBeenCalledWith('left_alt');
    expect(toast()).toBeNull();
  });

  it('the dock switch and the dock reset: their failures show nothing', async () => {
    api.getDockWindowVisible.mockResolvedValue(true);
    api.setDockWindowVisible.mockImplementation(() => Promise.reject(new Error('dock refused')));
    api.resetDockToBottom.mockImplementation(() => Promise.reject(new Error('reset refused')));
    await render(<Harness activeTab="dock" />);
    await click(switchOf('常驻桌面'));
    expect(api.setDockWindowVisible).toHaveBeenCalledWith(false);
    expect(switchOf('常驻桌面').getAttribute('aria-checked')).toBe('true');
    await click([...document.querySelectorAll('.settings-dock-controls button')].find((b) => b.textContent === '恢复默认') ?? null);
    expect(api.resetDockToBottom).toHaveBeenCalledOnce();
    expect(toast()).toBeNull();
    const warned = vi.mocked(console.warn).mock.calls.map((c) => c.join(' '));
    for (const reason of ['dock refused', 'reset refused']) expect(warned.some((w) => w.includes(reason)), reason).toBe(true);
  });

  it('the taskbar failure is a normal toast, and the saved value stays', async () => {
    api.setSystemTaskbarVisible.mockImplementation(() => Promise.reject(new Error('setSystemTaskbarVisible 超时（5000ms）')));
    await render(<Harness activeTab="features" />);
    await click(switchOf('隐藏系统任务栏'));
    expect(saved.at(-1)?.hideSystemTaskbar).toBe(false);
    expect(toast()?.textContent).toBe('系统任务栏操作失败，请稍后重试');
    expect(toast()?.classList.contains('is-error')).toBe(false);
  });

  it('the top bar switch saves; the command\'s failure shows nothing', async () => {
    await render(<Harness activeTab="top-bar" />);
    await click(document.querySelectorAll('button[role="switch"]')[0]);
    expect(saved.at(-1)?.topBarEnabled).toBe(false);
    expect(api.hideTopBarWindow).toHaveBeenCalledOnce();
    expect(toast()).toBeNull();
    const others = [...document.querySelectorAll<HTMLButtonElement>('button[role="switch"]')].slice(1);
    expect(others.every((s) => s.disabled && s.getAttribute('aria-checked') === 'true')).toBe(true);
  });
});

describe('saving', () => {
  it('quick changes are saved one after another, each on top of the last', async () => {
    await render(<Harness activeTab="top-bar" />);
    const [, leftAll, leftAppearance] = document.querySelectorAll('button[role="switch"]');
    await act(async () => {
      leftAppearance.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      leftAll.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await act(async () => {});
    expect(saved).toHaveLength(2);
    expect(saved[1]).toMatchObject({ topBarLeftAppearance: false, topBarLeftEnabled: false });
  });
});

describe('restore defaults and Escape', () => {
  it('a failing command keeps the confirmation open with the normal failure toast; Escape closes it, then the dialog', async () => {
    api.getFloatingBallVisible.mockResolvedValue(false);
    api.setFloatingBallVisible.mockResolvedValue(null);
    api.updateGlobalHotkey.mockResolvedValue(null);
    const onClose = vi.fn();
    await render(<Harness onClose={onClose} />);
    await click([...document.querySelectorAll('button')].find((b) => b.textContent === '恢复默认') ?? null);
    await click([...document.querySelectorAll('button')].find((b) => b.textContent === '确认恢复') ?? null);
    await act(async () => {});
    expect(saved.at(-1)).not.toHaveProperty('desktopMode');
    expect(toast()?.textContent).toBe('恢复默认设置失败');
    expect(toast()?.classList.contains('is-error')).toBe(false);
    expect(q('.settings-reset-confirm-dialog')).not.toBeNull();

    await press('Escape');
    expect(onClose).not.toHaveBeenCalled();
    await press('Escape');
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('with every command succeeding it reports success and closes the confirmation', async () => {
    for (const name of ['setFloatingBallVisible', 'setDockWindowVisible', 'updateGlobalHotkey']) api[name].mockResolvedValue(null);
    await render(<Harness />);
    await click([...document.querySelectorAll('button')].find((b) => b.textContent === '恢复默认') ?? null);
    await click([...document.querySelectorAll('button')].find((b) => b.textContent === '确认恢复') ?? null);
    await act(async () => {});
    expect(toast()?.textContent).toBe('已恢复默认设置');
    expect(toast()?.classList.contains('is-error')).toBe(false);
    expect(q('.settings-reset-confirm-dialog')?.closest('.modal-exiting')).not.toBeNull();
  });
});

describe('English', () => {
  const texts = (selector: string) => [...document.querySelectorAll(selector)].map((el) => el.textContent);
  it.each([
    ['zh', ['跟随系统', '亮色', '暗色'], '顶部信息栏'],
    ['en', ['跟随系统', '亮色', '暗色'], '顶部信息栏'],
  ])('%s: the theme segments and the top bar tab\'s heading are fixed Chinese texts', async (locale, segments, heading) => {
    await render(<Harness locale={locale} activeTab="appearance" />);
    expect(texts('.settings-tab-appearance .settings-segment')).toEqual(expect.arrayContaining(segments));
    // The sidebar's sixth tab.
    await click(document.querySelectorAll('.settings-tab-button')[5]);
    expect(texts('.settings-tab-top-bar .settings-group-heading')).toEqual([heading, '岚狸功能', '灵动岛', '系统功能']);
  });
});

describe('the dock tab in a fresh storage', () => {
  it.each([
    { storage: 'fresh', before: () => {}, announced: 0, times: 'never' },
    {
      storage: 'holding lists, a migration due',
      before: () => {
        localStorage.setItem('orvelane_dock_defaults_bootstrapped_v7', 'true');
        localStorage.setItem('orvelane_dock_apps', JSON.stringify([{ name: 'mine', path: 'C:\\mine.exe' }]));
        localStorage.setItem('orvelane_dock_system_tools', JSON.stringify(['clock']));
      },
      announced: 1,
      times: 'once',
    },
  ])('lists made in a $storage storage: announced to other windows $times', async ({ before, announced }) => {
    before();
    await render(<Harness activeTab="dock" />);
    await vi.waitFor(() => expect(localStorage.getItem('orvelane_dock_system_tools_defaults_v3')).toBe('true'));
    await act(async () => {});
    expect(api.emitDockItemsUpdated).toHaveBeenCalledTimes(announced);
  });
});
