// The dock's two loops while it is shown: the pointer pass (every 50 ms near the bar, 250 ms away from
// it) that sets click-through, tells the bar where the pointer is, feeds auto-hide and an application
// dragged in from the launcher; and the foreground check every second that keeps the z-order (raised
// while hovered or always on top, sunk behind a maximized or full-screen program).
import type { AutoHide } from './dockAutoHide';
import { contains, grown, inRevealStrip, insertIndexAt, wantedZState, type ZState } from './dockMath';
import { warn, type DockCore, type PointerDetail } from './dockPorts';
import type { Placement } from './dockPlacement';
import { DOCK_SHELL as C, isVerticalEdge } from './dockSettings';

const RESET_POINTER: PointerDetail = { x: -1, y: -1, interactive: false };

// Away from all of these the pass only keeps the window click-through and comes back slowly.
export function pointerWatched(v: { near: boolean; active: boolean; hidden: boolean; close: boolean; hovered: boolean; dragging: boolean }): boolean {
  return v.near || (v.active && (v.hidden || v.close)) || v.hovered || v.dragging;
}

// Whether a foreground check applies the z-order again: the cover changed, or the last raise is old
// while hovered or always on top.
export function foregroundRestacks(v: { coverChanged: boolean; hovered: boolean; alwaysOnTop: boolean; sinceRaise: number }): boolean {
  return v.coverChanged || (v.hovered && v.sinceRaise >= C.hoveredRaiseGapMs) || (v.alwaysOnTop && v.sinceRaise >= C.alwaysOnTopRaiseGapMs);
}

