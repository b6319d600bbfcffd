// The dock's auto-hide: a queue that hides or reveals one step at a time (a request equal to the last
// is dropped), the countdown after the pointer left, and the reveal on coming back to the screen's
// edge strip, which counts only after the pointer left the strip once and never over a full-screen
// program. `autoHideMove` is the pointer pass's decision; the queue acts through the core's bridge.
import { hideDelay, insideRevealBoundary, revealBoundary, type RevealBoundary } from './dockMath';
import { warn, type DockCore } from './dockPorts';

export interface AutoHideView {
  // Auto-hide is on and the bar snapped to an edge.
  active: boolean;
  // An item of the bar or an application from the launcher is being dragged.
  dragging: boolean;
  // Hiding was the last request.
  hidden: boolean;
  inStrip: boolean;
  fullscreen: boolean;
  // The pointer is close to the panel, or inside the area the last reveal covers.
  near: boolean;
  leftStrip: boolean;
  counting: boolean;
}

export type AutoHideStep = 'none' | 'left-strip' | 'ask-reveal' | 'hide' | 'countdown';

// `cancel`: the countdown stops. 'ask-reveal' reveals unless the foreground turns out full screen.
export function autoHideMove(v: AutoHideView): { cancel: boolean; step: AutoHideStep } {
  if (!v.active || v.dragging) return { cancel: true, step: 'none' };
  if (v.hidden) {
    if (!v.inStrip) return { cancel: true, step: 'left-strip' };
    return { cancel: true, step: v.leftStrip && !v.fullscreen ? 'ask-reveal' : 'none' };
  }
  if (v.fullscreen) return { cancel: true, step: 'hide' };
  if (v.near) return { cancel: true, step: 'none' };
  return { cancel: false, step: v.counting ? 'none' : 'countdown' };
}

export function createAutoHide(core: DockCore, hooks: { raised(): void }) {
  const { s, bridge, clock, timers } = core;
  const a = {
    request: null as boolean | null,
    applied: null as boolean | null,
    chain: Promise.resolve() as Promise<unknown>,
    boundary: null as RevealBoundary | null,
    leftStrip: false,
    lastReveal: 0,
    countdown: null as ReturnType<typeof timers.later> | null,
  };

  function cancelCountdown() {
    timers.clear(a.countdown);
    a.countdown = null;
  }

  function request(hide: boolean) {
    if (a.request === hide) return;
    a.request = hide;
    a.chain = a.chain.then(() => step(hide));
  }

  async function step(hide: boolean) {
    if (!s.visible || a.request !== hide || a.applied === hide || s.disposed) return;
    try {
      if (hide) {
        a.boundary = null;
        a.leftStrip = false;
        await bridge.autoHideDockWindowAnimated(core.edge());
        await bridge.setDockWindowIgnoreCursorEvents(true);
        s.clickThrough = true;
      } else {
        const size = await bridge.outerSize();
        a.boundary = revealBoundary(core.edge(), { left: s.lastPos.x, top: s.lastPos.y, width: size.width, height: size.height });
        await bridge.raiseDockWindow();
        hooks.raised();
        await bridge.revealDockWindowAnimated(core.edge());
        a.lastReveal = clock.now();
      }
      await core.rememberPosition();
      a.applied = hide;
    } catch (error) {
      warn('Failed to update Dock auto-hide state:', error);
    }
  }

  // One pointer pass; `cursor` in physical pixels.
  async function follow(cursor: { x: number; y: number }, view: Omit<AutoHideView, 'near' | 'leftStrip' | 'counting'> & { close: boolean }) {
    if (a.boundary && !insideRevealBoundary(a.boundary, cursor.x, cursor.y)) a.boundary = null;
    const move = autoHideMove({ ...view, near: !!a.boundary || view.close, leftStrip: a.leftStrip, counting: a.countdown !== null });
    if (move.cancel) cancelCountdown();
    if (move.step === 'left-strip') a.leftStrip = true;
    else if (move.step === 'hide') request(true);
    else if (move.step === 'countdown') {
      a.countdown = timers.later(hideDelay(clock.now() - a.lastReveal), () => {
        a.countdown = null;
        request(true);
      });
    } else if (move.step === 'ask-reveal') {
      const fullscreen = await bridge.isForegroundAppFullscreen().catch(() => true);
      if (!fullscreen) {
        a.leftStrip = false;
        request(false);
      }
    }
  }

  return {
    state: a,
    request,
    follow,
    cancelCountdown,
    // Queued after the steps already asked for.
    settled: () => a.chain,
    hideRequested: () => a.request === true,
    hideNow() {
      cancelCountdown();
      request(true);
    },
    revealUnlessAutoHiding() {
      if (!s.visible || core.autoHideActive()) return;
      cancelCountdown();
      if (a.request === true || a.applied === true) request(false);
    },
    // The window moved or was shown some other way: the next request acts even if equal to the last.
    forgetApplied() {
      a.applied = null;
    },
    forget() {
      a.request = null;
      a.applied = null;
    },
    reset() {
      cancelCountdown();
      a.request = null;
      a.applied = null;
      a.boundary = null;
      a.leftStrip = false;
    },
  };
}

export type AutoHide = ReturnType<typeof createAutoHide>;
