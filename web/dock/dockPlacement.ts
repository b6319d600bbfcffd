// The dock window's size and place: a sizing pass per frame asked for (only the newest acts, and only
// on a bar drawn for the edge and scale it wants), the placement on the edge (reserved strip, snapped,
// or hidden), its retries after 0.5, 1, 2, 4 … 30 s, and the first reveal once placed. Each pass and
// placement checks its generation at every await, so a newer one, a visibility change or a drag ends it.
import type { SettingKey } from '../api';
import type { AutoHide } from './dockAutoHide';
import { dockWindowSize, effectiveScale, reservedThickness, retryDelay, scaleCap, usableArea } from './dockMath';
import { warn, type DockCore, type MonitorArea } from './dockPorts';
import { DOCK_SHELL as C, isVerticalEdge, numberSetting, type DockEdge } from './dockSettings';

export type PlacementMode = 'release' | 'hidden' | 'reserve' | 'snap';

// Off the edge the strip is only released; a hidden bar stays hidden on its edge; the strip is
// reserved only where maximized windows must keep clear of a bar that never hides.
export function placementMode(on: (key: SettingKey) => boolean, hideRequested: boolean): PlacementMode {
  if (!on('dockSnapToEdge')) return 'release';
  if (on('dockAutoHide') && hideRequested) return 'hidden';
  if (on('dockPreventMaximizedOverlap') && !on('dockAutoHide')) return 'reserve';
  return 'snap';
}

// The scale cap and the longest extent the page is drawn with change only past these steps, so a
// measure that wavers by a pixel does not redraw the bar for ever.
export function extentsChange(
  held: { scaleCap: number; maxExtent: number },
  cap: number,
  maxExtent: number,
): { scaleCap?: number; maxExtent?: number } | null {
  const capChanged = !Number.isFinite(held.scaleCap) || Math.abs(cap - held.scaleCap) >= 0.005;
  const extentChanged = !Number.isFinite(held.maxExtent) || Math.abs(maxExtent - held.maxExtent) >= 1;
  if (!capChanged && !extentChanged) return null;
  return { ...(capChanged ? { scaleCap: cap } : {}), ...(extentChanged ? { maxExtent } : {}) };
}

