// The dock shell's rules on a manual clock, through a bridge that records what it was asked and when.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualClock } from '../common/clock';
import { autoHideMove, type AutoHideView } from './dockAutoHide';
import { extentsChange, placementMode } from './dockPlacement';
import { foregroundRestacks, pointerWatched } from './dockPointer';
import type { DockBridge } from './dockPorts';
import { fallbackDockSettings } from './dockSettings';
import { createDockShell, settingsSteps } from './dockShell';

// A 1920 × 1080 monitor at 100 % with a 40 px taskbar; the 624 × 122 window at its bottom centre,
// shown and hidden.
const MONITOR = { scaleFactor: 1, size: { width: 1920, height: 1080 }, workArea: { size: { width: 1920, height: 1040 } } };
const SHOWN = { x: 660, y: 918 };
const HIDDEN = { x: 660, y: 1078 };
const OVER_PANEL = { x: SHOWN.x + 300, y: SHOWN.y + 60 };
// Away from the panel wherever the window is, even before its position was first read.
const FAR = { x: 1500, y: 500 };

// The window and the foreground as the bridge answers them; `log` holds "<ms> <command> <args>" of
// every command that acts, `reads` the foreground queries.
function world(settings = {}) {
  const clock = manualClock(10_000);
  const w = { pos: { ...SHOWN }, size: { width: 624, height: 122 }, cursor: { ...FAR }, covered: false, fullscreen: false as boolean | 'fails', refusals: 0 };
  const log: string[] = [];
  const reads: string[] = [];
  const act = (line: string, effect?: () => void) => {
    log.push(`${clock.now() - 10_000} ${line}`);
    effect?.();
    return Promise.resolve(null);
  };
  const read = <T>(name: string, answer: T) => {
    reads.push(`${clock.now() - 10_000} ${name}`);
    return Promise.resolve(answer);
  };
  const bridge: DockBridge = {
    raiseDockWindow: () => act('raise'),
    sinkDockWindow: () => act('sink'),
    sinkDockWindowBehindForeground: () => act('sink behind foreground'),
    setDockReservedSpace: (enabled, edge, thickness) => {
      if (!enabled) return act(`release ${edge}`);
      if (w.refusals > 0) {
        w.refusals--;
        log.push(`${clock.now() - 10_000} reserve refused`);
        return Promise.reject(new Error('Dock AppBar request deferred while the left mouse button is down'));
      }
      return act(`reserve ${edge} ${thickness}`);
    },
    autoHideDockWindow: (edge) => act(`hide ${edge}`, () => (w.pos = { ...HIDDEN })),
    autoHideDockWindowAnimated: (edge) => act(`hide animated ${edge}`, () => (w.pos = { ...HIDDEN })),
    revealDockWindow: (edge) => act(`reveal ${edge}`, () => (w.pos = { ...SHOWN })),
    revealDockWindowAnimated: (edge) => act(`reveal animated ${edge}`, () => (w.pos = { ...SHOWN })),
    snapDockWindowToEdge: (edge) => act(`snap ${edge}`),
    resizeDockWindow: (width, height, edge) => act(`resize ${width}x${height} ${edge}`, () => (w.size = { width, height })),
    getDockWindowVisible: () => Promise.resolve(true),
    finishDockWindowDrag: () => act('finish drag'),
    setDockWindowIgnoreCursorEvents: (ignore) => act(`click-through ${ignore}`),
    isDockCursorExposed: () => Promise.resolve(true),
    isForegroundAppFullscreen: () =>
      w.fullscreen === 'fails' ? Promise.reject(new Error('Command is_foreground_app_fullscreen not found')) : read('fullscreen?', w.fullscreen),
    isForegroundAppMaximizedOrFullscreen: () => read('covered?', w.covered),
    emitExternalDockAppDragHover: (hover) => act(`external hover ${JSON.stringify(hover)}`).then(() => {}),
    saveSettings: (next) => act('save').then(() => next),
    outerPosition: () => Promise.resolve({ ...w.pos }),
    outerSize: () => Promise.resolve({ ...w.size }),
    cursorPosition: () => Promise.resolve({ ...w.cursor }),
    currentMonitor: () => Promise.resolve(MONITOR),
    primaryMonitor: () => Promise.resolve(MONITOR),
  };
  const shell = createDockShell(
    {
      panelRect: () => ({ left: 12, top: 12, width: 600, height: 98 }),
      barBox: () => ({ width: 600, height: 90 }),
      drawn: () => ({ edge: shell.state.edge ?? 'bottom', scale: Math.min(1, shell.state.scaleCap) }),
      isMagnifying: () => false,
      toolCentres: () => [100, 200, 300],
      overMenuAt: () => false,
      setRootSize: () => {},
      devicePixelRatio: () => 1,
      sendPointer: () => {},
      frame: (cb) => void clock.later(16, cb),
      changed: () => {},
    },
    bridge,
    clock,
  );
  shell.applySettings({ ...fallbackDockSettings(), ...settings }, true);
  const at = (ms: number) => clock.advanceTo(10_000 + ms);
  const since = (ms: number) => log.filter((l) => Number(l.split(' ')[0]) >= ms);
  return { clock, w, log, reads, shell, at, since };
}

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('placement', () => {
  it('a shown dock is sized on the next frames, placed on its strip, then revealed', async () => {
    const { shell, log, at } = world({ dockAlwaysOnTop: false });
    shell.setVisible(true);
    await at(100);
    // The first pass only learns the extents the bar is drawn with; the second sizes and places.
    expect(log).toEqual(['0 release bottom', '0 sink', '0 click-through true', '32 reserve bottom 98', '32 reveal bottom']);
  });

  it('a refused reservation is asked again after each retry delay and a frame; a success resets the delays', async () => {
    const { shell, w, log, at, since } = world({ dockAlwaysOnTop: false });
    w.refusals = 4;
    shell.setVisible(true);
    await at(10_000);
    const placements = log.filter((l) => l.includes('reserve'));
    expect(placements).toEqual(['32 reserve refused', '548 reserve refused', '1564 reserve refused', '3580 reserve refused', '7596 reserve bottom 98']);
    expect(console.warn).toHaveBeenCalledWith('Dock AppBar placement failed; retrying in 4000ms');

    // A reset is sized on the next frame before its strip is asked for.
    w.refusals = 1;
    shell.resetPosition();
    await at(12_000);
    expect(since(10_000).filter((l) => l.includes('reserve'))).toEqual(['10016 reserve refused', '10532 reserve bottom 98']);
  });

  it.each([
    ['off the edge', { dockSnapToEdge: false }, false, 'release'],
    ['auto-hide, hiding asked', { dockAutoHide: true }, true, 'hidden'],
    ['auto-hide, shown', { dockAutoHide: true }, false, 'snap'],
    ['kept clear of maximized windows', {}, true, 'reserve'],
    ['free to be overlapped', { dockPreventMaximizedOverlap: false }, false, 'snap'],
  ])('the mode: %s', (_, settings, hideRequested, mode) => {
    const switches: Record<string, boolean> = { dockSnapToEdge: true, dockPreventMaximizedOverlap: true, dockAutoHide: false, ...settings };
    const on = (key: string) => switches[key] === true;
    expect(placementMode(on, hideRequested)).toBe(mode);
  });

  it.each([
    ['first measure', { scaleCap: Infinity, maxExtent: Infinity }, 1, 1880, { scaleCap: 1, maxExtent: 1880 }],
    ['within both steps', { scaleCap: 1, maxExtent: 1880 }, 0.996, 1880.5, null],
    ['the cap moved', { scaleCap: 1, maxExtent: 1880 }, 0.995, 1880, { scaleCap: 0.995 }],
    ['the extent moved', { scaleCap: 1, maxExtent: 1880 }, 1, 1040, { maxExtent: 1040 }],
  ])('the drawn extents change past their steps only: %s', (_, held, cap, extent, change) => {
    expect(extentsChange(held, cap, extent)).toEqual(change);
  });

  it.each([
    ['the first record', null, {}, true, []],
    ['hidden', {}, { dockPosition: 'left' }, false, []],
    ['the edge changed', {}, { dockPosition: 'left' }, true, ['place-after-setting']],
    ['snapping off', {}, { dockSnapToEdge: false }, true, ['release-strip']],
    ['the top bar switched off', {}, { topBarEnabled: false }, true, ['place-after-top-bar']],
    ['only the opacity', {}, { dockWindowOpacity: 0.4 }, true, []],
  ])('a settings change: %s', (_, prev, next, visible, steps) => {
    const base = fallbackDockSettings();
    expect(settingsSteps(prev && { ...base, ...prev }, { ...base, ...next }, visible)).toEqual(steps);
  });
});

