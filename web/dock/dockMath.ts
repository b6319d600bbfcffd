// The dock's geometry as plain functions: magnification sizes and extents, embedded fitting, the shell
// window's size, the reveal boundary and strip, the hide delay, the retry delays and the z-order wanted.
import { DOCK_SHELL, isVerticalEdge, type DockEdge } from './dockSettings';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// ---- magnification ----

export interface MagnifierSizes {
  base: number;
  peak: number;
  reservePeak: number;
  distance: number;
}

export function magnifierSizes(scale: number, iconScale: number, magnification: number): MagnifierSizes {
  const s = Math.max(0.1, scale);
  const t = s * Math.max(0.1, iconScale);
  const base = 52 * t;
  return { base, peak: Math.max(base, Math.max(52, magnification) * t), reservePeak: 130 * t, distance: 170 * s };
}

export const MAGNIFIER_SPRING = { mass: 0.1, stiffness: 400, damping: 18 } as const;

// Size of an item whose centre is `offset` away from the pointer: base at ±distance, peak at 0.
export function magnifiedSize(offset: number, sizes: Pick<MagnifierSizes, 'base' | 'distance'>, peak: number): number {
  const ratio = Math.max(0, 1 - Math.abs(offset) / sizes.distance);
  return sizes.base + (peak - sizes.base) * ratio;
}

// The bar's length and item centres at rest, from a drawing whose items may still be springing back
// from a magnification: every item's excess over the base size comes off the panel's length and off the
// place of each item after it. Places are along the edge, from the panel's start.
export function restingAlong(panelLength: number, items: readonly { start: number; length: number }[], base: number): { resting: number; centres: number[] } {
  let excess = 0;
  const centres = [...items]
    .sort((a, b) => a.start - b.start)
    .map((item) => {
      const centre = item.start - excess + base / 2;
      excess += item.length - base;
      return centre;
    });
  return { resting: panelLength - excess, centres };
}

// The largest growth of the bar at peak size 130 t, over the item centres and the midpoints between them.
export function magnificationReserve(centres: readonly number[], sizes: MagnifierSizes): number {
  const growthAt = (p: number) =>
    centres.reduce((sum, c) => sum + (sizes.reservePeak - sizes.base) * Math.max(0, 1 - Math.abs(p - c) / sizes.distance), 0);
  const probes = [...centres];
  for (let i = 1; i < centres.length; i++) probes.push((centres[i - 1] + centres[i]) / 2);
  return probes.reduce((best, p) => Math.max(best, growthAt(p)), 0);
}

export interface BarExtent {
  required: number;
  fit: number;
  outer: number;
}

export function barExtent(resting: number, reserve: number, maximum: number = Infinity): BarExtent {
  const required = Math.ceil(resting + reserve);
  if (!Number.isFinite(maximum)) return { required, fit: 1, outer: required };
  const room = Math.max(0, maximum - resting);
  const fit = reserve <= 0 ? 1 : Math.min(1, room / reserve);
  return { required, fit, outer: Math.ceil(resting + Math.min(reserve, room)) };
}

// A value that changes only when it moves by at least `step` (a step of exactly `step` despite rounding).
export function stepped(previous: number, next: number, step: number): number {
  return Math.abs(next - previous) >= step - 1e-12 ? next : previous;
}

export const FIT_STEP = 0.005;

// ---- embedded fitting ----

export const EMBEDDED_FIT = { minParentPx: 320, retryMs: 100, retries: 20, step: 0.0005 } as const;

export function embeddedScale(parentWidth: number, maxWidth: number, naturalWidth: number): number {
  if (naturalWidth <= 0) return 1;
  return Math.min(1, Math.min(parentWidth, maxWidth) / naturalWidth);
}

// ---- the shell window ----

export interface UsableArea {
  width: number;
  height: number;
  maxExtent: number;
}

export function usableArea(edge: DockEdge, monitorCssWidth: number, monitorCssHeight: number): UsableArea {
  const width = Math.max(DOCK_SHELL.minSidePx, Math.floor(monitorCssWidth - DOCK_SHELL.windowMonitorInsetPx));
  const height = Math.max(DOCK_SHELL.minSidePx, Math.floor(monitorCssHeight - DOCK_SHELL.windowMonitorInsetPx));
  const along = isVerticalEdge(edge) ? height : width;
  return { width, height, maxExtent: Math.max(1, along - DOCK_SHELL.barWindowInsetPx) };
}

