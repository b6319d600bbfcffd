import { describe, expect, it } from 'vitest';
import {
  barExtent,
  dockWindowSize,
  embeddedScale,
  hideDelay,
  inRevealStrip,
  insertIndexAt,
  insideRevealBoundary,
  magnificationReserve,
  magnifiedSize,
  magnifierSizes,
  restingAlong,
  reservedThickness,
  retryDelay,
  revealBoundary,
  scaleCap,
  stepped,
  usableArea,
  wantedZState,
} from './dockMath';

describe('magnification', () => {
  it.each([
    // scale, icon scale, magnification → base 52 t, peak, reserve 130 t, influence 170 s
    [1, 1, 110.5, { base: 52, peak: 110.5, reservePeak: 130, distance: 170 }],
    [0.5, 2, 80, { base: 52, peak: 80, reservePeak: 130, distance: 85 }],
    [1, 1, 40, { base: 52, peak: 52, reservePeak: 130, distance: 170 }],
    [0.01, 0.01, 110.5, { base: 0.52, peak: 1.105, reservePeak: 1.3, distance: 17 }],
  ])('sizes at scale %s, icon scale %s, magnification %s', (scale, icon, mag, expected) => {
    const sizes = magnifierSizes(scale, icon, mag);
    for (const [key, value] of Object.entries(expected)) expect(sizes[key as keyof typeof sizes]).toBeCloseTo(value, 9);
  });

  it('an item grows linearly to the peak at the pointer', () => {
    const sizes = magnifierSizes(1, 1, 110.5);
    expect([-170, -85, 0, 85, 170, 400].map((d) => magnifiedSize(d, sizes, sizes.peak))).toEqual([52, 81.25, 110.5, 81.25, 52, 52]);
  });

  it('reserve, required extent and fit factor', () => {
    const sizes = magnifierSizes(1, 1, 110.5);
    // One item: the pointer on its centre grows it by 130 − 52.
    expect(magnificationReserve([26], sizes)).toBeCloseTo(78, 9);
    // Two items 60 apart: the midpoint between them gives 2 × 78 × (1 − 30/170).
    expect(magnificationReserve([26, 86], sizes)).toBeCloseTo(2 * 78 * (1 - 30 / 170), 9);
    expect(magnificationReserve([], sizes)).toBe(0);

    expect(barExtent(500, 128.4)).toEqual({ required: 629, fit: 1, outer: 629 });
    expect(barExtent(500, 128.4, 700)).toEqual({ required: 629, fit: 1, outer: 629 });
    const tight = barExtent(500, 100, 550);
    expect(tight).toEqual({ required: 600, fit: 0.5, outer: 550 });
    expect(barExtent(600, 100, 550)).toEqual({ required: 700, fit: 0, outer: 600 });
  });

  // Three items of base 52 with gaps of 6 after a panel padding of 12, at rest and springing back.
  it.each([
    ['at rest', [52, 52, 52]],
    ['shrinking from the first', [110.5, 81.25, 60]],
    ['shrinking from the last', [52.5, 70, 99.9]],
  ])('the bar at rest from a drawing %s', (_, widths) => {
    const items = widths.map((length, i) => ({ start: 12 + widths.slice(0, i).reduce((a, w) => a + w + 6, 0), length }));
    const panel = 12 + widths.reduce((a, w) => a + w, 0) + 2 * 6 + 12;
    const { resting, centres } = restingAlong(panel, [...items].reverse(), 52);
    expect(resting).toBeCloseTo(192, 9);
    expect(centres.map((c) => Math.round(c * 1e6) / 1e6)).toEqual([38, 96, 154]);
  });

  it.each([
    [1, 1.004, 0.005, 1],
    [1, 1.005, 0.005, 1.005],
    [0.5, 0.4996, 0.0005, 0.5],
    [0.5, 0.499, 0.0005, 0.499],
  ])('stepped(%s → %s by %s) = %s', (prev, next, step, expected) => {
    expect(stepped(prev, next, step)).toBe(expected);
  });

  it('embedded scale fits the parent and the bar\'s maximum width, never above 1', () => {
    expect(embeddedScale(1200, 900, 600)).toBe(1);
    expect(embeddedScale(400, 900, 800)).toBe(0.5);
    expect(embeddedScale(1200, 600, 800)).toBe(0.75);
    expect(embeddedScale(400, 900, 0)).toBe(1);
  });

  it('the insert index counts the tool centres before the pointer', () => {
    expect([insertIndexAt([10, 50, 90, 130], 70), insertIndexAt([10, 50], 0), insertIndexAt([10, 50], 999)]).toEqual([2, 0, 2]);
  });
});

