// The dock shell apart from React: it holds the settings, the edge and the window's visibility, and
// joins the parts that act on the native window: placement and sizing (dockPlacement), auto-hide
// (dockAutoHide), the pointer and foreground loops with the z-order (dockPointer). It reaches the
// page's DOM, native code and time only through its ports, so its rules run on a manual clock.
import type { AppSettings, SettingKey } from '../api';
import { timerSet, type Clock } from '../common/clock';
import { createAutoHide } from './dockAutoHide';
import { createPlacement } from './dockPlacement';
import { createPointer } from './dockPointer';
import { NO_EXTERNAL_DRAG, warn, type DockBridge, type DockCore, type DockCoreState, type ShellPorts } from './dockPorts';
import { DOCK_SHELL as C, dockEdge, isOn, type DockEdge } from './dockSettings';

const PLACEMENT_KEYS: readonly SettingKey[] = ['dockPosition', 'dockSnapToEdge', 'dockPreventMaximizedOverlap', 'dockAutoHide'];

export type SettingsStep = 'release-strip' | 'place-after-setting' | 'place-after-top-bar';

// What a new settings record asks of a shown dock besides a new sizing: a placement switch changed
// places again once the page has redrawn (or only releases the strip when off the edge), and the top
// bar coming or going places again once it has taken or left its own strip.
export function settingsSteps(prev: AppSettings | null, next: AppSettings, visible: boolean): SettingsStep[] {
  if (!prev || !visible) return [];
  const steps: SettingsStep[] = [];
  if (PLACEMENT_KEYS.some((k) => prev[k] !== next[k])) steps.push(isOn(next, 'dockSnapToEdge') ? 'place-after-setting' : 'release-strip');
  if (prev.topBarEnabled !== next.topBarEnabled) steps.push('place-after-top-bar');
  return steps;
}

