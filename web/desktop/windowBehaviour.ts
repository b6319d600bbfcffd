// The main window's behaviour that is not drawing: the scale multiplier and the first-run adaptation,
// the window size it asks for, the show/hide handshake with native code (body classes), and Escape.
export const SCALE_MULTIPLIER_KEY = 'orvelane_scale_multiplier';
export const INITIAL_ADAPTATION_KEY = 'orvelane_initial_window_adaptation_v1';
export const BASE_WINDOW = { width: 1180, height: 760 } as const;

export function clampMultiplier(value: number): number {
  return Math.min(1.5, Math.max(0.2, value));
}

// "1.0" when absent; a text that is not a number reads as 1.
export function readScaleMultiplier(text: string | null): number {
  const value = Number.parseFloat(text ?? '1.0');
  return clampMultiplier(Number.isFinite(value) ? value : 1);
}

export function isFirstRun(read: (key: string) => string | null): boolean {
  return [SCALE_MULTIPLIER_KEY, INITIAL_ADAPTATION_KEY, 'orvelane_widgets_layout', 'orvelane_sticky_note_default_visible_v1'].every(
    (key) => read(key) === null,
  );
}

export function monitorFactor(physicalWidth: number): number {
  if (physicalWidth >= 3840) return 1.3;
  if (physicalWidth >= 2560) return 1.15;
  return 1;
}

export function firstRunMultiplier(monitor: { width: number; height: number; scaleFactor?: number | null }): number {
  const f = monitor.scaleFactor && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const w = monitor.width / f;
  const h = monitor.height / f;
  const fit = Math.min((w * 0.92) / BASE_WINDOW.width, (h * 0.92) / BASE_WINDOW.height);
  return Math.max(0.2, Math.min(monitorFactor(monitor.width), fit, 1.5));
}

export function windowSizeFor(multiplier: number): { width: number; height: number } {
  return { width: Math.round(BASE_WINDOW.width * multiplier), height: Math.round(BASE_WINDOW.height * multiplier) };
}

// ---- the show and hide handshake (classes on the body) ----
const READY = 'hotkey-interface-expand-ready';
const EXPAND = 'hotkey-interface-expand';
const COLLAPSE = 'hotkey-interface-collapse';
const MAIN_ANIMATIONS = ['main-interface-expand-up', 'main-interface-collapse-down'];

export interface HandshakePorts {
  finishShowPreparation(generation: number): Promise<unknown>;
  finishHide(generation: number): Promise<unknown>;
  minimize(): Promise<unknown>;
}

export function createShowHandshake(ports: HandshakePorts, body: HTMLElement = document.body) {
  let counter = 0;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let stopCollapseWait: (() => void) | null = null;
  const mainAnimations = () =>
    (typeof body.getAnimations === 'function' ? body.getAnimations({ subtree: false }) : []).filter(
      (a) => typeof CSSAnimation !== 'undefined' && a instanceof CSSAnimation && MAIN_ANIMATIONS.includes(a.animationName),
    );
  const reset = () => {
    stopCollapseWait?.();
    stopCollapseWait = null;
    for (const a of mainAnimations()) a.cancel();
    body.classList.remove(READY, EXPAND, COLLAPSE);
    for (const t of timers) clearTimeout(t);
    timers = [];
  };
  return {
    get generation() {
      return counter;
    },
    prepare(generation: number) {
      counter += 1;
      reset();
      body.classList.add(READY);
      void body.offsetHeight; // the hidden state takes effect before the window shows
      ports.finishShowPreparation(generation).catch((error: unknown) => {
        console.warn('[main-window] 显示动画准备失败:', error);
        body.classList.remove(READY);
      });
    },
    show() {
      counter += 1;
      const collapse = mainAnimations().find((a) => (a as CSSAnimation).animationName === 'main-interface-collapse-down');
      if (collapse && body.classList.contains(COLLAPSE)) {
        stopCollapseWait?.();
        stopCollapseWait = null;
        collapse.reverse();
        collapse.onfinish = () => body.classList.remove(COLLAPSE);
        return;
      }
      stopCollapseWait?.();
      stopCollapseWait = null;
      for (const a of mainAnimations()) a.cancel();
      body.classList.remove(COLLAPSE, EXPAND);
      for (const t of timers) clearTimeout(t);
      timers = [];
      if (!body.classList.contains(READY)) void body.offsetHeight;
      body.classList.add(EXPAND);
      body.classList.remove(READY);
      timers.push(setTimeout(() => body.classList.remove(EXPAND), 310));
    },
    minimizeRequested() {
      ports.minimize().catch(() => {});
    },
    // Hiding through the handshake: collapse, then tell native code (at the latest after 270 ms).
    hideRequested(generation: number) {
      counter = generation;
      reset();
      body.classList.add(COLLAPSE);
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        stopCollapseWait?.();
        stopCollapseWait = null;
        if (counter === generation) ports.finishHide(generation).catch((error: unknown) => console.warn('[main-window] 隐藏失败:', error));
      };
      const onEnd = (e: AnimationEvent) => {
        if (e.target === body && e.animationName === 'main-interface-collapse-down') finish();
      };
      body.addEventListener('animationend', onEnd);
      const timer = setTimeout(finish, 270);
      timers.push(timer);
      stopCollapseWait = () => {
        body.removeEventListener('animationend', onEnd);
        clearTimeout(timer);
      };
    },
    dispose() {
      counter += 1;
      reset();
    },
  };
}

// ---- Escape hides the window while the setting is on ----
// Installed once when the surface's module loads: a capture listener on the window registered before any
// other, so it sees Escape first and keeps it from every later listener.
let escapeHides: (() => void) | null = null;
let escapeInstalled = false;

export function setEscapeHides(hide: (() => void) | null): void {
  escapeHides = hide;
}

export function installEscapeHide(target: Window = window): void {
  if (escapeInstalled) return;
  escapeInstalled = true;
  target.addEventListener(
    'keydown',
    (e) => {
      if (!escapeHides || e.key !== 'Escape' || e.isComposing || e.keyCode === 229 || e.repeat) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      escapeHides();
    },
    { capture: true },
  );
}
