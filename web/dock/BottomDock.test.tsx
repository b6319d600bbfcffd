// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunningApp } from '../api';
import { installScriptedLayer, type ScriptedLayer } from '../../tests/web/scriptedLayer';
import { mountTestRoot, type TestRoot } from '../../tests/web/testRoot';
import { runningApp } from '../../tests/web/runningApp';

// Each case is a fresh page load: the dock's page-wide state (the taskbar import, the shared weather
// report) starts empty.
let BottomDock: typeof import('./BottomDock').BottomDock;
let DockSystemToolIcon: typeof import('../shared/DockSystemToolIcon').DockSystemToolIcon;
let I18nProvider: typeof import('../common/i18n').I18nProvider;
async function loadPage() {
  vi.resetModules();
  ({ BottomDock } = await import('./BottomDock'));
  ({ DockSystemToolIcon } = await import('../shared/DockSystemToolIcon'));
  ({ I18nProvider } = await import('../common/i18n'));
}

const app = (name: string, badge: string | null = null, windowCount = 1) => runningApp(name, { notificationBadge: badge, windowCount });

let root: TestRoot;
let layer: ScriptedLayer;

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

function mount(running: RunningApp[], props: Record<string, unknown> = {}) {
  layer = installScriptedLayer('main', {
    get_running_apps: running,
    resolve_running_app_identity: null,
    get_system_sound_state: { muted: true, volumePercent: 10 },
    toggle_running_app: null,
    hide_running_app_preview: null,
    show_running_app_preview: null,
    'plugin:window|inner_position': { x: 0, y: 0 },
  });
  root = mountTestRoot();
  root.render(
    <I18nProvider locale="zh" setLocale={() => {}}>
      <BottomDock {...props} />
    </I18nProvider>,
  );
}

const item = (name: string) => root.container.querySelector<HTMLElement>(`[aria-label^="${name}"]`)!;
const hover = (el: HTMLElement) => act(() => void el.dispatchEvent(new MouseEvent('pointerover', { bubbles: true, relatedTarget: document.body })));
const leave = (el: HTMLElement) => act(() => void el.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: document.body })));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  await loadPage();
});
afterEach(() => {
  root?.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the bar', () => {
  it('lays out the defaults with the running section and the system buttons, the sound half muted', async () => {
    mount([app('Code', '3')]);
    await flush(50);
    const sections = [...root.container.querySelectorAll('.dock-section, .dock-divider')].map((e) => e.className);
    expect(sections).toEqual(['dock-section web-links', 'dock-divider', 'dock-section tools', 'dock-divider', 'dock-section running-apps', 'dock-divider', 'dock-section system-buttons']);
    const code = item('Code');
    expect(code.getAttribute('aria-label')).toBe('Code，3 条未读通知');
    expect(code.dataset).toMatchObject({ running: 'true', notification: 'true', notificationAnimating: 'true' });
    expect(root.container.querySelector('.dock-section.tools [data-dock-entry-id="dock:system-tool:clock"]')?.getAttribute('aria-label')).toBe('打开时间');
    expect(root.container.querySelector('[data-muted="true"]')).not.toBeNull();
    expect(root.container.querySelector('.bottom-dock-bar:not(.bottom-dock-bar-floating)')).not.toBeNull();
    // The mute state is asked every 1200 ms while the sound half shows.
    const asked = layer.count('get_system_sound_state');
    await flush(2400);
    expect(layer.count('get_system_sound_state') - asked).toBe(2);
  });

  it('the preview shows after 160 ms, a switch within 220 ms never hides, leaving hides 220 ms later, a click hides at once', async () => {
    mount([app('Code', null, 2), app('Mail')]);
    await flush(50);
    hover(item('Code'));
    await flush(150);
    expect(layer.count('show_running_app_preview')).toBe(0);
    await flush(20);
    expect(layer.argsOf('show_running_app_preview')).toEqual([
      { windowIds: ['Code0', 'Code1'], anchorX: 0, anchorY: 0, anchorWidth: 1, anchorHeight: 1, dockPosition: 'bottom' },
    ]);
    leave(item('Code'));
    await flush(200);
    hover(item('Mail'));
    await flush(400);
    expect(layer.count('hide_running_app_preview')).toBe(0);
    expect(layer.argsOf('show_running_app_preview').at(-1)?.windowIds).toEqual(['Mail0']);
    leave(item('Mail'));
    await flush(219);
    expect(layer.count('hide_running_app_preview')).toBe(0);
    await flush(2);
    expect(layer.argsOf('hide_running_app_preview')).toEqual([{ immediate: false }]);

    act(() => item('Mail').click());
    await flush();
    expect(layer.argsOf('hide_running_app_preview').at(-1)).toEqual({ immediate: true });
    expect(layer.argsOf('toggle_running_app')).toEqual([{ appId: app('Mail').id }]);
  });

  it('the attention mark: a new or changed badge starts it, a change while it runs does not restart it, "3" to "3" does not, a gone badge ends it', async () => {
    mount([app('Code', '2')]);
    await flush(50);
    const animating = () => item('Code').dataset.notificationAnimating === 'true';
    expect(animating()).toBe(true);
    await flush(1000);
    layer.emit('running-apps-changed', [app('Code', '3')]);
    await flush();
    await flush(2300);
    expect(animating()).toBe(true);
    await flush(200);
    // 3400 ms after "2": a change while the mark runs does not restart it.
    expect(animating()).toBe(false);
    layer.emit('running-apps-changed', [app('Code', '3')]);
    await flush(10);
    expect(animating()).toBe(false);
    layer.emit('running-apps-changed', [app('Code', '4')]);
    await flush(10);
    expect(animating()).toBe(true);
    layer.emit('running-apps-changed', [app('Code', null)]);
    await flush(10);
    expect(animating()).toBe(false);
    expect(item('Code').dataset.notification).toBeUndefined();
  });

  it('a running answer that comes after an event is not used', async () => {
    let answer: (v: RunningApp[]) => void = () => {};
    mount([]);
    layer.script.get_running_apps = () => new Promise((resolve) => (answer = resolve));
    root.unmount();
    root = mountTestRoot();
    root.render(
      <I18nProvider locale="zh" setLocale={() => {}}>
        <BottomDock />
      </I18nProvider>,
    );
    await flush(10);
    layer.emit('running-apps-changed', [app('Fresh')]);
    await flush(10);
    answer([app('Stale')]);
    await flush(10);
    expect(item('Fresh')).not.toBeNull();
    expect(root.container.querySelector('[aria-label="Stale"]')).toBeNull();
  });
});

