import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedLayer, type ScriptedLayer } from '../../tests/web/scriptedLayer';
import { fallbackDockSettings, type DockEdge } from './dockSettings';
import { systemClock } from '../common/clock';
import { dockBridge } from './dockBridge';
import type { PointerDetail } from './dockPorts';
import { createDockShell } from './dockShell';

// A 1920 × 1080 monitor at 100 %; the dock's 600 × 122 window stands at the bottom centre.
const MONITOR = {
  name: 'm',
  size: { width: 1920, height: 1080 },
  position: { x: 0, y: 0 },
  workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  scaleFactor: 1,
};
const SHOWN = { x: 660, y: 918 };
const HIDDEN = { x: 660, y: 1078 };

function setup(extra: Record<string, unknown> = {}) {
  // `bar` is the bar's box along the edge; a resize re-centres the window at the bottom as the native side does.
  const win = { pos: { ...SHOWN }, cursor: { x: 0, y: 0 }, size: { width: 624, height: 122 }, bar: 600, panel: 98, magnifying: false };
  const ok = null;
  const layer: ScriptedLayer = installScriptedLayer('dock-window', {
    'plugin:window|outer_position': () => win.pos,
    'plugin:window|outer_size': () => win.size,
    'plugin:window|current_monitor': MONITOR,
    'plugin:window|primary_monitor': MONITOR,
    'plugin:window|cursor_position': () => win.cursor,
    get_dock_window_visible: true,
    set_dock_reserved_space: ok,
    resize_dock_window: (args: Record<string, unknown>) => {
      win.size = { width: Number(args.width), height: Number(args.height) };
      win.pos = { x: Math.trunc((1920 - win.size.width) / 2), y: 1040 - win.size.height };
      return null;
    },
    reveal_dock_window: ok,
    raise_dock_window: ok,
    sink_dock_window: ok,
    sink_dock_window_behind_foreground: ok,
    set_dock_window_ignore_cursor_events: ok,
    is_dock_cursor_exposed: true,
    is_foreground_app_maximized_or_fullscreen: false,
    is_foreground_app_fullscreen: false,
    snap_dock_window_to_edge: ok,
    auto_hide_dock_window: ok,
    auto_hide_dock_window_animated: () => {
      win.pos = { ...HIDDEN };
      return null;
    },
    reveal_dock_window_animated: () => {
      win.pos = { ...SHOWN };
      return null;
    },
    finish_dock_window_drag: ok,
    save_settings: (args: Record<string, unknown>) => args.settings,
    ...extra,
  });
  const pointers: PointerDetail[] = [];
  // The page draws what the shell asks for 40 ms later, after the next two frames, as a slow render can.
  let drawn: { edge: DockEdge; scale: number } | null = null;
  const draw = () => {
    drawn = { edge: shell.state.edge ?? 'bottom', scale: Math.min(1, shell.state.scaleCap) };
  };
  const shell: ReturnType<typeof createDockShell> = createDockShell({
    panelRect: () => ({ left: 12, top: 12, width: 600, height: win.panel }),
    barBox: () => (drawn?.edge === 'left' || drawn?.edge === 'right' ? { width: 90, height: win.bar } : { width: win.bar, height: 90 }),
    drawn: () => drawn,
    isMagnifying: () => win.magnifying,
    toolCentres: () => [100, 200, 300],
    overMenuAt: () => false,
    setRootSize: () => {},
    devicePixelRatio: () => 1,
    sendPointer: (d) => pointers.push(d),
    frame: (cb) => setTimeout(cb, 16),
    changed: () => void setTimeout(draw, 40),
  }, dockBridge(), systemClock);
  return { layer, shell, win, pointers };
}

