import { describe, expect, it } from 'vitest';
import { magnificationPosition, magnificationValue, snapValue, tickPositions, valueAtPointer, valueForKey } from './slider';

const scale = { min: 0.7, max: 1.4, step: 0.05 };
const opacity = { min: 0, max: 1, step: 0.01 };
const position = { min: 0, max: 100, step: 1 };

describe('magnification', () => {
  it.each([
    [0, 52],
    [100, 130],
    [75, 110.5],
    [-20, 52],
    [140, 130],
  ])('position %d stands for %d', (p, value) => {
    expect(magnificationValue(p)).toBeCloseTo(value, 10);
  });

  it.each([
    [110.5, 75],
    [52, 0],
    [130, 100],
    [20, 0],
    [500, 100],
    [91, 50],
  ])('value %d sits at position %d', (value, p) => {
    expect(magnificationPosition(value)).toBe(p);
  });
});

describe('snapping and keys', () => {
  it.each([
    [1.0123, scale, 1],
    [1.0251, scale, 1.05],
    [0.1, scale, 0.7],
    [9, scale, 1.4],
    [0.456, opacity, 0.46],
    [0.1 + 0.2, opacity, 0.3],
    [49.6, position, 50],
  ])('%d snaps to %d', (raw, range, value) => {
    expect(snapValue(raw, range)).toBe(value);
  });

  it('the pointer is clamped to the track', () => {
    const track = { left: 100, width: 200 };
    expect(valueAtPointer(50, track, scale)).toBe(0.7);
    expect(valueAtPointer(400, track, scale)).toBe(1.4);
    expect(valueAtPointer(200, track, scale)).toBe(1.05);
  });

  it.each([
    ['ArrowLeft', 1, 0.95],
    ['ArrowDown', 0.7, 0.7],
    ['ArrowRight', 1, 1.05],
    ['ArrowUp', 1.4, 1.4],
    ['Home', 1.2, 0.7],
    ['End', 0.9, 1.4],
    ['a', 1, null],
  ])('%s from %d gives %j', (key, value, next) => {
    expect(valueForKey(key, value, scale)).toBe(next);
  });

  it('five ticks sit at the fixed places; other counts spread evenly', () => {
    expect(tickPositions(5)).toEqual([2.2, 22.8, 49.4, 76.1, 96.7]);
    expect(tickPositions(3)).toEqual([0, 50, 100]);
  });
});