describe('the shell window', () => {
  it.each([
    ['bottom, room to spare', 'bottom', 1920, 1040, { width: 600, height: 90 }, { width: 624, height: 122 }, 1888],
    ['bottom, tiny bar keeps the smallest sides', 'bottom', 1920, 1040, { width: 100, height: 20 }, { width: 220, height: 72 }, 1888],
    ['bottom, a bar longer than the monitor', 'bottom', 800, 600, { width: 2000, height: 90 }, { width: 792, height: 122 }, 768],
    ['left, vertical window', 'left', 1920, 1040, { width: 90, height: 600 }, { width: 292, height: 624 }, 1008],
    ['right, taller than the monitor', 'right', 1280, 700, { width: 90, height: 900 }, { width: 292, height: 692 }, 668],
    ['a monitor smaller than the smallest window', 'bottom', 50, 50, { width: 10, height: 10 }, { width: 72, height: 72 }, 48],
  ] as const)('%s', (_, edge, w, h, bar, size, maxExtent) => {
    const usable = usableArea(edge, w, h);
    expect(usable.maxExtent).toBe(maxExtent);
    expect(dockWindowSize(edge, bar, usable)).toEqual(size);
  });

  it('the scale cap shrinks a bar longer than the room and stays at least 0.1', () => {
    expect(scaleCap(768, 1000, 1200, 1)).toBeCloseTo(0.64, 9);
    expect(scaleCap(768, 500, 0, 0.5)).toBeCloseTo(0.768, 9);
    expect(scaleCap(10, 100000, 0, 1)).toBe(0.1);
  });

  it('strip thickness across the edge, in physical pixels', () => {
    expect(reservedThickness('bottom', { width: 600, height: 90.2 }, 1.5)).toBe(136);
    expect(reservedThickness('left', { width: 90, height: 600 }, 1)).toBe(90);
    expect(reservedThickness('top', null, 1.25)).toBe(90);
    expect(reservedThickness('top', { width: 0, height: 0 }, 1)).toBe(1);
  });
});

describe('auto-hide', () => {
  // A hidden 600 × 120 window: 2 px left on screen on each edge of a 1920 × 1080 monitor.
  it.each([
    ['bottom', { left: 660, top: 1078, width: 600, height: 120 }, [900, 1066], [900, 1065]],
    ['top', { left: 660, top: -118, width: 600, height: 120 }, [900, 14], [900, 15]],
    ['left', { left: -118, top: 480, width: 120, height: 600 }, [14, 700], [15, 700]],
    ['right', { left: 1918, top: 480, width: 120, height: 600 }, [1906, 700], [1905, 700]],
  ] as const)('%s: the reveal boundary lies 12 px beyond the inner side', (edge, win, inside, outside) => {
    const b = revealBoundary(edge, win);
    expect(insideRevealBoundary(b, inside[0], inside[1])).toBe(true);
    expect(insideRevealBoundary(b, outside[0], outside[1])).toBe(false);
  });

  it.each([
    ['bottom', [10, 0], [10, 7], [10, 8]],
    ['top', [10, 119], [10, 112], [10, 111]],
    ['left', [119, 10], [112, 10], [111, 10]],
    ['right', [0, 10], [7, 10], [8, 10]],
  ] as const)('%s: the strip is the 8 px that stay on screen', (edge, a, b, outside) => {
    const [w, h] = edge === 'left' || edge === 'right' ? [120, 600] : [600, 120];
    expect(inRevealStrip(edge, a[0], a[1], w, h)).toBe(true);
    expect(inRevealStrip(edge, b[0], b[1], w, h)).toBe(true);
    expect(inRevealStrip(edge, outside[0], outside[1], w, h)).toBe(false);
    expect(inRevealStrip(edge, -1, a[1], w, h)).toBe(false);
  });

  it.each([
    [0, 900],
    [100, 800],
    [250, 650],
    [5000, 650],
  ])('hide delay %s ms after the reveal is %s ms', (since, delay) => {
    expect(hideDelay(since)).toBe(delay);
  });

  it('retry delays grow, then repeat 30 s', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 20].map(retryDelay)).toEqual([500, 1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000]);
  });

  it.each([
    [true, true, false, 'top'],
    [false, true, true, 'covered'],
    [false, false, true, 'top'],
    [false, false, false, 'normal'],
  ] as const)('z-order wanted: hovered %s, covered %s, always on top %s → %s', (hovered, covered, onTop, state) => {
    expect(wantedZState(hovered, covered, onTop)).toBe(state);
  });
});
