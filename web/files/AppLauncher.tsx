// The launcher panel: the installed applications as a grid of icons and folders, arranged by dragging,
// sorted into categories, sent to the dock, renamed, hidden and started. Embedded in the surface, and
// full screen on request.
import { useCallback, useEffect, useMemo, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { DndContext } from '@dnd-kit/core';
import { DRAG_ACCESSIBILITY } from '../common/dragTexts';
import { shellFolderName, useI18n } from '../common/i18n';
import type { AppLauncherProps } from './surfaceProps';
import { ALL_CATEGORY, DEFAULT_LAUNCHER_CATEGORIES } from './launcherCategories';
import { embeddedGrid, fullscreenGrid, type GridMode } from './launcherGrid';
import { categoryView, flattenApps, isTextKey, type LayoutItem } from './launcherLayout';
import { LauncherBatchBar } from './LauncherBatchBar';
import { LauncherFolderCard } from './LauncherFolderCard';
import { LauncherGrid } from './LauncherGrid';
import { useItemEvents } from './LauncherItem';
import { LauncherToolbar } from './LauncherToolbar';
import { ContextMenu, PageDialog, useFullscreen, usePageChrome } from './pageUi';
import { useLauncherActions } from './useLauncherActions';
import { useLauncherDock } from './useLauncherDock';
import { useLauncherDrag } from './useLauncherDrag';
import { useLauncherLayout } from './useLauncherLayout';
import { useLauncherMenus } from './useLauncherMenus';
import { useLauncherOpening } from './useLauncherOpening';
import { useLauncherSelection } from './useLauncherSelection';
import { useLauncherSettings } from './useLauncherSettings';
import { useGridMeasures, useLauncherTooltip } from './useLauncherView';
import './files.css';

export function AppLauncher(props: AppLauncherProps) {
  const { apps, loading, appError, settings, openPath, onRefreshApps } = props;
  const { t } = useI18n();
  const { toast, showToast, dialog, setDialog, closeDialog, showMessage: fail, menu, setMenu, closeMenu } = usePageChrome();

  // ---- settings of the page ----
  const stored = useLauncherSettings(settings);
  const { categories, assignments, removedSet, shownCategory, f } = stored;

  // ---- layout ----
  const { layout, layoutRef, save, commitLayout, icons, iconOf } = useLauncherLayout(apps, settings, appError, props.setSettings, fail);

  // ---- multi-selection ----
  const selection = useLauncherSelection(setDialog);
  const { multi, selected } = selection;
  const chooseCategory = (name: string) => {
    if (name === shownCategory) return;
    if (!multi) return stored.setCategory(name);
    selection.askKeep((keep) => {
      if (!keep) selection.setSelected(new Set());
      stored.setCategory(name);
    });
  };

  const label = useCallback(
    (item: LayoutItem) => (item.type === 'app' && shellFolderName(t, item.name, item.path)) || (isTextKey(item.name) ? t(item.name) : item.name),
    [t],
  );
  const categoryLabel = (name: string) => (DEFAULT_LAUNCHER_CATEGORIES.includes(name) ? t(name) : name);

  const view = useMemo(() => (layout ? categoryView(layout, shownCategory, assignments, removedSet) : []), [layout, shownCategory, assignments, removedSet]);
  const viewApps = useMemo(() => flattenApps(view), [view]);

  // ---- opening and folders ----
  const opening = useLauncherOpening(layoutRef, commitLayout, openPath, fail);
  const { bouncing, openFolder, closeFolder } = opening;
  const onItemClick = (item: LayoutItem, e: ReactMouseEvent) => {
    if (item.type === 'folder') return opening.showFolder(item);
    if (multi || e.ctrlKey || e.metaKey || e.shiftKey) return selection.toggle(item.name);
    opening.open(item);
  };

  // ---- dock ----
  const dock = useLauncherDock(layoutRef, commitLayout, iconOf, props.onRefreshDock);

  // ---- dragging and tooltips ----
  const tip = useLauncherTooltip(label, props.scale);
  const dragging = useLauncherDrag({
    layoutRef,
    commitLayout,
    iconOf,
    allCategory: shownCategory === ALL_CATEGORY,
    reach: f * props.scale,
    onEmbeddedDockInsertIndexChange: props.onEmbeddedDockInsertIndexChange,
    sendToDock: dock.sendToDock,
    closeFolderCard: () => opening.setOpenFolder(null),
    hideTooltip: tip.hide,
  });
  const { drag } = dragging;
  const onHover = (item: LayoutItem, e: ReactMouseEvent | null) => (!e || dragging.dragRef.current ? tip.hide() : tip.show(item, e));

  // ---- actions and menus ----
  const actions = useLauncherActions({
    t,
    apps,
    stored,
    layoutRef,
    save,
    commitLayout,
    iconOf,
    label,
    onAppRenamed: props.onAppRenamed,
    renameDockEntries: dock.renameDockEntries,
    showToast,
    setDialog,
    fail,
  });
  const selectedNames = [...selected];
  const { openMenu, itemMenu, areaMenu, categoryMenu, batchMove } = useLauncherMenus({
    t,
    stored,
    layout,
    layoutRef,
    commitLayout,
    actions,
    open: opening.open,
    sendToDock: dock.sendToDock,
    takeOffDock: dock.takeOffDock,
    categoryLabel,
    selectedNames,
    endMulti: selection.endMulti,
    onRefreshApps,
    hideTooltip: tip.hide,
    setMenu,
    setDialog,
    showToast,
    fail,
  });
  const allSelected = viewApps.length > 0 && viewApps.every((a) => selected.has(a.name));

  // ---- full screen and measuring ----
  const full = useFullscreen(props.fullscreenRequestToken, props.fullscreenRequested, props.onDockFullscreenClose);
  const measures = useGridMeasures();
  useEffect(() => {
    if (!full.open) return undefined;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && !menu && !openFolder && full.close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full, dialog, menu, openFolder]);
  const desktopMode = typeof settings?.desktopMode === 'string' ? settings.desktopMode : 'office';
  const events = useItemEvents({ click: onItemClick, menu: (item, e) => openMenu(e, itemMenu(item)), hover: onHover });
  useEffect(() => {
    if (!openFolder) return undefined;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && !menu && closeFolder();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openFolder, closeFolder, dialog, menu]);

  const grid = (mode: GridMode) => (
    <LauncherGrid
      mode={mode}
      items={shownCategory === ALL_CATEGORY ? view : viewApps}
      size={mode === 'embedded' ? embeddedGrid(measures.measured.embedded, desktopMode, f) : fullscreenGrid(measures.measured.full, window.innerWidth, window.innerHeight, props.scale, f)}
      f={f}
      scrollView={measures.scrollWindow[mode]}
      onMeasure={(el) => measures.measure(mode, el)}
      onContextMenu={(e) => openMenu(e, areaMenu())}
      label={label}
      selected={multi ? selected : null}
      bouncing={bouncing}
      dropTarget={drag?.target?.id ?? null}
      dragging={drag?.id ?? null}
      icons={icons}
      events={events}
    />
  );

  const openedFolder = layout?.find((item) => item.id === openFolder);
  const folderCard =
    openedFolder?.type === 'folder' ? (
      <LauncherFolderCard
        folder={openedFolder}
        cardRef={dragging.cardRef}
        name={opening.folderName}
        onName={opening.setFolderName}
        onClose={closeFolder}
        removed={removedSet}
        f={f}
        label={label}
        bouncing={bouncing}
        dragging={drag?.id ?? null}
        icons={icons}
        events={events}
      />
    ) : null;

  const body = (mode: GridMode) => {
    let content;
    if (appError) {
      content = (
        <div className="launcher-state">
          <div>{t('fetch.apps.failed')}</div>
          <button type="button" className="launcher-retry" onClick={() => void onRefreshApps().catch(() => {})}>{t('retry')}</button>
        </div>
      );
    } else if (!layout) {
      content = <div className="launcher-state">{!loading && apps.length === 0 && settings ? t('no.apps') : t('loading.apps')}</div>;
    } else if (view.length === 0) {
      content = <div className="launcher-state" onContextMenu={(e) => openMenu(e, areaMenu())}>{t('no.apps')}</div>;
    } else {
      content = grid(mode);
    }
    return (
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={dragging.sensors} onDragStart={dragging.onDragStart} onDragMove={dragging.onDragMove} onDragEnd={dragging.endDrag} onDragCancel={() => dragging.endDrag(null)}>
        <div className={`app-launcher app-launcher-${mode}`} style={{ ['--launcher-scale' as string]: f }} onContextMenu={(e) => openMenu(e, areaMenu())}>
          <LauncherToolbar
            sensors={dragging.sensors}
            categories={categories}
            shownCategory={shownCategory}
            categoryLabel={categoryLabel}
            onChoose={chooseCategory}
            onMenu={(e, name) => openMenu(e, categoryMenu(name))}
            onReorder={(next) => actions.saveCategories({ categories: next, assignments }).catch(() => {})}
            multi={multi}
            onToggleMulti={() => (multi ? selection.leaveMulti() : selection.setMulti(true))}
            onFullscreen={mode === 'embedded' ? full.openHere : undefined}
            itemScale={stored.itemScale}
            onItemScale={stored.chooseItemScale}
          />
          {multi && (
            <LauncherBatchBar
              count={selected.size}
              allSelected={allSelected}
              onToggleAll={() => selection.setSelected(allSelected ? new Set() : new Set(viewApps.map((a) => a.name)))}
              onMove={batchMove}
              onRemove={() => {
                actions.removeApps(selectedNames, true);
                selection.setSelected(new Set());
              }}
              onLeave={selection.leaveMulti}
            />
          )}
          <div
            className="launcher-scroll"
            // Embedded, the panel is as tall as its rows whatever it holds; more items scroll inside it.
            style={mode === 'embedded' ? { height: embeddedGrid(measures.measured.embedded, desktopMode, f).rows * (86 + 10) * f, flex: 'none' } : undefined}
            ref={(el) => {
              if (el) measures.measureScroll(mode, el);
            }}
            onScroll={(e) => measures.scrolled(mode, e.currentTarget)}
          >
            {content}
          </div>
        </div>
      </DndContext>
    );
  };

  return (
    <>
      {body('embedded')}
      {full.open &&
        createPortal(
          <div className="launcher-fullscreen-overlay" onMouseDown={(e) => e.target === e.currentTarget && full.close()}>
            <div className="launcher-fullscreen-panel" style={{ zoom: props.scale }}>{body('full')}</div>
          </div>,
          document.body,
        )}
      {folderCard}
      {tip.tooltip && !drag && createPortal(<div className={`launcher-tooltip${tip.tooltip.below ? ' below' : ''}`} style={{ left: tip.tooltip.x, top: tip.tooltip.y }}>{tip.tooltip.text}</div>, document.body)}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} close={closeMenu} />}
      {dialog && <PageDialog spec={dialog} close={closeDialog} t={t} />}
      {toast && createPortal(toast, document.body)}
    </>
  );
}
