// The embedded bar's zoom: fitted to its parent's width, measured again on every resize, show and
// visibility change, and retried while the parent is still too narrow to be laid out.
import { useEffect, useState, type RefObject } from 'react';
import { EMBEDDED_FIT, embeddedScale, stepped } from './dockMath';

export interface EmbeddedFitProps {
  embedded: boolean;
  outerRef: RefObject<HTMLDivElement | null>;
  panelRef: RefObject<HTMLDivElement | null>;
  // The number of items, whose change measures again.
  itemCount: number;
}

export function useEmbeddedFit({ embedded, outerRef, panelRef, itemCount }: EmbeddedFitProps): number {
  const [fit, setFit] = useState(1);
  useEffect(() => {
    if (!embedded) return;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const measure = () => {
      const outer = outerRef.current;
      const parent = outer?.parentElement;
      const panel = panelRef.current;
      if (!outer || !parent || !panel) return;
      const parentWidth = parent.clientWidth;
      if (parentWidth < EMBEDDED_FIT.minParentPx) {
        if (tries++ < EMBEDDED_FIT.retries) timer = setTimeout(measure, EMBEDDED_FIT.retryMs);
        return;
      }
      tries = 0;
      const natural = panel.scrollWidth;
      const maxWidth = Number.parseFloat(getComputedStyle(outer).maxWidth) || Infinity;
      setFit((prev) => stepped(prev, embeddedScale(parentWidth, maxWidth, natural), EMBEDDED_FIT.step));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());
    if (outerRef.current?.parentElement) observer?.observe(outerRef.current.parentElement);
    if (panelRef.current) observer?.observe(panelRef.current);
    const onShow = () => measure();
    window.addEventListener('resize', onShow);
    window.addEventListener('pageshow', onShow);
    document.addEventListener('visibilitychange', onShow);
    return () => {
      if (timer) clearTimeout(timer);
      observer?.disconnect();
      window.removeEventListener('resize', onShow);
      window.removeEventListener('pageshow', onShow);
      document.removeEventListener('visibilitychange', onShow);
    };
  }, [embedded, itemCount, outerRef, panelRef]);
  return fit;
}
