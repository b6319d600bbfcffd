// The dock bar: pinned web links, the tool section (applications, system tools and files in one order),
// running applications that are not pinned and the system buttons. "floating" inside the dock window
// (magnification, tooltips, reflections, dragging the whole bar); "embedded" in the main page, scaled
// down to fit its parent.
import { DndContext, DragOverlay } from '@dnd-kit/core';
import { useRef, type CSSProperties, type ReactNode } from 'react';
import type { RunningApp } from '../api';
import { DRAG_ACCESSIBILITY } from '../common/dragTexts';
import { useI18n } from '../common/i18n';
import { DockContextMenu } from './DockContextMenu';
import { DockItemView, EntryIcon, OverlayIcon, ToolsSection } from './DockItemView';
import { magnifierSizes } from './dockMath';
import { barLayout, entryFace, findEntry, runningEntryId, toolEntries as toolEntriesOf, webLinkIds, type BarEntry, type SystemButtons } from './dockModel';
import { dockEdge, isVerticalEdge } from './dockSettings';
import { DockSystemButtons } from './DockSystemButtons';
import { useBarActions } from './useBarActions';
import { useBarLists } from './useBarLists';
import { useDockMenu } from './useDockMenu';
import { useEmbeddedFit } from './useEmbeddedFit';
import { useFloatingDrag } from './useFloatingDrag';
import { useItemDrag } from './useItemDrag';
import { useMagnifier } from './useMagnifier';
import { useMuted } from './useMuted';
import { useRunningApps } from './useRunningApps';
import { useRunningMarks } from './useRunningMarks';
import { useRunningPreview } from './useRunningPreview';
import './BottomDock.css';


export interface BottomDockProps {
  mode?: 'floating' | 'embedded';
  showReflections?: boolean;
  showSystemTray?: boolean;
  showSystemMenu?: boolean;
  showDockSearch?: boolean;
  showSystemNetwork?: boolean;
  showSystemSound?: boolean;
  scale?: number;
  containerScale?: number;
  opacity?: number;
  iconScale?: number;
  magnification?: number;
  position?: string;
  maxExtent?: number;
  onRequiredExtentChange?: (extent: number) => void;
  dragDisabled?: boolean;
  onFloatingDragStart?: () => void;
  onFloatingDragEnd?: (started: boolean) => void;
  onItemDragStateChange?: (dragging: boolean) => void;
  externalAppInsertIndex?: number | null;
}