describe('auto-hide', () => {
  const view = (over: Partial<AutoHideView>): AutoHideView => ({
    active: true,
    dragging: false,
    hidden: false,
    inStrip: false,
    fullscreen: false,
    near: false,
    leftStrip: false,
    counting: false,
    ...over,
  });

  it.each([
    ['auto-hide off', { active: false }, true, 'none'],
    ['an item dragged', { dragging: true, hidden: true }, true, 'none'],
    ['hidden, pointer away from the strip', { hidden: true }, true, 'left-strip'],
    ['hidden, back in the strip after leaving it', { hidden: true, inStrip: true, leftStrip: true }, true, 'ask-reveal'],
    ['hidden, still in the strip it hid from', { hidden: true, inStrip: true }, true, 'none'],
    ['hidden, back in the strip over a full-screen program', { hidden: true, inStrip: true, leftStrip: true, fullscreen: true }, true, 'none'],
    ['shown over a full-screen program', { fullscreen: true, near: true }, true, 'hide'],
    ['shown, pointer near', { near: true, counting: true }, true, 'none'],
    ['shown, pointer away', {}, false, 'countdown'],
    ['shown, pointer away, counting', { counting: true }, false, 'none'],
  ])('%s', (_, over, cancel, step) => {
    expect(autoHideMove(view(over))).toEqual({ cancel, step });
  });

  it.each([
    // 900 ms after the reveal, and never sooner than 650 ms after a pass saw the pointer leave.
    ['at once', 0, 900],
    ['after 100 ms', 100, 900],
    ['after 400 ms', 400, 1050],
    ['after a second', 1000, 1650],
  ])('the bar hides after the pointer left it %s', async (_, stay, earliest) => {
    const { shell, w, log, at } = world({ dockAutoHide: true, dockPreventMaximizedOverlap: false, dockAlwaysOnTop: false });
    w.cursor = { ...OVER_PANEL };
    shell.setVisible(true);
    await at(300);
    shell.requestAutoHide(true);
    shell.requestAutoHide(false);
    await at(300 + stay);
    w.cursor = { ...FAR };
    await at(3000);
    // The second request replaced the first before it ran: one reveal, then the countdown's hide.
    const times = (what: string) => log.filter((l) => l.endsWith(what)).map((l) => Number(l.split(' ')[0]));
    expect(times('reveal animated bottom')).toEqual([300]);
    const hides = times('hide animated bottom');
    expect(hides).toHaveLength(1);
    // The passes come every 50 ms while the pointer is near.
    expect(hides[0] - 300).toBeGreaterThanOrEqual(earliest);
    expect(hides[0] - 300).toBeLessThanOrEqual(earliest + 50);
  });

  it('queues one step at a time, drops a request equal to the last, and a failed query counts as full screen', async () => {
    const { shell, w, at, since } = world({ dockAutoHide: true, dockPreventMaximizedOverlap: false, dockAlwaysOnTop: false });
    shell.setVisible(true);
    await at(300);
    shell.requestAutoHide(true);
    shell.requestAutoHide(true);
    await at(400);
    expect(since(300)).toEqual(['300 hide animated bottom', '300 click-through true']);

    // Away from the strip and back: revealed, unless the foreground cannot be asked.
    const STRIP = { x: 900, y: 1079 };
    w.fullscreen = 'fails';
    w.cursor = { ...FAR };
    await at(600);
    w.cursor = { ...STRIP };
    await at(1000);
    expect(since(400).filter((l) => l.includes('reveal'))).toEqual([]);
    w.fullscreen = false;
    w.cursor = { ...FAR };
    await at(1300);
    w.cursor = { ...STRIP };
    await at(1600);
    // A hidden bar's passes come every 50 ms.
    expect(since(1000).filter((l) => l.includes('reveal') || l.includes('raise'))).toEqual([
      expect.stringMatching(/^13([0-4]\d|50) raise$/),
      expect.stringMatching(/^13([0-4]\d|50) reveal animated bottom$/),
    ]);
  });
});

