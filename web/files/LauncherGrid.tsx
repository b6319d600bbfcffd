// The launcher's grid of cells, placed in rows with folders taking 2 × 2; only the rows in view (and
// a margin) are drawn, however many applications there are.
import { useMemo, type MouseEvent as ReactMouseEvent } from 'react';
import { cellBox, cellInView, gridMetrics, placeItems, type GridMode, type GridSize } from './launcherGrid';
import type { LauncherIcons } from './launcherIcons';
import type { LayoutItem } from './launcherLayout';
import { LauncherItem, type ItemEvents } from './LauncherItem';
import { VIEW_MARGIN_PX } from './FileColumn';

export interface LauncherGridProps {
  mode: GridMode;
  items: readonly LayoutItem[];
  size: GridSize;
  f: number;
  scrollView: { top: number; height: number };
  // Each drawing reports the grid's width.
  onMeasure: (el: HTMLDivElement) => void;
  onContextMenu: (e: ReactMouseEvent) => void;
  label: (item: LayoutItem) => string;
  // Names of the selected applications, in multi-selection mode only.
  selected: ReadonlySet<string> | null;
  bouncing: string | null;
  dropTarget: string | null;
  dragging: string | null;
  icons: LauncherIcons;
  events: ItemEvents;
}

export function LauncherGrid(props: LauncherGridProps) {
  const { items, size, f } = props;
  const metrics = gridMetrics(props.mode, f);
  // The cells' places change with the items and the columns, not with each drawing of the grid.
  const { cells, rowsUsed } = useMemo(() => placeItems(items.map((i) => i.type), size.columns), [items, size.columns]);
  const rows = Math.max(size.rows, rowsUsed);
  const rowHeight = metrics.cellH + metrics.gapY;
  return (
    <div
      ref={(el) => {
        if (el) props.onMeasure(el);
      }}
      className={`launcher-grid launcher-grid-${props.mode}`}
      style={{ height: rows * rowHeight, minHeight: Math.min(rows, size.rows) * rowHeight }}
      onContextMenu={props.onContextMenu}
    >
      {items.map((item, i) => {
        const cell = cells[i];
        if (!cellInView(cell, metrics, props.scrollView, VIEW_MARGIN_PX)) return null;
        return (
          <LauncherItem
            key={item.id}
            item={item}
            style={cellBox(cell, metrics)}
            f={f}
            label={props.label}
            selected={!!props.selected && item.type === 'app' && props.selected.has(item.name)}
            bouncing={props.bouncing === item.id}
            target={props.dropTarget === item.id}
            dragging={props.dragging === item.id}
            icons={props.icons}
            events={props.events}
          />
        );
      })}
    </div>
  );
}