describe('system tool icons', () => {
  it('the calendar turns over 250 ms after midnight', async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 23, 59, 58));
    installScriptedLayer('main');
    root = mountTestRoot();
    root.render(<DockSystemToolIcon toolId="calendar" />);
    const day = () => root.container.querySelector('.dock-tool-calendar')?.textContent;
    expect(day()).toBe('周三16');
    await flush(2100);
    expect(day()).toBe('周三16');
    await flush(200);
    expect(day()).toBe('周四17');
  });

  it('weather: "--°" until a report; an event fills every icon; with none after 500 ms the icon fetches its own', async () => {
    installScriptedLayer('main');
    const fetches = vi.spyOn(globalThis, 'fetch').mockImplementation(() => new Promise(() => {}));
    root = mountTestRoot();
    root.render(
      <>
        <DockSystemToolIcon toolId="weather" />
        <DockSystemToolIcon toolId="weather" />
      </>,
    );
    const labels = () => [...root.container.querySelectorAll('.dock-tool-weather')].map((e) => `${e.textContent}|${e.getAttribute('aria-label')}`);
    expect(labels()).toEqual(['--°|天气加载中', '--°|天气加载中']);
    await flush(600);
    expect(fetches).toHaveBeenCalled();
    root.unmount();

    await loadPage();
    fetches.mockClear();
    const l2 = installScriptedLayer('main');
    root = mountTestRoot();
    root.render(
      <>
        <DockSystemToolIcon toolId="weather" />
        <DockSystemToolIcon toolId="weather" />
      </>,
    );
    await flush(10);
    l2.emit('weather-updated', { temp: 21.6, weather: '多云', location: '北京' });
    await flush(600);
    expect(labels()).toEqual(['22°|22 度，多云', '22°|22 度，多云']);
    expect(fetches).not.toHaveBeenCalled();
  });
});