describe('pointer and foreground', () => {
  it.each([
    ['far away', {}, false],
    ['near the panel', { near: true }, true],
    ['close while auto-hiding', { active: true, close: true }, true],
    ['hidden by auto-hide', { active: true, hidden: true }, true],
    ['hidden, auto-hide off', { hidden: true }, false],
    ['hovered last pass', { hovered: true }, true],
    ['dragging', { dragging: true }, true],
  ])('the pass watches the pointer closely: %s', (_, over, watched) => {
    expect(pointerWatched({ near: false, active: false, hidden: false, close: false, hovered: false, dragging: false, ...over })).toBe(watched);
  });

  it.each([
    ['nothing changed', {}, false],
    ['the cover changed', { coverChanged: true }, true],
    ['hovered, raised 250 ms ago', { hovered: true, sinceRaise: 250 }, true],
    ['hovered, raised 249 ms ago', { hovered: true, sinceRaise: 249 }, false],
    ['always on top, raised 999 ms ago', { alwaysOnTop: true, sinceRaise: 999 }, false],
    ['always on top, raised a second ago', { alwaysOnTop: true, sinceRaise: 1000 }, true],
  ])('the foreground check restacks: %s', (_, over, restacks) => {
    expect(foregroundRestacks({ coverChanged: false, hovered: false, alwaysOnTop: false, sinceRaise: 0, ...over })).toBe(restacks);
  });

  it('asks the foreground every second and 80 ms after running apps changed; a covered screen sinks the dock behind it', async () => {
    const { shell, w, reads, log, at, since } = world({ dockAlwaysOnTop: false });
    shell.setVisible(true);
    await at(2500);
    const checks = () => reads.filter((r) => r.endsWith('covered?')).map((r) => Number(r.split(' ')[0]));
    expect(checks()).toEqual([0, 1000, 2000]);
    shell.runningAppsChanged();
    await at(3500);
    expect(checks()).toEqual([0, 1000, 2000, 2580, 3000]);
    w.covered = true;
    await at(4500);
    expect(since(3500).filter((l) => l.includes('sink') || l.includes('raise'))).toEqual(['4000 sink behind foreground']);
    expect(log.filter((l) => l.includes('raise'))).toEqual([]);
  });

  it('over the panel the window takes the pointer after being raised; away it is click-through again', async () => {
    const { shell, w, at, since } = world({ dockAlwaysOnTop: false });
    shell.setVisible(true);
    await at(300);
    w.cursor = { ...OVER_PANEL };
    await at(600);
    // The slow pass at 500 sees it.
    expect(since(300)).toEqual(['500 raise', '500 click-through false']);
    w.cursor = { ...FAR };
    await at(700);
    expect(since(600)).toEqual(['650 click-through true', '650 sink']);
  });
});
