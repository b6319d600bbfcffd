// The dock shell's state machines, apart from React: z-order, placement with its retries, the window
// sizing, the auto-hide queue, the pointer loop, the foreground check, visibility, the floating drag and
// the external application drag. Every long task checks its generation at each await, so a newer
// request, a visibility change or a drag ends an older one. The page reaches the bar's DOM through ports.
import * as api from '../api';
import { currentMonitor, cursorPosition, getCurrentWindow, primaryMonitor, type AppSettings, type Monitor } from '../api';
import {
  contains,
  dockWindowSize,
  effectiveScale,
  grown,
  hideDelay,
  inRevealStrip,
  insertIndexAt,
  insideRevealBoundary,
  reservedThickness,
  retryDelay,
  revealBoundary,
  scaleCap,
  usableArea,
  wantedZState,
  type Rect,
  type RevealBoundary,
  type ZState,
} from './dockMath';
import { DOCK_SHELL as C, dockEdge, isOn, isVerticalEdge, numberSetting, type DockEdge } from './dockSettings';

export const POINTER_EVENT = 'orvelane:dock-pointer-position';

export interface PointerDetail {
  x: number;
  y: number;
  interactive: boolean;
}

export interface ShellPorts {
  // CSS pixels relative to the window; null while the bar is not drawn.
  panelRect(): Rect | null;
  barBox(): { width: number; height: number } | null;
  // The edge and scale the bar on the page was last drawn with; its measures belong to them.
  drawn?(): { edge: DockEdge; scale: number } | null;
  isMagnifying(): boolean;
  // Centres of the tool section's items along the edge.
  toolCentres(): number[];
  overMenuAt(x: number, y: number): boolean;
  setRootSize(width: number, height: number): void;
  devicePixelRatio(): number;
  sendPointer(detail: PointerDetail): void;
  frame(cb: () => void): void;
  // Something the page draws changed (scale cap, extents, external drag, settings).
  changed(): void;
}

export interface ExternalDrag {
  active: boolean;
  name: string;
  icon: string | null;
  hovered: boolean;
  insertIndex: number | null;
  // Pointer in CSS pixels relative to the window.
  x: number;
  y: number;
}

const PLACEMENT_KEYS = ['dockPosition', 'dockSnapToEdge', 'dockPreventMaximizedOverlap', 'dockAutoHide'];
const RESET_POINTER: PointerDetail = { x: -1, y: -1, interactive: false };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const warn = (prefix: string, error: unknown) => console.warn(prefix, error);