export function createDockShell(page: ShellPorts, bridge: DockBridge, clock: Clock) {
  const s: DockCoreState = {
    settings: null,
    settingsReal: false,
    edge: null,
    visible: false,
    visibilityKnown: false,
    visGen: 0,
    lastPos: { x: 0, y: 0 },
    clickThrough: null,
    floatingDrag: false,
    itemDrag: false,
    external: { ...NO_EXTERNAL_DRAG },
    scaleCap: Infinity,
    maxExtent: Infinity,
    requiredExtent: 0,
    disposed: false,
  };
  const on = (key: SettingKey) => isOn(s.settings, key);
  const core: DockCore = {
    s,
    page,
    bridge,
    clock,
    timers: timerSet(clock),
    on,
    edge: (): DockEdge => s.edge ?? 'bottom',
    autoHideActive: () => on('dockAutoHide') && on('dockSnapToEdge'),
    async rememberPosition() {
      const p = await bridge.outerPosition();
      s.lastPos = { x: p.x, y: p.y };
    },
  };
  const autoHide = createAutoHide(core, { raised: () => pointer.raised() });
  const placement = createPlacement(core, autoHide);
  const pointer = createPointer(core, autoHide, placement);

  function edgeChange(next: DockEdge) {
    s.edge = next;
    placement.edgeChanged(next);
    pointer.resetPointer();
    placement.resetExtents();
    placement.scheduleSizing();
  }

  // ---- visibility ----
  function setVisible(visible: boolean) {
    s.visGen++;
    pointer.forgetZ();
    s.visible = visible;
    s.visibilityKnown = true;
    placement.visibilityChanged();
    pointer.resetPointer();
    if (!visible) {
      pointer.stopLoops();
      autoHide.reset();
      placement.interrupt();
      return;
    }
    placement.resetExtents();
    if (s.settings) {
      placement.scheduleSizing();
      pointer.startLoops();
    }
  }

  // ---- settings ----
  function applySettings(next: AppSettings, real: boolean) {
    const prev = s.settings;
    s.settings = next;
    s.settingsReal = real;
    const nextEdge = dockEdge(next.dockPosition);
    if (nextEdge !== s.edge) edgeChange(nextEdge);
    for (const step of settingsSteps(prev, next, s.visible)) {
      if (step === 'release-strip') void placement.releaseStrip();
      else if (step === 'place-after-setting') placement.placeAfter('afterSetting', C.placementSettingMs);
      else placement.placeAfter('afterTopBar', C.topBarReplaceMs);
    }
    autoHide.revealUnlessAutoHiding();
    page.changed();
    if (s.visible) {
      placement.scheduleSizing();
      if (!prev) pointer.startLoops();
    }
  }

  // ---- floating drag of the bar ----
  function floatingDragStarted() {
    s.floatingDrag = true;
    placement.interrupt();
  }

  async function floatingDragEnded(started: boolean) {
    try {
      if (started && s.settings && on('dockSnapToEdge')) {
        const next = { ...s.settings, dockSnapToEdge: false, dockPreventMaximizedOverlap: false };
        s.settings = next;
        const save = s.settingsReal ? bridge.saveSettings(next) : Promise.resolve(next);
        await Promise.allSettled([save, placement.releaseStrip()]);
        page.changed();
      }
      await bridge.finishDockWindowDrag().catch((error: unknown) => warn('Failed to finish Dock window drag:', error));
    } finally {
      s.floatingDrag = false;
      await core.rememberPosition().catch(() => {});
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
      void bridge.raiseDockWindow().catch((error: unknown) => warn('Failed to update Dock window Z-order:', error));
    } else {
      endExternalDrag();
    }
    page.changed();
  }

  function endExternalDrag() {
    const wasActive = s.external.active;
    s.external = { ...NO_EXTERNAL_DRAG };
    if (wasActive) void bridge.emitExternalDockAppDragHover({ hovered: false, insertIndex: null }).catch(() => {});
  }

  return {
    state: s,
    placement,
    autoHide,
    pointer,
    applySettings,
    setVisible,
    place: placement.place,
    scheduleSizing: placement.scheduleSizing,
    requestAutoHide: autoHide.request,
    foregroundCheck: pointer.foregroundCheck,
    applyZ: pointer.applyZ,
    floatingDragStarted,
    floatingDragEnded,
    externalDragState,
    runningAppsChanged() {
      if (s.visible) core.timers.later(C.foregroundAfterRunningAppsMs, () => void pointer.foregroundCheck());
    },
    // After a display change the bar is sized for the new monitor before its strip is asked for, so
    // neither the window nor the strip keeps the old monitor's width or scale.
    resetPosition() {
      if (!s.visible) return;
      if (!core.on('dockSnapToEdge')) return void placement.place();
      placement.layoutChanged();
    },
    // Moves the page did not ask for, such as the strip's own repositioning after a taskbar change.
    windowMoved(p: { x: number; y: number }) {
      s.lastPos = { x: p.x, y: p.y };
    },
    setItemDrag(active: boolean) {
      s.itemDrag = active;
      if (!active) placement.scheduleSizing();
    },
    setRequiredExtent(extent: number) {
      if (extent === s.requiredExtent) return;
      s.requiredExtent = extent;
      placement.scheduleSizing();
    },
    // The language chosen on the page; kept in memory only while on the fallback record.
    async saveLanguage(language: string) {
      if (!s.settings) return;
      const next = { ...s.settings, language };
      s.settings = next;
      page.changed();
      if (s.settingsReal) await bridge.saveSettings(next).catch((error: unknown) => warn('Failed to save Dock settings:', error));
    },
    dispose() {
      s.disposed = true;
      pointer.stopLoops();
      placement.cancelRetry();
      autoHide.cancelCountdown();
      core.timers.clearAll();
      endExternalDrag();
      void placement.releaseStrip();
    },
  };
}

export type DockShell = ReturnType<typeof createDockShell>;