export function createPointer(core: DockCore, autoHide: AutoHide, placement: Placement) {
  const { s, page, bridge, clock, timers } = core;
  const { on, edge } = core;
  const q = {
    hovered: false,
    covered: false,
    fullscreen: false,
    lastPointer: null as PointerDetail | null,
    loopsGen: 0,
    fgRunning: false,
    fgAgain: false,
    zChain: Promise.resolve() as Promise<unknown>,
    lastZ: null as ZState | null,
    lastRaise: 0,
  };

  function sendPointer(detail: PointerDetail) {
    const last = q.lastPointer;
    // The page's own pointer events can magnify the bar between two passes; a magnified bar is told
    // the pointer is away again, even where it was told so last.
    const magnifiedSince = !detail.interactive && page.isMagnifying();
    if (!magnifiedSince && last && last.x === detail.x && last.y === detail.y && last.interactive === detail.interactive) return;
    q.lastPointer = detail;
    page.sendPointer(detail);
  }

  // ---- z-order ----
  function applyZ(force: boolean): Promise<unknown> {
    q.zChain = q.zChain.then(async () => {
      const want = wantedZState(q.hovered, q.covered, on('dockAlwaysOnTop'));
      if (!force && want === q.lastZ) return;
      try {
        if (want === 'top') await bridge.raiseDockWindow();
        else if (want === 'covered') await bridge.sinkDockWindowBehindForeground();
        else await bridge.sinkDockWindow();
        q.lastZ = want;
        if (want === 'top') q.lastRaise = clock.now();
      } catch (error) {
        warn('Failed to update Dock window Z-order:', error);
      }
    });
    return q.zChain;
  }

  async function setClickThrough(ignore: boolean) {
    if (s.clickThrough === ignore) return;
    await bridge.setDockWindowIgnoreCursorEvents(ignore);
    s.clickThrough = ignore;
  }

  // ---- the pointer pass ----
  async function pointerPass(): Promise<number> {
    const cursor = await bridge.cursorPosition();
    const dpr = page.devicePixelRatio() || 1;
    const x = (cursor.x - s.lastPos.x) / dpr;
    const y = (cursor.y - s.lastPos.y) / dpr;
    if (s.external.active && (s.external.x !== x || s.external.y !== y)) {
      s.external = { ...s.external, x, y };
      if (s.external.hovered) page.changed();
    }
    const panel = page.panelRect();
    const near = !!panel && contains(grown(panel, C.nearMarginPx), x, y);
    const close = !!panel && contains(grown(panel, C.closeMarginPx), x, y);
    const active = core.autoHideActive();
    const { width, height } = placement.state.lastSize;
    const inStrip = inRevealStrip(edge(), x, y, width, height);
    const hidden = autoHide.hideRequested();
    await autoHide.follow(cursor, { active, dragging: s.itemDrag || s.external.active, hidden, inStrip, fullscreen: q.fullscreen, close });

    if (!pointerWatched({ near, active, hidden, close, hovered: q.hovered, dragging: s.itemDrag || s.external.active })) {
      await setClickThrough(true);
      sendPointer({ x, y, interactive: false });
      return C.pointerSlowMs;
    }

    const overPanel = contains(panel, x, y);
    const overMenu = page.overMenuAt(x, y);
    const exposed = overPanel && (q.hovered || (await bridge.isDockCursorExposed().catch(() => false)));

    let externalHover = false;
    if (s.external.active) {
      const hovered = overPanel;
      const index = hovered ? insertIndexAt(page.toolCentres(), isVerticalEdge(edge()) ? y : x) : null;
      externalHover = hovered;
      if (hovered !== s.external.hovered || index !== s.external.insertIndex) {
        s.external = { ...s.external, hovered, insertIndex: index };
        void bridge.emitExternalDockAppDragHover({ hovered, insertIndex: index }).catch(() => {});
        page.changed();
      }
    }

    const interactive = s.itemDrag || overMenu || exposed || externalHover;
    if (!interactive) await setClickThrough(true);
    sendPointer({ x, y, interactive });
    const changed = interactive !== q.hovered;
    q.hovered = interactive;
    if (changed || (interactive && clock.now() - q.lastRaise >= C.hoveredRaiseGapMs)) await applyZ(interactive);
    if (interactive && changed) await setClickThrough(false);
    return C.pointerFastMs;
  }

  // Passes start every 50 or 250 ms; the time a pass took counts towards the wait.
  function pointerLoop(gen: number) {
    if (gen !== q.loopsGen || !s.visible || s.disposed) return;
    const started = clock.now();
    pointerPass().then(
      (delay) => timers.later(Math.max(0, delay - (clock.now() - started)), () => pointerLoop(gen)),
      (error: unknown) => {
        warn('Failed to update Dock pointer state:', error);
        timers.later(C.pointerFastMs, () => pointerLoop(gen));
      },
    );
  }

  // ---- the foreground check ----
  async function foregroundCheck(): Promise<void> {
    if (q.fgRunning) {
      q.fgAgain = true;
      return;
    }
    q.fgRunning = true;
    try {
      const [covered, fullscreen] = await Promise.all([
        bridge.isForegroundAppMaximizedOrFullscreen().catch(() => false),
        bridge.isForegroundAppFullscreen().catch(() => false),
      ]);
      if (!s.visible || s.disposed) return;
      const coverChanged = covered !== q.covered;
      q.covered = covered;
      q.fullscreen = fullscreen;
      const sinceRaise = clock.now() - q.lastRaise;
      if (foregroundRestacks({ coverChanged, hovered: q.hovered, alwaysOnTop: on('dockAlwaysOnTop'), sinceRaise })) await applyZ(true);
      if (on('dockAutoHide') && fullscreen) autoHide.hideNow();
    } finally {
      q.fgRunning = false;
      if (q.fgAgain) {
        q.fgAgain = false;
        void foregroundCheck();
      }
    }
  }

  function foregroundLoop(gen: number) {
    if (gen !== q.loopsGen || !s.visible || s.disposed) return;
    const started = clock.now();
    void foregroundCheck().finally(() => timers.later(Math.max(0, C.foregroundMs - (clock.now() - started)), () => foregroundLoop(gen)));
  }

  return {
    state: q,
    applyZ,
    foregroundCheck,
    resetPointer: () => sendPointer(RESET_POINTER),
    startLoops() {
      const gen = ++q.loopsGen;
      void applyZ(true);
      pointerLoop(gen);
      foregroundLoop(gen);
    },
    stopLoops() {
      q.loopsGen++;
    },
    // The window was shown again: the next z-order is applied even if equal to the last.
    forgetZ() {
      q.lastZ = null;
    },
    raised() {
      q.lastRaise = clock.now();
    },
  };
}