export function createDockShell(ports: ShellPorts) {
  const win = () => getCurrentWindow();
  const s = {
    settings: null as AppSettings | null,
    // False while the page works with the fallback record: nothing is saved then.
    settingsReal: false,
    edge: null as DockEdge | null,
    pendingEdge: null as DockEdge | null,
    visible: false,
    visibilityKnown: false,
    visGen: 0,
    placeGen: 0,
    placing: false,
    placement: Promise.resolve() as Promise<void>,
    retryTimer: null as ReturnType<typeof setTimeout> | null,
    retries: 0,
    sizingPass: 0,
    stripRelease: Promise.resolve() as Promise<unknown>,
    lastPos: { x: 0, y: 0 },
    lastSize: { width: 0, height: 0 },
    hovered: false,
    covered: false,
    fullscreen: false,
    ahRequest: null as boolean | null,
    ahApplied: null as boolean | null,
    ahChain: Promise.resolve() as Promise<unknown>,
    boundary: null as RevealBoundary | null,
    leftStrip: false,
    lastReveal: 0,
    countdown: null as ReturnType<typeof setTimeout> | null,
    lastRaise: 0,
    lastZ: null as ZState | null,
    zChain: Promise.resolve() as Promise<unknown>,
    clickThrough: null as boolean | null,
    floatingDrag: false,
    itemDrag: false,
    external: { active: false, name: '', icon: null, hovered: false, insertIndex: null, x: 0, y: 0 } as ExternalDrag,
    scaleCap: Infinity,
    maxExtent: Infinity,
    requiredExtent: 0,
    firstRevealDone: false,
    lastPointer: null as PointerDetail | null,
    timers: new Set<ReturnType<typeof setTimeout>>(),
    loopsGen: 0,
    fgRunning: false,
    fgAgain: false,
    disposed: false,
  };

  const on = (key: string) => isOn(s.settings, key);
  const edge = (): DockEdge => s.edge ?? 'bottom';
  const autoHideActive = () => on('dockAutoHide') && on('dockSnapToEdge');
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      s.timers.delete(t);
      fn();
    }, ms);
    s.timers.add(t);
    return t;
  };
  const clear = (t: ReturnType<typeof setTimeout> | null) => {
    if (t === null) return;
    clearTimeout(t);
    s.timers.delete(t);
  };

  function sendPointer(detail: PointerDetail) {
    const last = s.lastPointer;
    // The page's own pointer events can magnify the bar between two passes; a magnified bar is told
    // the pointer is away again, even where it was told so last.
    const magnifiedSince = !detail.interactive && ports.isMagnifying();
    if (!magnifiedSince && last && last.x === detail.x && last.y === detail.y && last.interactive === detail.interactive) return;
    s.lastPointer = detail;
    ports.sendPointer(detail);
  }
  const resetPointer = () => sendPointer(RESET_POINTER);

  async function rememberPosition() {
    const p = await win().outerPosition();
    s.lastPos = { x: p.x, y: p.y };
  }

  // ---- z-order ----
  function applyZ(force: boolean): Promise<unknown> {
    s.zChain = s.zChain.then(async () => {
      const want = wantedZState(s.hovered, s.covered, on('dockAlwaysOnTop'));
      if (!force && want === s.lastZ) return;
      try {
        if (want === 'top') await api.raiseDockWindow();
        else if (want === 'covered') await api.sinkDockWindowBehindForeground();
        else await api.sinkDockWindow();
        s.lastZ = want;
        if (want === 'top') s.lastRaise = Date.now();
      } catch (error) {
        warn('Failed to update Dock window Z-order:', error);
      }
    });
    return s.zChain;
  }

  // ---- the strip and placement ----
  const releaseStrip = () => api.setDockReservedSpace(false, edge()).catch(() => {});

  function cancelRetry() {
    clear(s.retryTimer);
    s.retryTimer = null;
  }

  function scheduleRetry() {
    if (s.retryTimer !== null || !s.visible) return;
    const delay = retryDelay(s.retries++);
    console.warn(`Dock AppBar placement failed; retrying in ${delay}ms`);
    s.retryTimer = later(delay, () => {
      s.retryTimer = null;
      scheduleSizing();
    });
  }

  function place(): Promise<void> {
    const run = placeOnce();
    s.placement = run;
    return run;
  }

  async function placeOnce(): Promise<void> {
    const gen = ++s.placeGen;
    const stale = () => gen !== s.placeGen || s.floatingDrag || !on('dockSnapToEdge') || s.disposed;
    const target = edge();
    // A failed placement leaves the edge pending, so the retry's sizing places again.
    s.pendingEdge = target;
    s.placing = true;
    try {
      await s.stripRelease;
      if (!on('dockSnapToEdge')) {
        await releaseStrip();
        s.pendingEdge = null;
        return;
      }
      if (stale()) return;
      if (on('dockAutoHide') && s.ahRequest === true) {
        await releaseStrip();
        await s.ahChain;
        if (stale()) return;
        await api.autoHideDockWindow(target);
      } else if (on('dockPreventMaximizedOverlap') && !on('dockAutoHide')) {
        const monitor = (await currentMonitor()) ?? (await primaryMonitor());
        if (stale()) return;
        const thickness = reservedThickness(target, ports.panelRect(), monitor?.scaleFactor ?? 1);
        await api.setDockReservedSpace(true, target, thickness, 0, on('hideSystemTaskbar'), false);
      } else {
        await releaseStrip();
        await sleep(C.stripReleasePauseMs);
        if (stale()) return;
        await api.snapDockWindowToEdge(target);
        if (!on('dockAutoHide')) {
          s.ahRequest = null;
          s.ahApplied = null;
        }
      }
      if (stale()) return;
      await rememberPosition();
      if (s.pendingEdge === target) s.pendingEdge = null;
      s.retries = 0;
    } catch (error) {
      warn('Failed to snap Dock window to screen edge:', error);
      if (gen === s.placeGen) scheduleRetry();
    } finally {
      if (gen === s.placeGen) s.placing = false;
    }
  }

  function edgeChange(next: DockEdge) {
    s.edge = next;
    s.pendingEdge = next;
    // A pass already under way measured the bar for the old edge: it must not size the window.
    s.sizingPass++;
    s.placeGen++;
    s.placing = false;
    s.stripRelease = releaseStrip();
    resetPointer();
    resetExtents();
    scheduleSizing();
  }

  function resetExtents() {
    s.scaleCap = Infinity;
    s.maxExtent = Infinity;
    ports.changed();
  }

  // ---- window sizing ----
  let sizingQueued = false;
  function scheduleSizing() {
    if (sizingQueued) return;
    sizingQueued = true;
    ports.frame(() => {
      sizingQueued = false;
      void sizing();
    });
  }

  const wantedScale = () => effectiveScale(numberSetting(s.settings, 'dockWindowScale', 1), s.scaleCap);
  function barDrawnAsWanted(): boolean {
    if (!ports.drawn) return true;
    const drawn = ports.drawn();
    return !!drawn && drawn.edge === edge() && Math.abs(drawn.scale - wantedScale()) < 1e-6;
  }

  async function monitorCssSize(monitor: Monitor | null): Promise<{ width: number; height: number; scale: number }> {
    if (!monitor) return { width: 1920, height: 1080, scale: 1 };
    const f = monitor.scaleFactor || 1;
    const size = on('hideSystemTaskbar') ? monitor.size : monitor.workArea.size;
    return { width: size.width / f, height: size.height / f, scale: f };
  }

  async function sizing(): Promise<void> {
    if (!s.visible || s.floatingDrag || s.itemDrag || !s.settings || s.disposed) return;
    const vgen = s.visGen;
    // Only the newest pass acts: an older one would size the window from a bar drawn before.
    const pass = ++s.sizingPass;
    const stale = () => vgen !== s.visGen || pass !== s.sizingPass || !s.visible || s.floatingDrag || s.itemDrag || s.disposed;
    try {
      const monitor = (await currentMonitor()) ?? (await primaryMonitor());
      if (stale()) return;
      const area = await monitorCssSize(monitor);
      if (!barDrawnAsWanted()) {
        // A bar still drawn for the old edge or scale would be measured as if it were the new one.
        scheduleSizing();
        return;
      }
      // Measured after the awaits, so the measures and the scale they are read with belong together.
      const box = ports.barBox();
      if (!box) return;
      const magnifying = ports.isMagnifying();
      const e = edge();
      const usable = usableArea(e, area.width, area.height);
      if (!magnifying) {
        const measured = isVerticalEdge(e) ? box.height : box.width;
        const current = wantedScale();
        const cap = scaleCap(usable.maxExtent, measured, s.requiredExtent, current);
        const capChanged = !Number.isFinite(s.scaleCap) || Math.abs(cap - s.scaleCap) >= 0.005;
        const extentChanged = !Number.isFinite(s.maxExtent) || Math.abs(usable.maxExtent - s.maxExtent) >= 1;
        if (capChanged || extentChanged) {
          if (capChanged) s.scaleCap = cap;
          if (extentChanged) s.maxExtent = usable.maxExtent;
          ports.changed();
          // The bar is drawn at the new scale first; the next pass measures it.
          scheduleSizing();
          return;
        }
      }
      const size = dockWindowSize(e, box, usable);
      ports.setRootSize(size.width, size.height);
      if (on('dockAutoHide')) await s.ahChain;
      if (stale()) return;
      const outer = await win().outerSize();
      if (stale()) return;
      const wanted = { width: Math.round(size.width * area.scale), height: Math.round(size.height * area.scale) };
      const sizeChanged = Math.round(outer.width) !== wanted.width || Math.round(outer.height) !== wanted.height;
      s.lastSize = { width: size.width, height: size.height };
      const hiddenByRequest = on('dockAutoHide') && s.ahRequest === true;
      if (sizeChanged) {
        await api.resizeDockWindow(size.width, size.height, on('dockSnapToEdge') ? e : null, hiddenByRequest);
        // A snapped window is re-centred for its new size: the pointer maps against where it is now.
        await rememberPosition();
      }
      if (stale()) return;
      if (hiddenByRequest) {
        await api.autoHideDockWindow(e);
        await rememberPosition();
        // Hidden on the new edge is where a placement would leave it too.
        if (s.pendingEdge === e) s.pendingEdge = null;
        return;
      }
      if (on('dockSnapToEdge')) {
        if (s.pendingEdge === e) {
          // Placed before the first reveal below, so the dock first shows on its strip.
          await (s.placing ? s.placement : place());
          if (stale()) return;
        } else if (sizeChanged && !on('dockAutoHide')) {
          s.ahApplied = null;
        }
      } else if (s.pendingEdge !== null) {
        await api.revealDockWindow(null);
        await rememberPosition();
        s.ahApplied = null;
        s.pendingEdge = null;
      }
      if (!s.firstRevealDone) {
        const visible = await api.getDockWindowVisible();
        if (visible === true && !stale()) {
          await api.revealDockWindow(on('dockSnapToEdge') ? e : null);
          s.ahApplied = null;
          s.firstRevealDone = true;
          await rememberPosition();
        }
      }
    } catch (error) {
      warn('Failed to snap Dock window to screen edge:', error);
      if (vgen === s.visGen) scheduleRetry();
    }
  }

  // ---- auto-hide ----
  function cancelCountdown() {
    clear(s.countdown);
    s.countdown = null;
  }

  function requestAutoHide(hide: boolean) {
    if (s.ahRequest === hide) return;
    s.ahRequest = hide;
    s.ahChain = s.ahChain.then(() => autoHideStep(hide));
  }

  async function autoHideStep(hide: boolean) {
    if (!s.visible || s.ahRequest !== hide || s.ahApplied === hide || s.disposed) return;
    try {
      if (hide) {
        s.boundary = null;
        s.leftStrip = false;
        await api.autoHideDockWindowAnimated(edge());
        await api.setDockWindowIgnoreCursorEvents(true);
        s.clickThrough = true;
      } else {
        const size = await win().outerSize();
        s.boundary = revealBoundary(edge(), { left: s.lastPos.x, top: s.lastPos.y, width: size.width, height: size.height });
        await api.raiseDockWindow();
        s.lastRaise = Date.now();
        await api.revealDockWindowAnimated(edge());
        s.lastReveal = Date.now();
      }
      await rememberPosition();
      s.ahApplied = hide;
    } catch (error) {
      warn('Failed to update Dock auto-hide state:', error);
    }
  }

  function revealUnlessAutoHiding() {
    if (!s.visible || autoHideActive()) return;
    cancelCountdown();
    if (s.ahRequest === true || s.ahApplied === true) requestAutoHide(false);
  }

  // ---- the pointer loop ----
  async function setClickThrough(ignore: boolean) {
    if (s.clickThrough === ignore) return;
    await api.setDockWindowIgnoreCursorEvents(ignore);
    s.clickThrough = ignore;
  }

  async function pointerPass(): Promise<number> {
    const cursor = await cursorPosition();
    const dpr = ports.devicePixelRatio() || 1;
    const x = (cursor.x - s.lastPos.x) / dpr;
    const y = (cursor.y - s.lastPos.y) / dpr;
    if (s.external.active && (s.external.x !== x || s.external.y !== y)) {
      s.external = { ...s.external, x, y };
      if (s.external.hovered) ports.changed();
    }
    const panel = ports.panelRect();
    const near = !!panel && contains(grown(panel, C.nearMarginPx), x, y);
    const close = !!panel && contains(grown(panel, C.closeMarginPx), x, y);
    const active = autoHideActive();
    const inStrip = inRevealStrip(edge(), x, y, s.lastSize.width, s.lastSize.height);
    if (s.boundary && !insideRevealBoundary(s.boundary, cursor.x, cursor.y)) s.boundary = null;
    const hidden = s.ahRequest === true;

    if (active && !s.itemDrag && !s.external.active) {
      if (hidden) {
        cancelCountdown();
        if (!inStrip) s.leftStrip = true;
        else if (s.leftStrip && !s.fullscreen) {
          const fullscreen = await api.isForegroundAppFullscreen().catch(() => true);
          if (!fullscreen) {
            s.leftStrip = false;
            requestAutoHide(false);
          }
        }
      } else if (s.fullscreen) {
        cancelCountdown();
        requestAutoHide(true);
      } else if ((s.boundary && insideRevealBoundary(s.boundary, cursor.x, cursor.y)) || close) {
        cancelCountdown();
      } else if (s.countdown === null) {
        s.countdown = later(hideDelay(Date.now() - s.lastReveal), () => {
          s.countdown = null;
          requestAutoHide(true);
        });
      }
    } else {
      cancelCountdown();
    }

    const isActive = near || (active && (hidden || close)) || s.hovered || s.itemDrag || s.external.active;
    if (!isActive) {
      await setClickThrough(true);
      sendPointer({ x, y, interactive: false });
      return C.pointerSlowMs;
    }

    const overPanel = contains(panel, x, y);
    const overMenu = ports.overMenuAt(x, y);
    const exposed = overPanel && (s.hovered || (await api.isDockCursorExposed().catch(() => false)));

    let externalHover = false;
    if (s.external.active) {
      const hovered = overPanel;
      const index = hovered ? insertIndexAt(ports.toolCentres(), isVerticalEdge(edge()) ? y : x) : null;
      externalHover = hovered;
      if (hovered !== s.external.hovered || index !== s.external.insertIndex) {
        s.external = { ...s.external, hovered, insertIndex: index };
        void api.emitExternalDockAppDragHover({ hovered, insertIndex: index }).catch(() => {});
        ports.changed();
      }
    }

    const interactive = s.itemDrag || overMenu || exposed || externalHover;
    if (!interactive) await setClickThrough(true);
    sendPointer({ x, y, interactive });
    const changed = interactive !== s.hovered;
    s.hovered = interactive;
    if (changed || (interactive && Date.now() - s.lastRaise >= C.hoveredRaiseGapMs)) await applyZ(interactive);
    if (interactive && changed) await setClickThrough(false);
    return C.pointerFastMs;
  }

  // Passes start every 50 or 250 ms; the time a pass took counts towards the wait.
  function pointerLoop(gen: number) {
    if (gen !== s.loopsGen || !s.visible || s.disposed) return;
    const started = Date.now();
    pointerPass().then(
      (delay) => later(Math.max(0, delay - (Date.now() - started)), () => pointerLoop(gen)),
      (error: unknown) => {
        warn('Failed to update Dock pointer state:', error);
        later(C.pointerFastMs, () => pointerLoop(gen));
      },
    );
  }

  // ---- the foreground check ----
  async function foregroundCheck(): Promise<void> {
    if (s.fgRunning) {
      s.fgAgain = true;
      return;
    }
    s.fgRunning = true;
    try {
      const [covered, fullscreen] = await Promise.all([
        api.isForegroundAppMaximizedOrFullscreen().catch(() => false),
        api.isForegroundAppFullscreen().catch(() => false),
      ]);
      if (!s.visible || s.disposed) return;
      const changed = covered !== s.covered;
      s.covered = covered;
      s.fullscreen = fullscreen;
      const since = Date.now() - s.lastRaise;
      if (changed || (s.hovered && since >= C.hoveredRaiseGapMs) || (on('dockAlwaysOnTop') && since >= C.alwaysOnTopRaiseGapMs)) {
        await applyZ(true);
      }
      if (on('dockAutoHide') && fullscreen) {
        cancelCountdown();
        requestAutoHide(true);
      }
    } finally {
      s.fgRunning = false;
      if (s.fgAgain) {
        s.fgAgain = false;
        void foregroundCheck();
      }
    }
  }

  function foregroundLoop(gen: number) {
    if (gen !== s.loopsGen || !s.visible || s.disposed) return;
    const started = Date.now();
    void foregroundCheck().finally(() => later(Math.max(0, C.foregroundMs - (Date.now() - started)), () => foregroundLoop(gen)));
  }

  function startLoops() {
    const gen = ++s.loopsGen;
    void applyZ(true);
    pointerLoop(gen);
    foregroundLoop(gen);
  }

  // ---- visibility ----
  function setVisible(visible: boolean) {
    s.visGen++;
    s.lastZ = null;
    s.visible = visible;
    s.visibilityKnown = true;
    s.firstRevealDone = false;
    cancelRetry();
    resetPointer();
    if (!visible) {
      s.loopsGen++;
      cancelCountdown();
      s.ahRequest = null;
      s.ahApplied = null;
      s.boundary = null;
      s.leftStrip = false;
      s.placeGen++;
      return;
    }
    resetExtents();
    if (s.settings) {
      scheduleSizing();
      startLoops();
    }
  }

  // ---- settings ----
  const placementTimers: { setting: ReturnType<typeof setTimeout> | null; topBar: ReturnType<typeof setTimeout> | null } = { setting: null, topBar: null };
  function placeAfter(which: 'setting' | 'topBar', ms: number) {
    clear(placementTimers[which]);
    placementTimers[which] = later(ms, () => {
      placementTimers[which] = null;
      if (!s.visible) return;
      // An edge change still being sized is placed by the sizing, once the window has its new shape.
      if (s.pendingEdge !== null) scheduleSizing();
      else void place();
    });
  }

  function applySettings(next: AppSettings, real: boolean) {
    const prev = s.settings;
    s.settings = next;
    s.settingsReal = real;
    const nextEdge = dockEdge(next.dockPosition);
    if (nextEdge !== s.edge) edgeChange(nextEdge);
    if (prev) {
      const placementChanged = PLACEMENT_KEYS.some((k) => prev[k] !== next[k]);
      if (placementChanged && s.visible) {
        if (!isOn(next, 'dockSnapToEdge')) void releaseStrip();
        else placeAfter('setting', C.placementSettingMs);
      }
      if (prev.topBarEnabled !== next.topBarEnabled && s.visible) placeAfter('topBar', C.topBarReplaceMs);
    }
    revealUnlessAutoHiding();
    ports.changed();
    if (s.visible) {
      scheduleSizing();
      if (!prev) startLoops();
    }
  }

  // ---- floating drag of the bar ----
  function floatingDragStarted() {
    s.floatingDrag = true;
    s.placeGen++;
  }

  async function floatingDragEnded(started: boolean) {
    try {
      if (started && s.settings && on('dockSnapToEdge')) {
        const next = { ...s.settings, dockSnapToEdge: false, dockPreventMaximizedOverlap: false };
        s.settings = next;
        const save = s.settingsReal ? api.saveSettings(next) : Promise.resolve(next);
        await Promise.allSettled([save, releaseStrip()]);
        ports.changed();
      }
      await api.finishDockWindowDrag().catch((error: unknown) => warn('Failed to finish Dock window drag:', error));
    } finally {
      s.floatingDrag = false;
      await rememberPosition().catch(() => {});
    }
  }

  // ---- the external application drag ----
  function externalDragState(payload: unknown) {
    const p = (payload ?? {}) as { active?: unknown; app?: { name?: unknown; icon?: unknown } };
    if (p.active === true) {
      s.external = {
        ...s.external,
        active: true,
        name: typeof p.app?.name === 'string' ? p.app.name : '',
        icon: typeof p.app?.icon === 'string' ? p.app.icon : null,
      };
      void api.raiseDockWindow().catch((error: unknown) => warn('Failed to update Dock window Z-order:', error));
    } else {
      endExternalDrag();
    }
    ports.changed();
  }

  function endExternalDrag() {
    const wasActive = s.external.active;
    s.external = { active: false, name: '', icon: null, hovered: false, insertIndex: null, x: 0, y: 0 };
    if (wasActive) void api.emitExternalDockAppDragHover({ hovered: false, insertIndex: null }).catch(() => {});
  }

  return {
    state: s,
    applySettings,
    setVisible,
    place,
    scheduleSizing,
    requestAutoHide,
    foregroundCheck,
    applyZ,
    floatingDragStarted,
    floatingDragEnded,
    externalDragState,
    runningAppsChanged() {
      if (s.visible) later(C.foregroundAfterRunningAppsMs, () => void foregroundCheck());
    },
    resetPosition() {
      if (s.visible) void place();
    },
    // Moves the page did not ask for, such as the strip's own repositioning after a taskbar change.
    windowMoved(p: { x: number; y: number }) {
      s.lastPos = { x: p.x, y: p.y };
    },
    setItemDrag(active: boolean) {
      s.itemDrag = active;
      if (!active) scheduleSizing();
    },
    setRequiredExtent(extent: number) {
      if (extent === s.requiredExtent) return;
      s.requiredExtent = extent;
      scheduleSizing();
    },
    // The language chosen on the page; kept in memory only while on the fallback record.
    async saveLanguage(language: string) {
      if (!s.settings) return;
      const next = { ...s.settings, language };
      s.settings = next;
      ports.changed();
      if (s.settingsReal) await api.saveSettings(next).catch((error: unknown) => warn('Failed to save Dock settings:', error));
    },
    dispose() {
      s.disposed = true;
      s.loopsGen++;
      cancelRetry();
      cancelCountdown();
      for (const t of s.timers) clearTimeout(t);
      s.timers.clear();
      endExternalDrag();
      void releaseStrip();
    },
  };
}

export type DockShell = ReturnType<typeof createDockShell>;
