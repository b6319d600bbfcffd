// One item of the bar: its icon (magnified in the floating bar), reflection, running indicator, badge,
// tooltip or label; draggable and a drop target through the drag library.
import { useDraggable, useDroppable } from '@dnd-kit/core';
import { AppWindow, Globe } from 'lucide-react';
import { motion, useTransform } from 'motion/react';
import { useCallback, useLayoutEffect, useRef, type CSSProperties, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import type { DockItem } from '../shared/dockDefaults';
import { DOCK_ITEM_ICONS } from '../shared/dockItemIcons';
import { TOOLS_DROP_ID, type BarEntry } from './dockModel';
import type { DockEdge } from './dockSettings';
import { DockSystemToolIcon } from '../shared/DockSystemToolIcon';
import { useMagnifiedSize, type Magnifier } from './useMagnifier';
import { asText } from '../common/values';


export interface DockItemViewProps {
  entryId: string;
  label: string;
  ariaLabel: string;
  icon: ReactNode;
  magnifier: Magnifier;
  floating: boolean;
  reflections: boolean;
  edge: DockEdge;
  running?: { active: boolean; badge: string | null; attention: boolean } | null;
  bouncing?: number;
  draggable: boolean;
  droppable: boolean;
  dimmed?: boolean;
  onClick: () => void;
  onContextMenu: (e: ReactMouseEvent) => void;
  onPointerEnter?: (el: HTMLElement) => void;
  onPointerLeave?: () => void;
  tooltipShown: boolean;
  kind: string;
}

export function DockItemView(p: DockItemViewProps) {
  const element = useRef<HTMLDivElement | null>(null);
  const size = useMagnifiedSize(p.magnifier, p.entryId);
  const contentScale = useTransform(size, (v) => v / 48);
  const drag = useDraggable({ id: p.entryId, disabled: !p.draggable, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const drop = useDroppable({ id: p.entryId, disabled: !p.droppable });
  const setRef = useCallback(
    (el: HTMLDivElement | null) => {
      element.current = el;
      drag.setNodeRef(el);
      drop.setNodeRef(el);
    },
    [drag.setNodeRef, drop.setNodeRef],
  );
  const style: CSSProperties | Record<string, unknown> = p.floating ? { width: size, height: size } : {};
  // A new scale is drawn at once, not sprung, and in this commit rather than on the animation's next
  // frame: the shell measures the bar right after drawing it.
  const base = p.magnifier.sizes.base;
  const pointer = p.magnifier.pointer;
  useLayoutEffect(() => {
    if (!p.floating || Number.isFinite(pointer.get())) return;
    size.jump(base);
    if (element.current) {
      element.current.style.width = `${base}px`;
      element.current.style.height = `${base}px`;
    }
  }, [p.floating, base, size, pointer]);
  return (
    <motion.div
      ref={setRef}
      className={`dock-item dock-item-${p.kind}${p.dimmed || drag.isDragging ? ' is-dragging' : ''}${p.bouncing ? ' is-bouncing' : ''}`}
      data-dock-entry-id={p.entryId}
      data-running={p.running ? 'true' : undefined}
      data-running-active={p.running?.active ? 'true' : undefined}
      data-notification={p.running && p.running.badge !== null ? 'true' : undefined}
      data-notification-animating={p.running?.attention ? 'true' : undefined}
      aria-label={p.ariaLabel}
      title={p.floating ? undefined : p.label}
      style={style as CSSProperties}
      onClick={(e) => {
        e.stopPropagation();
        p.onClick();
      }}
      onContextMenu={p.onContextMenu}
      onPointerEnter={() => element.current && p.onPointerEnter?.(element.current)}
      onPointerLeave={() => p.onPointerLeave?.()}
      {...drag.listeners}
      {...drag.attributes}
      role="button"
      tabIndex={0}
      aria-roledescription={undefined}
    >
      <motion.div key={p.bouncing ?? 0} className="dock-item-content" style={p.floating ? { scale: contentScale } : undefined}>
        <div className="dock-item-icon">{p.icon}</div>
        {p.reflections && (
          <div className={`dock-item-reflection dock-item-reflection-${p.edge}`} aria-hidden="true">
            {p.icon}
          </div>
        )}
      </motion.div>
      {p.running && <span className="dock-running-indicator" aria-hidden="true" />}
      {p.running && p.running.badge ? <span className="dock-badge">{p.running.badge}</span> : null}
      {p.floating && <span className={`dock-item-tooltip dock-item-tooltip-${p.edge}${p.tooltipShown ? ' is-shown' : ''}`}>{p.label}</span>}
      {!p.floating && <span className="dock-item-label">{p.label}</span>}
    </motion.div>
  );
}

export interface ItemIconProps {
  item: DockItem;
  fallback: string;
}

export function ItemIcon({ item, fallback }: ItemIconProps) {
  if (typeof item.icon === 'string' && item.icon) return <img src={item.icon} alt="" draggable={false} />;
  const Icon = DOCK_ITEM_ICONS[asText(item.iconName)] ?? DOCK_ITEM_ICONS[fallback] ?? Globe;
  return <Icon className="dock-item-glyph" aria-hidden="true" />;
}

const FALLBACK_GLYPH = { webLink: 'Globe', app: 'AppWindow', file: 'FileText' } as const;

// An entry's icon on the bar; a running pinned application shows its window's icon, except the
// settings page, whose pinned icon stays.
export function EntryIcon({ entry }: { entry: BarEntry }) {
  switch (entry.kind) {
    case 'tool':
      return <DockSystemToolIcon toolId={entry.toolId} />;
    case 'running':
      return entry.app.icon ? <img src={entry.app.icon} alt="" draggable={false} /> : <AppWindow className="dock-item-glyph" aria-hidden="true" />;
    case 'app': {
      const pinnedSettings = asText(entry.item.path).trim().toLowerCase() === 'ms-settings:';
      const item = entry.running?.icon && !pinnedSettings ? { ...entry.item, icon: entry.running.icon } : entry.item;
      return <ItemIcon item={item} fallback={FALLBACK_GLYPH.app} />;
    }
    default:
      return <ItemIcon item={entry.item} fallback={FALLBACK_GLYPH[entry.kind]} />;
  }
}

// The icon under the pointer while an entry is dragged.
export function OverlayIcon({ entry }: { entry: BarEntry }) {
  switch (entry.kind) {
    case 'tool':
      return <DockSystemToolIcon toolId={entry.toolId} />;
    case 'running':
      return entry.app.icon ? <img src={entry.app.icon} alt="" /> : <AppWindow aria-hidden="true" />;
    default:
      return <ItemIcon item={entry.item} fallback={FALLBACK_GLYPH[entry.kind]} />;
  }
}

export interface ToolsSectionProps {
  children: ReactNode;
  vertical: boolean;
}

export function ToolsSection(p: ToolsSectionProps) {
  const drop = useDroppable({ id: TOOLS_DROP_ID });
  return (
    <div ref={drop.setNodeRef} className={`dock-section tools${p.vertical ? ' vertical' : ''}`} data-dock-section="tools">
      {p.children}
    </div>
  );
}