export function BottomDock(props: BottomDockProps) {
  const { t } = useI18n();
  const floating = (props.mode ?? 'embedded') === 'floating';
  const edge = dockEdge(props.position);
  const vertical = floating && isVerticalEdge(edge);
  const scale = props.scale ?? 1;
  const shown: SystemButtons = {
    menu: props.showSystemMenu !== false,
    search: props.showDockSearch !== false,
    network: props.showSystemNetwork !== false,
    sound: props.showSystemSound !== false,
    tray: props.showSystemTray !== false,
  };
  const externalIndex = props.externalAppInsertIndex ?? null;
  const panelRef = useRef<HTMLDivElement | null>(null);
  const outerRef = useRef<HTMLDivElement | null>(null);
  const itemDragging = useRef(false);

  const bar = useBarLists({ itemDragging });
  const { lists, order } = bar;
  const { running, pathMap, matches, unpinned } = useRunningApps({ apps: lists.apps, loaded: bar.loaded });
  const marks = useRunningMarks(running);
  const preview = useRunningPreview({ edge, runningCount: running.length });
  const muted = useMuted(shown.sound);
  const menu = useDockMenu({ hidePreview: preview.hideNow });
  const pinRunning = (app: RunningApp, index: number) => bar.pinRunning(app, index, pathMap ?? new Map());

  const toolEntries = toolEntriesOf(lists, order, matches);
  const toolIds = toolEntries.map((e) => e.id);
  const webIds = webLinkIds(lists.webLinks);

  const sizes = magnifierSizes(scale, props.iconScale ?? 1, props.magnification ?? 110.5);
  const { magnifier, pointerActive, tooltip, outerLength, movePointer, resetPointer } = useMagnifier({
    floating,
    vertical,
    sizes,
    panelRef,
    maxExtent: props.maxExtent,
    onRequiredExtentChange: props.onRequiredExtentChange,
  });
  const embeddedFit = useEmbeddedFit({ embedded: !floating, outerRef, panelRef, itemCount: lists.webLinks.length + toolEntries.length + unpinned.length });

  const drag = useItemDrag({
    order,
    setOrder: bar.setOrder,
    storeOrder: bar.storeOrder,
    toolIds,
    webIds,
    unpinned,
    panelRef,
    vertical,
    itemDragging,
    onItemDragStateChange: props.onItemDragStateChange,
    onDragBegin: (kind) => {
      if (kind === 'running') preview.hideNow();
      menu.closeMenu();
    },
    moveWebLink: bar.moveWebLink,
    pinRunning,
  });
  const actions = useBarActions({
    hidePreview: preview.hideNow,
    bounce: marks.bounce,
    takeJustDragged: drag.takeJustDragged,
    closeMenu: menu.closeMenu,
    deleteEntry: bar.deleteEntry,
    pinRunning,
    toolCount: toolEntries.length,
  });
  const onPanelPointerDown = useFloatingDrag({
    floating,
    dragDisabled: props.dragDisabled,
    onFloatingDragStart: props.onFloatingDragStart,
    onFloatingDragEnd: props.onFloatingDragEnd,
  });

  const layout = barLayout({
    webLinks: lists.webLinks.length,
    toolEntries: toolEntries.length,
    running: unpinned.length,
    system: shown,
    externalInsert: externalIndex !== null,
    draggingRunning: drag.dragging?.kind === 'running',
  });

  const renderEntry = (id: string, entry: BarEntry) => {
    const face = entryFace(entry, t);
    const app = face.running;
    return (
      <DockItemView
        key={id}
        entryId={id}
        kind={entry.kind}
        label={face.label}
        ariaLabel={face.ariaLabel}
        icon={<EntryIcon entry={entry} />}
        magnifier={magnifier}
        floating={floating}
        reflections={floating && props.showReflections === true}
        edge={edge}
        running={app ? { active: app.active, badge: face.badge, attention: marks.attention.has(app.id) } : null}
        bouncing={marks.bounces.get(id)}
        draggable={entry.kind !== 'running' || entry.app.executablePath.trim() !== ''}
        droppable={entry.kind !== 'running'}
        dimmed={drag.dragging?.id === id}
        tooltipShown={tooltip === id}
        onClick={() => actions.run(entry, id)}
        onContextMenu={(e) => menu.openMenu(e, entry)}
        onPointerEnter={app ? (el) => preview.enter(app, el) : undefined}
        onPointerLeave={app ? () => preview.leave() : undefined}
      />
    );
  };

  const placeholder = <div key="external-app-insert-placeholder" className="external-app-insert-placeholder" aria-hidden="true" />;
  const insertAt = drag.dragging?.kind === 'running' ? drag.runningInsert : externalIndex;
  const toolNodes: ReactNode[] = toolEntries.map(({ id, entry }) => renderEntry(id, entry));
  if (insertAt !== null && insertAt !== undefined) toolNodes.splice(Math.max(0, Math.min(insertAt, toolNodes.length)), 0, placeholder);

  const sections: ReactNode[] = layout.map((part, i) => {
    switch (part) {
      case 'divider':
        return <div key={`divider-${i}`} className="dock-divider" aria-hidden="true" />;
      case 'webLinks':
        return (
          <div key="webLinks" className="dock-section web-links">
            {lists.webLinks.map((item, index) => renderEntry(webIds[index], { kind: 'webLink', item, index }))}
          </div>
        );
      case 'tools':
        return (
          <ToolsSection key="tools" vertical={vertical}>
            {toolNodes}
          </ToolsSection>
        );
      case 'running':
        return (
          <div key="running" className="dock-section running-apps">
            {unpinned.map((app) => renderEntry(runningEntryId(app.identity), { kind: 'running', app }))}
          </div>
        );
      case 'system':
        return <DockSystemButtons key="system" shown={shown} muted={muted} />;
    }
  });

  const overlayEntry = drag.dragging ? findEntry(drag.dragging.id, toolEntries, lists.webLinks, unpinned) : null;
  const alongStyle: CSSProperties = floating && outerLength !== null ? (vertical ? { minHeight: outerLength } : { minWidth: outerLength }) : {};
  const outerClasses = ['bottom-dock-bar', floating ? 'bottom-dock-bar-floating' : 'bottom-dock-bar-embedded', `bottom-dock-${edge}`, vertical ? 'is-vertical' : ''].filter(Boolean).join(' ');
  const panelStyle: CSSProperties & Record<string, unknown> = {
    '--dock-opacity': props.opacity ?? 0,
    '--dock-container-scale': props.containerScale ?? scale,
  };
  // The whole floating bar follows the scale (padding, gaps, system buttons), so a bar fitted to a short
  // edge shrinks evenly; the peak is what the outer box keeps room for across the edge.
  const outerStyle: CSSProperties & Record<string, unknown> = {
    ...alongStyle,
    ...(floating ? { '--dock-scale': Math.max(0.1, scale), '--dock-item-peak': `${magnifier.peak}px` } : { zoom: embeddedFit }),
    '--dock-item-base': `${sizes.base}px`,
  };

  return (
    <div ref={outerRef} className={outerClasses} style={outerStyle as CSSProperties} data-embedded-scale={floating ? undefined : embeddedFit}>
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={drag.sensors} {...drag.handlers} autoScroll={false}>
        <div
          ref={panelRef}
          className={`dock-panel${pointerActive ? ' is-pointer-active' : ''}`}
          data-pointer-active={pointerActive ? 'true' : undefined}
          style={panelStyle as CSSProperties}
          onContextMenu={(e) => menu.openMenu(e, 'bar')}
          onPointerDown={onPanelPointerDown}
          onPointerMove={(e) => floating && movePointer(e.clientX, e.clientY)}
          onPointerLeave={(e) => {
            if (!e.relatedTarget && floating) resetPointer();
          }}
        >
          {sections}
        </div>
        <DragOverlay dropAnimation={null}>
          {overlayEntry ? (
            <div className="dock-drag-overlay-item">
              <OverlayIcon entry={overlayEntry} />
            </div>
          ) : null}
        </DragOverlay>
      </DndContext>
      {menu.menu && <DockContextMenu menu={menu.menu} menuRef={menu.menuRef} onChoose={actions.choose} />}
    </div>
  );
}
