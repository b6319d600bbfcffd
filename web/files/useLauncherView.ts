// What the launcher measures of its grids (their widths and scroll windows) and the tooltip over a
// hovered cell.
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { tooltipAt, type GridMode } from './launcherGrid';
import type { LayoutItem } from './launcherLayout';

export function useGridMeasures() {
  const [measured, setMeasured] = useState<Record<GridMode, number | null>>({ embedded: null, full: null });
  const measure = (which: GridMode, el: HTMLElement) => {
    const width = el.clientWidth;
    if (width > 0 && Math.abs((measured[which] ?? 0) - width) > 1) setMeasured((m) => ({ ...m, [which]: width }));
  };
  useEffect(() => {
    const onResize = () => setMeasured({ embedded: null, full: null });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const [scrollWindow, setScrollWindow] = useState<Record<GridMode, { top: number; height: number }>>({ embedded: { top: 0, height: 600 }, full: { top: 0, height: 1000 } });
  // A drawing that finds the scroll box another height takes it; a scroll takes the new top.
  const measureScroll = (which: GridMode, el: HTMLElement) => {
    if (el.clientHeight > 0 && el.clientHeight !== scrollWindow[which].height) setScrollWindow((w) => ({ ...w, [which]: { top: el.scrollTop, height: el.clientHeight } }));
  };
  const scrolled = (which: GridMode, el: HTMLElement) => setScrollWindow((w) => ({ ...w, [which]: { top: el.scrollTop, height: el.clientHeight || w[which].height } }));
  return { measured, measure, scrollWindow, measureScroll, scrolled };
}

export function useLauncherTooltip(label: (item: LayoutItem) => string, pageScale: number) {
  const [tooltip, setTooltip] = useState<{ text: string; x: number; y: number; below: boolean } | null>(null);
  const show = (item: LayoutItem, e: ReactMouseEvent) => {
    const el = (e.currentTarget as HTMLElement).querySelector('.launcher-icon, .launcher-folder-icon') ?? e.currentTarget;
    setTooltip({ text: label(item), ...tooltipAt(el.getBoundingClientRect(), pageScale) });
  };
  return { tooltip, show, hide: () => setTooltip(null) };
}