export function scaleCap(maxExtent: number, measuredLength: number, requiredExtent: number, effectiveScale: number): number {
  const unscaled = Math.max(measuredLength, requiredExtent) / Math.max(0.1, effectiveScale);
  return Math.max(0.1, maxExtent / Math.max(1, unscaled));
}

export function effectiveScale(windowScale: number, cap: number): number {
  return Math.max(0.1, Math.min(windowScale, cap));
}

export function dockWindowSize(edge: DockEdge, bar: { width: number; height: number }, usable: UsableArea): { width: number; height: number } {
  const S = DOCK_SHELL;
  if (isVerticalEdge(edge)) {
    return {
      width: Math.min(usable.width, Math.max(S.minSidePx, Math.ceil(bar.width + S.acrossEdgePadPx + S.verticalExtraWidthPx))),
      height: Math.min(usable.height, Math.max(S.minLengthPx, Math.ceil(bar.height + S.alongEdgePadPx))),
    };
  }
  return {
    width: Math.min(usable.width, Math.max(S.minLengthPx, Math.ceil(bar.width + S.alongEdgePadPx))),
    height: Math.min(usable.height, Math.max(S.minSidePx, Math.ceil(bar.height + S.acrossEdgePadPx))),
  };
}

// The strip's thickness in physical pixels: the panel across the edge (72 when not drawn), at least 1.
export function reservedThickness(edge: DockEdge, panel: { width: number; height: number } | null, scaleFactor: number): number {
  const css = panel ? (isVerticalEdge(edge) ? panel.width : panel.height) : DOCK_SHELL.minSidePx;
  return Math.max(1, Math.ceil(css * scaleFactor));
}

// ---- auto-hide ----

export interface RevealBoundary {
  edge: DockEdge;
  value: number;
}

// Set from the hidden window's outer rectangle (physical screen pixels).
export function revealBoundary(edge: DockEdge, win: Rect): RevealBoundary {
  const d = DOCK_SHELL.leaveBeyondPx;
  switch (edge) {
    case 'top':
      return { edge, value: win.top + win.height + d };
    case 'left':
      return { edge, value: win.left + win.width + d };
    case 'right':
      return { edge, value: win.left - d };
    default:
      return { edge, value: win.top - d };
  }
}

export function insideRevealBoundary(b: RevealBoundary, x: number, y: number): boolean {
  switch (b.edge) {
    case 'top':
      return y <= b.value;
    case 'left':
      return x <= b.value;
    case 'right':
      return x >= b.value;
    default:
      return y >= b.value;
  }
}

// The window side that stays on screen while hidden; x and y are CSS pixels relative to the window.
export function inRevealStrip(edge: DockEdge, x: number, y: number, width: number, height: number): boolean {
  const s = DOCK_SHELL.stripPx;
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  switch (edge) {
    case 'top':
      return y >= height - s;
    case 'left':
      return x >= width - s;
    case 'right':
      return x < s;
    default:
      return y < s;
  }
}

export function grown(r: Rect, margin: number): Rect {
  return { left: r.left - margin, top: r.top - margin, width: r.width + 2 * margin, height: r.height + 2 * margin };
}

export function contains(r: Rect | null, x: number, y: number): boolean {
  return !!r && x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height;
}

export function hideDelay(sinceRevealMs: number): number {
  return Math.max(DOCK_SHELL.hideDelayMinMs, DOCK_SHELL.hideDelayMs - sinceRevealMs);
}

export function retryDelay(attempt: number): number {
  const delays = DOCK_SHELL.retryDelaysMs;
  return delays[Math.min(Math.max(0, attempt), delays.length - 1)];
}

// ---- z-order ----

export type ZState = 'top' | 'covered' | 'normal';

export function wantedZState(hovered: boolean, covered: boolean, alwaysOnTop: boolean): ZState {
  if (hovered) return 'top';
  if (covered) return 'covered';
  return alwaysOnTop ? 'top' : 'normal';
}

// ---- pointer and items ----

export { insertIndexAt } from '../shared/dockOrder';

// An element's rectangle in physical screen pixels, for the native preview's anchor.
export function screenAnchor(inner: { x: number; y: number }, element: Rect, scaleFactor: number): Rect {
  return {
    left: Math.round(inner.x + element.left * scaleFactor),
    top: Math.round(inner.y + element.top * scaleFactor),
    width: Math.max(1, Math.round(element.width * scaleFactor)),
    height: Math.max(1, Math.round(element.height * scaleFactor)),
  };
}