// Cursor positions relative to the shown window: over the panel, and far away.
const overPanel = (win: { pos: { x: number; y: number } }) => ({ x: win.pos.x + 300, y: win.pos.y + 60 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('placement', () => {
  it('a failing reservation is placed again after 0.5, 1, 2, 4 s; a success clears the count', async () => {
    let failures = 4;
    const times: number[] = [];
    const { layer, shell } = setup({
      set_dock_reserved_space: (args: Record<string, unknown>) => {
        if (!args.enabled) return null;
        times.push(Date.now());
        if (failures-- > 0) return { error: 'Dock AppBar request deferred while the left mouse button is down' };
        return null;
      },
    });
    shell.applySettings({ ...fallbackDockSettings(), hideSystemTaskbar: true }, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(layer.argsOf('set_dock_reserved_space').find((a) => a.enabled)).toMatchObject({
      edge: 'bottom',
      thickness: 98,
      inset: 0,
      taskbarHidden: true,
      preserveWindowPosition: false,
    });
    // Each retry waits its delay plus the sizing's frames.
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    expect(gaps).toHaveLength(4);
    [500, 1000, 2000, 4000].forEach((delay, i) => {
      expect(gaps[i]).toBeGreaterThanOrEqual(delay);
      expect(gaps[i]).toBeLessThan(delay + 100);
    });
    expect(shell.placement.state.retries).toBe(0);
    expect(shell.placement.state.pendingEdge).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('Dock AppBar placement failed; retrying in 2000ms');

    // A later failure starts again at 500 ms.
    failures = 1;
    shell.resetPosition();
    await vi.advanceTimersByTimeAsync(2000);
    expect(times).toHaveLength(7);
    expect(times[6] - times[5]).toBeLessThan(600);
  });

  it('a display change sizes the bar for the new monitor before its strip is asked for', async () => {
    let monitor = MONITOR;
    const { layer, shell, win } = setup({ 'plugin:window|current_monitor': () => monitor, 'plugin:window|primary_monitor': () => monitor });
    shell.applySettings({ ...fallbackDockSettings(), dockPreventMaximizedOverlap: true, dockAutoHide: false }, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(600);
    // The bar is wider than the new monitor at 150 % (1066 CSS pixels).
    win.bar = 1300;
    monitor = { ...MONITOR, size: { width: 1600, height: 900 }, workArea: { position: { x: 0, y: 0 }, size: { width: 1600, height: 900 } }, scaleFactor: 1.5 };
    layer.reset();
    shell.resetPosition();
    await vi.advanceTimersByTimeAsync(600);
    const order = layer.calls.map((c) => c.cmd).filter((c) => c === 'resize_dock_window' || c === 'set_dock_reserved_space');
    expect(order[0]).toBe('resize_dock_window');
    expect(Number(layer.argsOf('resize_dock_window')[0].width)).toBeLessThanOrEqual(1600 / 1.5);
    expect(layer.argsOf('set_dock_reserved_space').at(-1)).toMatchObject({ enabled: true });
  });

  it('the strip takes the primary monitor\'s scale while the window still stands on another', async () => {
    const old = { ...MONITOR, name: 'old', position: { x: -1600, y: 0 }, scaleFactor: 1.25 };
    const { layer, shell } = setup({ 'plugin:window|current_monitor': old });
    shell.applySettings({ ...fallbackDockSettings(), dockPreventMaximizedOverlap: true, dockAutoHide: false }, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(600);
    layer.reset();
    shell.resetPosition();
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space').at(-1)).toMatchObject({ enabled: true, thickness: 98 });
  });

  it('a strip request waits for the one before, then reads the scale it is computed at and names that layout', async () => {
    let monitor = MONITOR;
    let release = () => {};
    let held = true;
    const { layer, shell } = setup({
      'plugin:window|current_monitor': () => monitor,
      'plugin:window|primary_monitor': () => monitor,
      set_dock_reserved_space: (args: Record<string, unknown>) =>
        args.enabled && held ? new Promise((resolve) => (release = () => resolve(null))) : null,
    });
    shell.applySettings({ ...fallbackDockSettings(), dockPreventMaximizedOverlap: true, dockAutoHide: false }, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space').filter((a) => a.enabled)).toHaveLength(1);
    // The next placement waits behind the first request while the scale changes.
    held = false;
    shell.resetPosition();
    await vi.advanceTimersByTimeAsync(600);
    monitor = { ...MONITOR, scaleFactor: 1.5 };
    release();
    await vi.advanceTimersByTimeAsync(600);
    const asked = layer.argsOf('set_dock_reserved_space').filter((a) => a.enabled);
    expect(asked[0]).toMatchObject({ thickness: 98, layoutWidth: 1920, layoutHeight: 1080, layoutScale: 1 });
    expect(asked.at(-1)).toMatchObject({ thickness: 147, layoutWidth: 1920, layoutHeight: 1080, layoutScale: 1.5 });
  });

  it('a panel drawn thinner after its strip was asked for (a later scale cap) asks for the strip again', async () => {
    const { layer, shell, win } = setup();
    shell.applySettings({ ...fallbackDockSettings(), dockPreventMaximizedOverlap: true, dockAutoHide: false }, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space').filter((a) => a.enabled).at(-1)).toMatchObject({ thickness: 98 });
    win.panel = 61.4;
    shell.scheduleSizing();
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space').filter((a) => a.enabled).at(-1)).toMatchObject({ thickness: 62 });
    // Drawn as asked, the next sizing asks nothing.
    const asked = layer.argsOf('set_dock_reserved_space').length;
    shell.scheduleSizing();
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space')).toHaveLength(asked);
  });

  it('an edge change releases the strip and places on the new edge; snapping off only releases', async () => {
    const { layer, shell } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(200);
    layer.reset();
    shell.applySettings({ ...fallbackDockSettings(), dockPosition: 'left' }, true);
    await vi.advanceTimersByTimeAsync(600);
    const calls = layer.argsOf('set_dock_reserved_space');
    expect(calls[0]).toMatchObject({ enabled: false });
    expect(calls.filter((c) => c.enabled === true).map((c) => c.edge)).toContain('left');
    expect(layer.argsOf('resize_dock_window').at(-1)).toMatchObject({ width: 292, height: 624, edge: 'left' });

    layer.reset();
    shell.applySettings({ ...fallbackDockSettings(), dockPosition: 'left', dockSnapToEdge: false, dockPreventMaximizedOverlap: false }, true);
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_reserved_space').map((c) => c.enabled)).toEqual([false]);
  });
});

describe('an edge change', () => {
  it('is sized once, upright, from the bar drawn for the new edge, and placed after that within 500 ms', async () => {
    const { layer, shell, win } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(300);
    layer.reset();
    const started = Date.now();
    const shapes: string[] = [];
    let placedAt = 0;
    layer.script.resize_dock_window = (args: Record<string, unknown>) => {
      shapes.push(`${args.width}x${args.height} ${args.edge}`);
      win.size = { width: Number(args.width), height: Number(args.height) };
      return null;
    };
    layer.script.set_dock_reserved_space = (args: Record<string, unknown>) => {
      if (args.enabled && !placedAt) placedAt = Date.now();
      return null;
    };
    shell.applySettings({ ...fallbackDockSettings(), dockPosition: 'left' }, true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shapes).toEqual(['292x624 left']);
    expect(layer.argsOf('set_dock_reserved_space').filter((a) => a.enabled).map((a) => [a.edge, a.thickness])).toContainEqual(['left', 600]);
    // The strip is asked for once the window is upright, never for the old shape.
    const firstPlacement = layer.calls.findIndex((c) => c.cmd === 'set_dock_reserved_space' && c.args.enabled);
    expect(layer.calls.findIndex((c) => c.cmd === 'resize_dock_window')).toBeLessThan(firstPlacement);
    expect(placedAt - started).toBeLessThanOrEqual(500);
    expect(shell.placement.state.pendingEdge).toBeNull();
  });

  it('a sizing pass under way when the edge changes sizes nothing for the old edge', async () => {
    const { layer, shell, win } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(300);
    // A new program widens the bar; the pass waits on the window's size while the edge changes.
    let answer: () => void = () => {};
    layer.script['plugin:window|outer_size'] = () => new Promise((r) => (answer = () => r(win.size)));
    win.bar = 720;
    shell.scheduleSizing();
    await vi.advanceTimersByTimeAsync(100);
    layer.reset();
    layer.script['plugin:window|outer_size'] = () => win.size;
    shell.applySettings({ ...fallbackDockSettings(), dockPosition: 'left' }, true);
    answer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(layer.argsOf('resize_dock_window').map((a) => a.edge)).toEqual(['left']);
  });
});

describe('the floating drag', () => {
  it.each([
    ['real settings: both switches saved off', true, 1],
    ['fallback record: nothing saved', false, 0],
  ])('%s', async (_, real, saves) => {
    const { layer, shell } = setup();
    shell.applySettings(fallbackDockSettings(), real);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(200);
    shell.floatingDragStarted();
    await shell.floatingDragEnded(true);
    expect(layer.count('save_settings')).toBe(saves);
    if (saves) expect(layer.argsOf('save_settings')[0].settings).toMatchObject({ dockSnapToEdge: false, dockPreventMaximizedOverlap: false, dockPosition: 'bottom' });
    expect(shell.state.settings).toMatchObject({ dockSnapToEdge: false, dockPreventMaximizedOverlap: false });
    expect(layer.count('finish_dock_window_drag')).toBe(1);
    expect(shell.state.floatingDrag).toBe(false);

    await shell.saveLanguage('en');
    expect(layer.count('save_settings')).toBe(saves * 2);
  });

  it('a drag that never started only finishes', async () => {
    const { layer, shell } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.floatingDragStarted();
    await shell.floatingDragEnded(false);
    expect(layer.count('save_settings')).toBe(0);
    expect(layer.count('finish_dock_window_drag')).toBe(1);
    expect(shell.state.settings?.dockSnapToEdge).toBe(true);
  });
});

describe('auto-hide', () => {
  const autoHide = { ...fallbackDockSettings(), dockAutoHide: true, dockPreventMaximizedOverlap: false };

  it('equal requests are ignored and the queue runs one step at a time', async () => {
    const { layer, shell } = setup();
    shell.applySettings(autoHide, true);
    shell.setVisible(true);
    await vi.advanceTimersByTimeAsync(20);
    shell.requestAutoHide(true);
    shell.requestAutoHide(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(layer.count('auto_hide_dock_window_animated')).toBe(1);
    expect(layer.argsOf('set_dock_window_ignore_cursor_events').at(-1)).toEqual({ ignore: true });
    shell.requestAutoHide(false);
    shell.requestAutoHide(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(layer.count('reveal_dock_window_animated')).toBe(1);
  });

  it('the strip right after hiding does not reveal; leaving and coming back does; it hides 650 ms after leaving', async () => {
    const { layer, shell, win } = setup();
    shell.applySettings(autoHide, true);
    shell.setVisible(true);
    win.cursor = overPanel(win);
    await vi.advanceTimersByTimeAsync(300);
    shell.requestAutoHide(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(win.pos).toEqual(HIDDEN);

    // Still at the screen's bottom row, inside the strip.
    win.cursor = { x: 900, y: 1079 };
    await vi.advanceTimersByTimeAsync(500);
    expect(layer.count('reveal_dock_window_animated')).toBe(0);
    win.cursor = { x: 900, y: 1000 };
    await vi.advanceTimersByTimeAsync(300);
    win.cursor = { x: 900, y: 1079 };
    await vi.advanceTimersByTimeAsync(300);
    expect(layer.count('reveal_dock_window_animated')).toBe(1);
    expect(win.pos).toEqual(SHOWN);

    // Held over the bar for 2 s it stays; then far away it hides no sooner than 650 ms.
    win.cursor = overPanel(win);
    await vi.advanceTimersByTimeAsync(2000);
    expect(layer.count('auto_hide_dock_window_animated')).toBe(1);
    win.cursor = { x: 100, y: 100 };
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.count('auto_hide_dock_window_animated')).toBe(1);
    await vi.advanceTimersByTimeAsync(400);
    expect(layer.count('auto_hide_dock_window_animated')).toBe(2);
  });

  it('a full-screen program hides it and keeps it down; a failed query counts as full screen', async () => {
    let fullscreen = false;
    const { layer, shell, win } = setup({ is_foreground_app_fullscreen: () => fullscreen });
    shell.applySettings(autoHide, true);
    shell.setVisible(true);
    win.cursor = overPanel(win);
    await vi.advanceTimersByTimeAsync(300);
    fullscreen = true;
    await vi.advanceTimersByTimeAsync(1100);
    expect(layer.count('auto_hide_dock_window_animated')).toBe(1);
    win.cursor = { x: 900, y: 1000 };
    await vi.advanceTimersByTimeAsync(300);
    win.cursor = { x: 900, y: 1079 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(layer.count('reveal_dock_window_animated')).toBe(0);

    layer.script.is_foreground_app_fullscreen = { error: 'Command is_foreground_app_fullscreen not found' };
    fullscreen = false;
    win.cursor = { x: 900, y: 1000 };
    await vi.advanceTimersByTimeAsync(300);
    win.cursor = { x: 900, y: 1079 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(layer.count('reveal_dock_window_animated')).toBe(0);
  });
});

describe('pointer and foreground', () => {
  it('click-through outside the panel, interactive over it, raised while hovered', async () => {
    const { layer, shell, win, pointers } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.setVisible(true);
    win.cursor = { x: 10, y: 10 };
    await vi.advanceTimersByTimeAsync(600);
    expect(layer.argsOf('set_dock_window_ignore_cursor_events')).toEqual([{ ignore: true }]);
    layer.reset();
    win.cursor = overPanel(win);
    await vi.advanceTimersByTimeAsync(300);
    expect(layer.argsOf('set_dock_window_ignore_cursor_events')).toEqual([{ ignore: false }]);
    expect(layer.calls.findIndex((c) => c.cmd === 'raise_dock_window')).toBeLessThan(
      layer.calls.findIndex((c) => c.cmd === 'set_dock_window_ignore_cursor_events'),
    );
    expect(pointers.at(-1)).toEqual({ x: 300, y: 60, interactive: true });
    win.cursor = { x: 10, y: 10 };
    await vi.advanceTimersByTimeAsync(300);
    expect(layer.argsOf('set_dock_window_ignore_cursor_events').at(-1)).toEqual({ ignore: true });
    expect(pointers.at(-1)?.interactive).toBe(false);

    // The page's own pointer events magnified the bar while the cursor went over it and came back to
    // the same place between two passes: the bar still hears that the pointer is away.
    const sent = pointers.length;
    await vi.advanceTimersByTimeAsync(600);
    expect(pointers).toHaveLength(sent);
    win.magnifying = true;
    await vi.advanceTimersByTimeAsync(300);
    expect(pointers.slice(sent)).toContainEqual({ x: 10 - SHOWN.x, y: 10 - SHOWN.y, interactive: false });
  });

  it('after a resize that moves the window, the pointer is the cursor minus the new position', async () => {
    const { layer, shell, win, pointers } = setup();
    shell.applySettings(fallbackDockSettings(), true);
    shell.setVisible(true);
    win.cursor = { x: 960, y: 980 };
    await vi.advanceTimersByTimeAsync(400);
    expect(pointers.at(-1)).toMatchObject({ x: 960 - SHOWN.x, y: 980 - SHOWN.y });

    // Two programs start: the bar grows by 120 px and the window is re-centred 60 px further left.
    win.bar = 720;
    shell.scheduleSizing();
    await vi.advanceTimersByTimeAsync(400);
    expect(layer.argsOf('resize_dock_window').at(-1)).toMatchObject({ width: 744, height: 122, edge: 'bottom' });
    expect(win.pos).toEqual({ x: 588, y: 918 });
    expect(pointers.at(-1)).toMatchObject({ x: 960 - 588, y: 980 - 918 });

    // A move of its own (the strip repositioned after a taskbar change) is followed too.
    win.pos = { x: 588, y: 958 };
    shell.windowMoved(win.pos);
    await vi.advanceTimersByTimeAsync(100);
    expect(pointers.at(-1)).toMatchObject({ x: 960 - 588, y: 980 - 958 });
  });

  it('checks the foreground every second and 80 ms after running apps changed; covered sinks behind it', async () => {
    let covered = false;
    const { layer, shell, win } = setup({ is_foreground_app_maximized_or_fullscreen: () => covered });
    shell.applySettings({ ...fallbackDockSettings(), dockAlwaysOnTop: false }, true);
    shell.setVisible(true);
    win.cursor = { x: 10, y: 10 };
    await vi.advanceTimersByTimeAsync(50);
    const checks = () => layer.count('is_foreground_app_maximized_or_fullscreen');
    const start = checks();
    await vi.advanceTimersByTimeAsync(3000);
    expect(checks() - start).toBe(3);
    shell.runningAppsChanged();
    await vi.advanceTimersByTimeAsync(70);
    expect(checks() - start).toBe(3);
    await vi.advanceTimersByTimeAsync(20);
    expect(checks() - start).toBe(4);
    covered = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(layer.count('sink_dock_window_behind_foreground')).toBe(1);
    expect(layer.count('is_foreground_app_fullscreen')).toBe(checks());
  });
});
