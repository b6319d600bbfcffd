// The dialog's slider control as arithmetic: snapping, keys, ticks, and the magnification position.

export interface SliderRange {
  min: number;
  max: number;
  step: number;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function stepDecimals(step: number): number {
  const text = String(step);
  const exponent = /e-(\d+)$/.exec(text);
  if (exponent) return Number(exponent[1]);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

// Nearest minimum + whole number of steps, rounded to the step's decimals, within the range.
export function snapValue(raw: number, { min, max, step }: SliderRange): number {
  const steps = Math.round((raw - min) / step);
  return clamp(Number((min + steps * step).toFixed(stepDecimals(step))), min, max);
}

export function fractionOf(value: number, { min, max }: SliderRange): number {
  return max === min ? 0 : clamp((value - min) / (max - min), 0, 1);
}

// The pointer's place on the track, clamped to it, as a snapped value.
export function valueAtPointer(clientX: number, track: { left: number; width: number }, range: SliderRange): number {
  const fraction = track.width > 0 ? clamp((clientX - track.left) / track.width, 0, 1) : 0;
  return snapValue(range.min + fraction * (range.max - range.min), range);
}

// The value a key gives, or null for keys the control ignores.
export function valueForKey(key: string, value: number, range: SliderRange): number | null {
  switch (key) {
    case 'ArrowLeft':
    case 'ArrowDown':
      return Math.max(range.min, snapValue(value - range.step, range));
    case 'ArrowRight':
    case 'ArrowUp':
      return Math.min(range.max, snapValue(value + range.step, range));
    case 'Home':
      return range.min;
    case 'End':
      return range.max;
    default:
      return null;
  }
}

const FIVE_TICKS = [2.2, 22.8, 49.4, 76.1, 96.7];

// Tick places in percent of the track.
export function tickPositions(count: number): number[] {
  if (count === 5) return [...FIVE_TICKS];
  if (count <= 0) return [];
  if (count === 1) return [0];
  return Array.from({ length: count }, (_, i) => (i * 100) / (count - 1));
}

// Magnification: a slider position 0..100 stands for 52..130.
export const MAGNIFICATION_MIN = 52;
export const MAGNIFICATION_MAX = 130;
const MAGNIFICATION_SPAN = MAGNIFICATION_MAX - MAGNIFICATION_MIN;

export const magnificationPosition = (value: number): number =>
  Math.round(((clamp(value, MAGNIFICATION_MIN, MAGNIFICATION_MAX) - MAGNIFICATION_MIN) / MAGNIFICATION_SPAN) * 100);

export const magnificationValue = (position: number): number =>
  MAGNIFICATION_MIN + (clamp(position, 0, 100) / 100) * MAGNIFICATION_SPAN;

export const percentText = (value: number): string => `${Math.round(value * 100)}%`;
