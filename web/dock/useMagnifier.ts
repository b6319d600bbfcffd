// The floating bar's magnification: the pointer along the edge, the item sizes that follow it, the
// tooltip of the item under it, and the room the bar needs across the edge for the peak, measured with
// the items at rest.
import { useMotionValue, useSpring, useTransform, type MotionValue } from 'motion/react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { barExtent, FIT_STEP, magnificationReserve, magnifiedSize, MAGNIFIER_SPRING, restingAlong, stepped, type MagnifierSizes } from './dockMath';
import { POINTER_EVENT, type PointerDetail } from './dockPorts';

export interface Magnifier {
  pointer: MotionValue<number>;
  sizes: MagnifierSizes;
  peak: number;
  enabled: boolean;
  // Item centres along the edge with the bar at rest, measured in one pass when the pointer arrives, so
  // no item forces a layout of its own on every pointer step.
  restCentres: ReadonlyMap<string, number>;
}

export function useMagnifiedSize(m: Magnifier, entryId: string): MotionValue<number> {
  const target = useTransform(m.pointer, (p) => {
    const centre = m.restCentres.get(entryId);
    if (!m.enabled || !Number.isFinite(p) || centre === undefined) return m.sizes.base;
    return magnifiedSize(p - centre, m.sizes, m.peak);
  });
  return useSpring(target, MAGNIFIER_SPRING);
}

export interface MagnifierProps {
  floating: boolean;
  vertical: boolean;
  sizes: MagnifierSizes;
  panelRef: RefObject<HTMLDivElement | null>;
  maxExtent: number | undefined;
  onRequiredExtentChange?: (extent: number) => void;
}

export interface MagnifierState {
  magnifier: Magnifier;
  pointerActive: boolean;
  tooltip: string | null;
  // The bar's length along the edge that keeps room for the peak, once measured.
  outerLength: number | null;
  movePointer: (x: number, y: number) => void;
  resetPointer: () => void;
}

const ENTRY_SELECTOR = '[data-dock-entry-id]';

export function useMagnifier({ floating, vertical, sizes, panelRef, maxExtent, onRequiredExtentChange }: MagnifierProps): MagnifierState {
  const pointer = useMotionValue(Number.POSITIVE_INFINITY);
  const [pointerActive, setPointerActive] = useState(false);
  const [tooltip, setTooltip] = useState<string | null>(null);
  const [fit, setFit] = useState(1);
  const [outerLength, setOuterLength] = useState<number | null>(null);
  const restCentres = useRef(new Map<string, number>());
  const magnifier: Magnifier = {
    pointer,
    sizes,
    peak: sizes.base + (sizes.peak - sizes.base) * fit,
    enabled: floating,
    restCentres: restCentres.current,
  };
  const pointerActiveRef = useRef(false);
  const resetPointer = useCallback(() => {
    pointerActiveRef.current = false;
    pointer.set(Number.POSITIVE_INFINITY);
    setPointerActive(false);
    setTooltip(null);
  }, [pointer]);
  const movePointer = useCallback(
    (x: number, y: number) => {
      if (!pointerActiveRef.current) {
        pointerActiveRef.current = true;
        restCentres.current.clear();
        for (const el of panelRef.current?.querySelectorAll<HTMLElement>(ENTRY_SELECTOR) ?? []) {
          const r = el.getBoundingClientRect();
          restCentres.current.set(el.dataset.dockEntryId ?? '', vertical ? r.top + r.height / 2 : r.left + r.width / 2);
        }
      }
      const axis = vertical ? y : x;
      pointer.set(axis);
      setPointerActive(true);
      // The tooltip of the item within half a base size of the pointer.
      let hit: string | null = null;
      for (const [id, centre] of restCentres.current) if (Math.abs(axis - centre) <= sizes.base / 2) hit = id;
      setTooltip((prev) => (prev === hit ? prev : hit));
    },
    [pointer, vertical, sizes.base, panelRef],
  );

  useEffect(() => {
    if (!floating) return;
    const onPointer = (e: Event) => {
      const d = (e as CustomEvent<PointerDetail>).detail;
      if (d && d.interactive) movePointer(d.x, d.y);
      else resetPointer();
    };
    const onBlur = () => resetPointer();
    const onVisibility = () => document.visibilityState === 'hidden' && resetPointer();
    window.addEventListener(POINTER_EVENT, onPointer);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener(POINTER_EVENT, onPointer);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [floating, movePointer, resetPointer]);

  // The required extent and the fit factor, after every drawing at rest.
  useLayoutEffect(() => {
    if (!floating || pointerActive || !panelRef.current) return;
    // Right after the pointer left, the items are still shrinking: measured as drawn they would size
    // the window for a bar longer than the one at rest.
    const panel = panelRef.current.getBoundingClientRect();
    const start = vertical ? panel.top : panel.left;
    const items = [...panelRef.current.querySelectorAll<HTMLElement>(ENTRY_SELECTOR)].map((el) => {
      const r = el.getBoundingClientRect();
      return vertical ? { start: r.top - start, length: r.height } : { start: r.left - start, length: r.width };
    });
    const { resting, centres } = restingAlong(vertical ? panel.height : panel.width, items, sizes.base);
    const reserve = magnificationReserve(centres, sizes);
    const extent = barExtent(resting, reserve, maxExtent ?? Infinity);
    onRequiredExtentChange?.(extent.required);
    setFit((prev) => stepped(prev, extent.fit, FIT_STEP));
    setOuterLength(extent.outer);
  });

  return { magnifier, pointerActive, tooltip, outerLength, movePointer, resetPointer };
}