export function createPlacement(core: DockCore, autoHide: AutoHide) {
  const { s, page, bridge, clock, timers } = core;
  const { on, edge } = core;
  const p = {
    placeGen: 0,
    placing: false,
    placement: Promise.resolve() as Promise<void>,
    retryTimer: null as ReturnType<typeof timers.later> | null,
    retries: 0,
    sizingPass: 0,
    sizingQueued: false,
    stripRelease: Promise.resolve() as Promise<unknown>,
    // The strip asked for last: the next request waits for it, so one sent for an old layout cannot
    // arrive after the new layout's and leave its thickness.
    stripRequest: Promise.resolve() as Promise<unknown>,
    // The edge still to be placed on; a failed placement leaves it, so the retry's sizing places again.
    pendingEdge: null as DockEdge | null,
    // The strip asked for last, with the scale its thickness was computed at; none once released.
    requested: null as { edge: DockEdge; thickness: number; scale: number } | null,
    // CSS pixels of the last sizing.
    lastSize: { width: 0, height: 0 },
    firstRevealDone: false,
    afterSetting: null as ReturnType<typeof timers.later> | null,
    afterTopBar: null as ReturnType<typeof timers.later> | null,
  };
  const pause = (ms: number) => new Promise<void>((resolve) => clock.later(ms, resolve));
  // A bar on the edge stands, with its strip, on the primary monitor, also while a display change has
  // left its window on another one for a moment; a free one on the monitor it is on.
  const barMonitor = async (): Promise<MonitorArea | null> =>
    on('dockSnapToEdge')
      ? ((await bridge.primaryMonitor()) ?? (await bridge.currentMonitor()))
      : ((await bridge.currentMonitor()) ?? (await bridge.primaryMonitor()));

  const releaseStrip = () => {
    p.requested = null;
    return bridge.setDockReservedSpace(false, edge()).catch(() => {});
  };
  // The panel drawn now is not as thick as the strip asked for last: it was measured before a redraw
  // (a new scale cap) that came after its request, or at another scale.
  const stripBehind = (e: DockEdge, monitor: MonitorArea | null) => {
    const r = p.requested;
    if (!r || placementMode(on, autoHide.hideRequested()) !== 'reserve') return false;
    const scale = monitor?.scaleFactor ?? 1;
    return r.edge !== e || r.scale !== scale || r.thickness !== reservedThickness(e, page.panelRect(), scale);
  };

  function cancelRetry() {
    timers.clear(p.retryTimer);
    p.retryTimer = null;
  }

  function scheduleRetry() {
    if (p.retryTimer !== null || !s.visible) return;
    const delay = retryDelay(p.retries++);
    console.warn(`Dock AppBar placement failed; retrying in ${delay}ms`);
    p.retryTimer = timers.later(delay, () => {
      p.retryTimer = null;
      scheduleSizing();
    });
  }

  function place(): Promise<void> {
    const run = placeOnce();
    p.placement = run;
    return run;
  }

  async function placeOnce(): Promise<void> {
    const gen = ++p.placeGen;
    const stale = () => gen !== p.placeGen || s.floatingDrag || !on('dockSnapToEdge') || s.disposed;
    const target = edge();
    p.pendingEdge = target;
    p.placing = true;
    try {
      await p.stripRelease;
      if (!on('dockSnapToEdge')) {
        await releaseStrip();
        p.pendingEdge = null;
        return;
      }
      if (stale()) return;
      const mode = placementMode(on, autoHide.hideRequested());
      if (mode === 'hidden') {
        await releaseStrip();
        await autoHide.settled();
        if (stale()) return;
        await bridge.autoHideDockWindow(target);
      } else if (mode === 'reserve') {
        await p.stripRequest;
        if (stale()) return;
        // Read after the previous request and measured at once: the scale, the panel and the layout
        // the request names belong together, and the native side drops it once that layout has passed.
        const monitor = await barMonitor();
        if (stale()) return;
        const thickness = reservedThickness(target, page.panelRect(), monitor?.scaleFactor ?? 1);
        const layout = monitor ? { width: monitor.size.width, height: monitor.size.height, scale: monitor.scaleFactor } : null;
        p.requested = { edge: target, thickness, scale: monitor?.scaleFactor ?? 1 };
        const request = bridge.setDockReservedSpace(true, target, thickness, 0, on('hideSystemTaskbar'), false, layout);
        p.stripRequest = request.catch(() => {});
        await request;
      } else {
        await releaseStrip();
        await pause(C.stripReleasePauseMs);
        if (stale()) return;
        await bridge.snapDockWindowToEdge(target);
        if (!on('dockAutoHide')) autoHide.forget();
      }
      if (stale()) return;
      await core.rememberPosition();
      // A layout change meanwhile set the edge again for the placement after it.
      if (stale()) return;
      if (p.pendingEdge === target) p.pendingEdge = null;
      p.retries = 0;
    } catch (error) {
      warn('Failed to snap Dock window to screen edge:', error);
      if (gen === p.placeGen) scheduleRetry();
    } finally {
      if (gen === p.placeGen) p.placing = false;
    }
  }

  function resetExtents() {
    s.scaleCap = Infinity;
    s.maxExtent = Infinity;
    page.changed();
  }

  function scheduleSizing() {
    if (p.sizingQueued) return;
    p.sizingQueued = true;
    page.frame(() => {
      p.sizingQueued = false;
      void sizing();
    });
  }

  const wantedScale = () => effectiveScale(numberSetting(s.settings, 'dockWindowScale', 1), s.scaleCap);
  function barDrawnAsWanted(): boolean {
    if (!page.drawn) return true;
    const drawn = page.drawn();
    return !!drawn && drawn.edge === edge() && Math.abs(drawn.scale - wantedScale()) < 1e-6;
  }

  async function monitorCssSize(monitor: MonitorArea | null): Promise<{ width: number; height: number; scale: number }> {
    if (!monitor) return { width: 1920, height: 1080, scale: 1 };
    const f = monitor.scaleFactor || 1;
    const size = on('hideSystemTaskbar') ? monitor.size : monitor.workArea.size;
    return { width: size.width / f, height: size.height / f, scale: f };
  }

  async function sizing(): Promise<void> {
    if (!s.visible || s.floatingDrag || s.itemDrag || !s.settings || s.disposed) return;
    const vgen = s.visGen;
    // Only the newest pass acts: an older one would size the window from a bar drawn before.
    const pass = ++p.sizingPass;
    const stale = () => vgen !== s.visGen || pass !== p.sizingPass || !s.visible || s.floatingDrag || s.itemDrag || s.disposed;
    try {
      const monitor = await barMonitor();
      if (stale()) return;
      const area = await monitorCssSize(monitor);
      if (!barDrawnAsWanted()) {
        // A bar still drawn for the old edge or scale would be measured as if it were the new one.
        scheduleSizing();
        return;
      }
      // Measured after the awaits, so the measures and the scale they are read with belong together.
      const box = page.barBox();
      if (!box) return;
      const magnifying = page.isMagnifying();
      const e = edge();
      const usable = usableArea(e, area.width, area.height);
      if (!magnifying) {
        const measured = isVerticalEdge(e) ? box.height : box.width;
        const change = extentsChange(s, scaleCap(usable.maxExtent, measured, s.requiredExtent, wantedScale()), usable.maxExtent);
        if (change) {
          Object.assign(s, change);
          page.changed();
          // The bar is drawn at the new scale first; the next pass measures it.
          scheduleSizing();
          return;
        }
      }
      const size = dockWindowSize(e, box, usable);
      page.setRootSize(size.width, size.height);
      if (on('dockAutoHide')) await autoHide.settled();
      if (stale()) return;
      const outer = await bridge.outerSize();
      if (stale()) return;
      const wanted = { width: Math.round(size.width * area.scale), height: Math.round(size.height * area.scale) };
      const sizeChanged = Math.round(outer.width) !== wanted.width || Math.round(outer.height) !== wanted.height;
      p.lastSize = { width: size.width, height: size.height };
      const hiddenByRequest = on('dockAutoHide') && autoHide.hideRequested();
      if (sizeChanged) {
        await bridge.resizeDockWindow(size.width, size.height, on('dockSnapToEdge') ? e : null, hiddenByRequest);
        // A snapped window is re-centred for its new size: the pointer maps against where it is now.
        await core.rememberPosition();
      }
      if (stale()) return;
      if (hiddenByRequest) {
        await bridge.autoHideDockWindow(e);
        await core.rememberPosition();
        // Hidden on the new edge is where a placement would leave it too.
        if (p.pendingEdge === e) p.pendingEdge = null;
        return;
      }
      if (on('dockSnapToEdge')) {
        if (p.pendingEdge === e || stripBehind(e, monitor)) {
          // Placed before the first reveal below, so the dock first shows on its strip.
          await (p.placing ? p.placement : place());
          if (stale()) return;
        } else if (sizeChanged && !on('dockAutoHide')) {
          autoHide.forgetApplied();
        }
      } else if (p.pendingEdge !== null) {
        await bridge.revealDockWindow(null);
        await core.rememberPosition();
        autoHide.forgetApplied();
        p.pendingEdge = null;
      }
      if (!p.firstRevealDone) {
        const visible = await bridge.getDockWindowVisible();
        if (visible === true && !stale()) {
          await bridge.revealDockWindow(on('dockSnapToEdge') ? e : null);
          autoHide.forgetApplied();
          p.firstRevealDone = true;
          await core.rememberPosition();
        }
      }
    } catch (error) {
      warn('Failed to snap Dock window to screen edge:', error);
      if (vgen === s.visGen) scheduleRetry();
    }
  }

  // A placement asked for by a settings change, after the settings' own redraw.
  function placeAfter(which: 'afterSetting' | 'afterTopBar', ms: number) {
    timers.clear(p[which]);
    p[which] = timers.later(ms, () => {
      p[which] = null;
      if (!s.visible) return;
      // An edge change still being sized is placed by the sizing, once the window has its new shape.
      if (p.pendingEdge !== null) scheduleSizing();
      else void place();
    });
  }

  return {
    state: p,
    place,
    placeAfter,
    scheduleSizing,
    releaseStrip,
    resetExtents,
    cancelRetry,
    // A pass already under way measured the bar for the old edge: it must not size the window.
    edgeChanged(next: DockEdge) {
      p.pendingEdge = next;
      p.sizingPass++;
      p.placeGen++;
      p.placing = false;
      p.stripRelease = releaseStrip();
    },
    // The layout changed: a placement under way measured the old one and must not stand for the new.
    layoutChanged() {
      p.pendingEdge = edge();
      p.placeGen++;
      p.placing = false;
      scheduleSizing();
    },
    // Ends the placement under way (a drag, the window hidden).
    interrupt() {
      p.placeGen++;
    },
    visibilityChanged() {
      p.firstRevealDone = false;
      cancelRetry();
    },
  };
}

export type Placement = ReturnType<typeof createPlacement>;
