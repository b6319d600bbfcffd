// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedLayer, type Script, type ScriptedLayer } from '../../tests/web/scriptedLayer';
import { mountTestRoot, type TestRoot } from '../../tests/web/testRoot';
import { TopBarWindow } from './TopBarWindow';

const CHAT = { id: 'uia:42.1.4.9.1', name: 'Chat', icon: 'data:image/png;base64,AA' };
const DISK = { id: 'uia:42.1.4.9.2', name: 'Disk', icon: 'data:image/png;base64,AB' };
const SYSTEM = { inputMethod: 'EN', inputMethodId: 'default', inputMethodIcon: null, muted: true, batteryPercent: 80, charging: false };

let root: TestRoot;
let layer: ScriptedLayer;

// The commands a first start answers; those left out answer "Command … not found" as unwired ones do.
function mount(extra: Script = {}) {
  layer = installScriptedLayer('top-bar', {
    load_settings: { topBarEnabled: true, hideSystemTaskbar: true },
    show_top_bar_window: null,
    sync_top_bar_z_order: false,
    mark_top_bar_ready: null,
    get_visible_tray_icons: [CHAT],
    get_top_bar_system_state: SYSTEM,
    get_system_input_method: { label: '中', id: 'hkl:8040804', icon: null },
    switch_system_input_method: null,
    invoke_visible_tray_icon: null,
    open_url: null,
    get_current_position: null,
    ...extra,
  });
  root = mountTestRoot();
  root.render(<TopBarWindow />);
}

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const button = (name: string) => root.container.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
const click = (el: HTMLElement | null) => act(() => void el!.click());
const index = (cmd: string) => layer.calls.findIndex((c) => c.cmd === cmd);
const emitsTo = (target: string) =>
  layer.argsOf('plugin:event|emit_to').filter((a) => a.target === target).map((a) => [a.event, a.payload]);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  // The weather read stays on this machine.
  vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('offline'))));
});
afterEach(() => {
  root?.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the top bar page', () => {
  it('reports ready once shown, synced and the tray read, and survives the commands not built yet', async () => {
    localStorage.setItem('orvelane_weather_selected_city', ' 上海 ');
    mount({ show_main_from_floating_ball: { error: 'Command show_main_from_floating_ball declined' } });
    // The tray picture never loads in this document: the handshake gives it its 1.2 s.
    await flush(100);
    expect(layer.count('mark_top_bar_ready')).toBe(0);
    await flush(1200);
    await flush(100);
    expect(layer.count('mark_top_bar_ready')).toBe(1);
    const ready = index('mark_top_bar_ready');
    for (const before of ['show_top_bar_window', 'sync_top_bar_z_order', 'get_visible_tray_icons', 'plugin:event|listen'])
      expect(index(before)).toBeLessThan(ready);
    expect(layer.argsOf('plugin:event|listen').map((a) => a.event)).toContain('taskbar-visibility-changed');

    // The state as read: the tray, the input method of its own read, sound and battery.
    expect(button('Chat')?.querySelector('img')?.getAttribute('src')).toBe(CHAT.icon);
    expect(button('切换输入法')?.textContent).toBe('中');
    expect(button('声音设置')?.querySelector('svg')?.getAttribute('class')).toContain('lucide-volume-x');
    expect(button('电池设置')?.textContent).toBe('80%');
    // No media session command yet: the weather pill, without a report.
    expect(root.container.querySelector('.top-bar-weather')?.textContent).toBe('天气--°C');
    expect(root.container.querySelector('.top-bar-weather')?.getAttribute('title')).toBe('天气加载中');
    // One weather read of the widget's city (offline here); later reports come as events.
    expect((fetch as unknown as { mock: { calls: unknown[][] } }).mock.calls.map((c) => decodeURIComponent(String(c[0])))).toEqual([
      expect.stringContaining('上海'),
    ]);
    layer.emit('weather-updated', { location: '杭州', weather: '小雨', temp: 2.5, icon: 'xiaoyu' });
    await flush();
    const pill = root.container.querySelector('.top-bar-weather');
    expect(pill?.textContent).toBe('杭州3°C');
    expect(pill?.getAttribute('title')).toBe('杭州 小雨 3°C');
    expect(pill?.querySelector('svg')?.getAttribute('class')).toContain('lucide-cloud-rain');

    // Desktop tools reach main only once it came up: nothing while bringing it up is declined. Popups
    // and settings pages answer "not found" or nothing, and the page goes on.
    await click(button('设置'));
    await click(button('打开日历'));
    await click(button('声音设置'));
    await click(button('蓝牙设置'));
    await flush();
    expect(emitsTo('main')).toEqual([]);
    layer.script.show_main_from_floating_ball = null;
    await click(button('设置'));
    await click(button('打开日历'));
    await flush();
    expect(emitsTo('main')).toEqual([
      ['top-bar-action', 'settings'],
      ['open-dock-system-tool', 'calendar'],
    ]);
    expect(layer.argsOf('show_native_volume_popup')).toEqual([{ anchorCenterX: expect.any(Number) }]);
    expect(layer.argsOf('open_url')).toEqual([{ url: 'ms-settings:bluetooth' }]);

    // A tray press, a tray change announced, the taskbar hidden (later changes still read), then shown with a list.
    await click(button('Chat'));
    expect(layer.argsOf('invoke_visible_tray_icon')).toEqual([{ id: CHAT.id }]);
    layer.script.get_visible_tray_icons = [CHAT, DISK];
    layer.emit('system-tray-icons-changed');
    await flush(100);
    expect(button('Disk')).not.toBeNull();
    layer.emit('taskbar-visibility-changed', { supported: true, visible: false });
    layer.script.get_visible_tray_icons = [DISK];
    layer.emit('system-tray-icons-changed');
    await flush(1000);
    expect(button('Chat')).toBeNull();
    layer.script.get_visible_tray_icons = [DISK, CHAT];
    layer.emit('taskbar-visibility-changed', { supported: true, visible: true, trayIcons: [DISK, CHAT] });
    await flush();
    expect([...root.container.querySelectorAll('.top-bar-tray button')].map((b) => b.getAttribute('aria-label'))).toEqual([
      'Disk',
      'Chat',
    ]);

    // The input method: the event's new label for the same id keeps the icon; the switch re-reads 200 ms after.
    layer.emit('system-input-method-changed', { label: '中', id: 'hkl:8040804', icon: 'data:image/png;base64,IM' });
    await flush();
    expect(button('切换输入法')?.querySelector('img')).toBeNull();
    layer.script.get_system_input_method = { label: 'EN', id: 'hkl:4090409', icon: 'data:image/png;base64,EN' };
    const reads = layer.count('get_system_input_method');
    await click(button('切换输入法'));
    await flush(199);
    expect(layer.count('get_system_input_method')).toBe(reads);
    await flush(1);
    expect(button('切换输入法')?.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,EN');
  });

  it('polls the system every 3 s and the media every 1.5 s from the end of each call', async () => {
    mount({ get_system_media_state: { error: 'Command get_system_media_state not found' } });
    await flush(10);
    const system = layer.count('get_top_bar_system_state');
    const media = layer.count('get_system_media_state');
    expect([system, media]).toEqual([1, 1]);
    await flush(2980);
    expect(layer.count('get_top_bar_system_state')).toBe(1);
    await flush(30);
    expect(layer.count('get_top_bar_system_state')).toBe(2);
    expect(layer.count('get_system_media_state')).toBe(3);
  });

  it('shows what plays in English and toggles it once per press, re-reading 120 ms later', async () => {
    const playing = { available: true, title: '', artist: 'Band', sourceAppId: 'Player', playing: true, canTogglePlayPause: true };
    mount({
      load_settings: { language: 'en', theme: 'light' },
      get_system_media_state: playing,
      toggle_system_media_play_pause: true,
    });
    await flush(10);
    expect(document.body.classList.contains('theme-light')).toBe(true);
    expect(root.container.querySelector('header')?.getAttribute('aria-label')).toBe('Orvelane Desktop top bar');
    expect(root.container.querySelector('.top-bar-media')?.getAttribute('title')).toBe('Band');
    const reads = layer.count('get_system_media_state');
    await click(button('Pause'));
    await click(button('Pause'));
    await flush(119);
    expect(layer.count('toggle_system_media_play_pause')).toBe(1);
    expect(layer.count('get_system_media_state')).toBe(reads);
    layer.script.get_system_media_state = { ...playing, playing: false };
    await flush(1);
    expect(button('Play')).not.toBeNull();
  });

  it('renders nothing when switched off, releases the start-up at once and stops keeping the bar', async () => {
    mount({ load_settings: { topBarEnabled: false } });
    await flush(10);
    expect(root.container.innerHTML).toBe('');
    expect(layer.count('mark_top_bar_ready')).toBe(1);
    const syncs = layer.count('sync_top_bar_z_order');
    await flush(30_000);
    expect(layer.count('sync_top_bar_z_order')).toBe(syncs);
    expect(document.documentElement.classList.contains('top-bar-document')).toBe(true);
  });
});
