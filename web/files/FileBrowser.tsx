// The file browser panel: the Desktop and added folders as side-by-side columns with history,
// categories, sorting, two views, multi-selection, the clipboard, moving, renaming, recycling, new
// folders and the preview.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { DesktopEntry } from '../api';
import { useI18n } from '../common/i18n';
import type { FileBrowserProps } from './surfaceProps';
import { back, canBack, canForward, forward, openFrom, toBreadcrumb } from './fileHistory';
import { arrowIndex, columnEntries, docSubcategoryCounts, fileItemScale, folderPathOf, isFolderLike, isPreviewable, keyColumn } from './fileBrowserModel';
import { FileBatchBar } from './FileBatchBar';
import { DocPills, FileCategoryBar } from './FileCategoryBar';
import { FileColumns, type ColumnShown } from './FileColumns';
import { FileToolbar } from './FileToolbar';
import { LazyFilePreview } from './LazyFilePreview';
import { errorText } from './pageTexts';
import { ContextMenu, PageDialog, useFullscreen, usePageChrome } from './pageUi';
import { useFileActions, useHiddenPaths } from './useFileActions';
import { useFileCategories } from './useFileCategories';
import { useFileLocations } from './useFileLocations';
import { useFileMenus } from './useFileMenus';
import { useFileSelection } from './useFileSelection';
import { useFileSettings, useLocationHistory } from './useFileSettings';
import { useFolderListing, useFolderWatch, type FolderState } from './useFolderListing';
import './files.css';

export function FileBrowser(props: FileBrowserProps) {
  const { files, fileError, openPath, onRefresh, query } = props;
  const { t, locale } = useI18n();
  const { toast, showToast, dialog, setDialog, closeDialog, showMessage: alertText, menu, setMenu, closeMenu } = usePageChrome();

  // ---- settings and storage ----
  const stored = useFileSettings(props.settings, props.setSettings, showToast, t);
  const { locations, categories, assignments, customIds, currentId, location, sort, setSort, shownCategory, docSub } = stored;

  // ---- history ----
  const { history, setHistory, dropHistory, renameFolder, columns } = useLocationHistory(location);

  // ---- listing and watching ----
  const listing = useFolderListing(location, columns);
  const { listFolder } = listing;
  const folderOf = (path: string | null): FolderState | null =>
    path === null ? { entries: files, loading: props.loading, error: fileError ? t('fetch.files.failed') : null } : listing.listed(path);
  useFolderWatch(location, columns, listFolder);
  const relist = (path: string | null) => (path === null ? onRefresh(false).catch(() => {}) : listFolder(location, path, true));

  // ---- what each column shows ----
  const { hidden: recycling, hide } = useHiddenPaths();
  // Filtered and sorted only when a listing or the view changes, not when icons arrive.
  const columnsKey = columns.map((c) => c ?? '').join('\n');
  const columnViews = useMemo(
    (): ColumnShown[] =>
      columns.map((path, i) => {
        const state = folderOf(path);
        const entries = state
          ? columnEntries(state.entries, {
              desktopRoot: path === null,
              locationRoot: i === 0,
              recycling,
              query,
              category: shownCategory,
              customCategoryIds: customIds,
              docSub,
              assignments,
              sort,
            })
          : [];
        return { path, state, entries };
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [columnsKey, location.id, listing.cache, files, props.loading, fileError, recycling, query, shownCategory, customIds, docSub, assignments, sort, t],
  );
  const docCounts = useMemo(() => docSubcategoryCounts(files, recycling, assignments, customIds), [files, recycling, assignments, customIds]);

  // ---- selection ----
  const selection = useFileSelection(setDialog);
  const { selected, anchor, multi } = selection;
  const [reveal, setReveal] = useState<{ column: number; index: number } | null>(null);
  const activeColumn = keyColumn(selection, columnViews.length);
  const activeEntries = columnViews[activeColumn]?.entries ?? [];
  // The entry the keys act on: picked in the current column (an opened folder's own card is not).
  const single = (): DesktopEntry | null => {
    if (!anchor || anchor.column !== activeColumn) return null;
    return activeEntries.find((e) => e.path === anchor.path) ?? null;
  };
  const chooseCategory = (id: string) => {
    if (id === shownCategory) return;
    selection.askKeep((keep) => {
      if (!keep) selection.setSelected([]);
      stored.setCategory(id);
    });
  };
  const openEntry = (column: number, entry: DesktopEntry) => {
    if (isFolderLike(entry)) {
      setHistory(openFrom(history, column, folderPathOf(entry)));
      selection.openFolder(column, entry.path);
      return;
    }
    openPath(entry.path).catch((error: unknown) => alertText(errorText(error)));
  };

  // ---- preview ----
  const [preview, setPreview] = useState<{ file: DesktopEntry; files: DesktopEntry[]; column: number } | null>(null);
  const openPreview = (column: number, entry: DesktopEntry) => {
    if (!isPreviewable(entry)) return;
    setPreview({ file: entry, files: columnViews[column].entries, column });
  };

  // ---- clipboard, paste, folders, rename, delete, move ----
  const actions = useFileActions({
    t,
    columns,
    multi,
    selected,
    setSelected: selection.setSelected,
    single,
    assignTarget: (column) => (column === 0 && customIds.has(shownCategory) ? shownCategory : null),
    assignments,
    saveAssignments: stored.saveAssignments,
    assignPaths: stored.assignPaths,
    relist,
    renamed: (from, to) => {
      renameFolder(from, to);
      selection.renamed(from, to);
    },
    hide,
    showToast,
    setDialog,
    alertText,
  });

  // ---- categories ----
  const { categoryLabel, createCategory, categoryMenu, dragCategory } = useFileCategories({
    t,
    categories,
    assignments,
    saveCategories: stored.saveCategories,
    shownCategory,
    setCategory: stored.setCategory,
    setDialog,
  });

  // ---- locations ----
  const { chooseLocation, addLocation, removeLocation } = useFileLocations({
    t,
    files,
    locations,
    currentId,
    setLocationId: stored.setLocationId,
    saveLocations: stored.saveLocations,
    resetSelection: selection.reset,
    dropHistory,
    listFolder,
    mark: listing.mark,
    showToast,
  });

  // ---- keyboard and mouse ----
  const panel = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: React.KeyboardEvent) => {
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, select, [contenteditable="true"]') || preview || dialog) return;
    // A focused button takes its own Enter, Space and arrows.
    if (target.closest('button, a[href], [role="button"], [role="tab"]') && /^(Enter| |Arrow)/.test(e.key)) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const entry = single();
    if (e.key === 'Enter' && entry) openEntry(activeColumn, entry);
    else if (e.key === ' ' && entry) openPreview(activeColumn, entry);
    else if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].includes(e.key)) {
      const list = activeEntries;
      if (list.length === 0) return;
      const index = arrowIndex(list.length, entry ? list.findIndex((x) => x.path === entry.path) : -1, e.key);
      selection.selectOne(activeColumn, list[index].path);
      setReveal({ column: activeColumn, index });
    } else if (ctrl && e.key.toLowerCase() === 'a') selection.selectAll(activeEntries.map((x) => x.path));
    else if (ctrl && e.key.toLowerCase() === 'c') actions.copySelection(false);
    else if (ctrl && e.key.toLowerCase() === 'x') actions.copySelection(true);
    else if (ctrl && e.key.toLowerCase() === 'v') void actions.paste(activeColumn);
    else if (e.key === 'Delete') {
      if (multi && selected.size > 0) actions.confirmRecycleMany();
      else if (entry) actions.recycleOne(activeColumn, entry);
    } else if (e.key === 'Escape' && multi) selection.leaveMulti();
    else return;
    e.preventDefault();
  };
  const onMouseUp = (e: React.MouseEvent) => {
    if (e.button === 3) setHistory(back(history));
    else if (e.button === 4) setHistory(forward(history));
  };

  // ---- menus ----
  const { openMenu, itemMenu, backgroundMenu, locationMenu, batchMoveMenu } = useFileMenus({
    t,
    stored,
    columns,
    selected,
    actions,
    openEntry,
    openPreview,
    openPath,
    relist,
    createCategory,
    removeLocation,
    endMulti: selection.endMulti,
    setMenu,
    showToast,
    alertText,
  });

  // The newest column comes into view.
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = row.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [columns.length, history.index]);

  const full = useFullscreen(props.fullscreenRequestToken, props.fullscreenRequested, props.onDockFullscreenClose);
  useEffect(() => {
    if (!full.open) return undefined;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && !menu && !preview && !multi && full.close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full, dialog, menu, preview, multi]);

  const allShown = activeEntries.length > 0 && activeEntries.every((e) => selected.has(e.path));

  const body = (mode: 'embedded' | 'full') => (
    <div
      ref={mode === 'embedded' ? panel : undefined}
      className={`file-browser file-browser-${mode}`}
      tabIndex={-1}
      style={{ ['--file-item-scale' as string]: fileItemScale(sort.itemScale) }}
      onKeyDown={onKeyDown}
      onMouseUp={onMouseUp}
    >
      <FileToolbar
        t={t}
        canBack={canBack(history)}
        canForward={canForward(history)}
        onBack={() => setHistory(back(history))}
        onForward={() => setHistory(forward(history))}
        locations={locations}
        currentId={currentId}
        unavailable={listing.unavailable}
        onChooseLocation={(id) => chooseLocation(id)}
        onLocationMenu={(e, l) => openMenu(e, locationMenu(l))}
        onAddLocation={() => void addLocation()}
        sort={sort}
        onSort={setSort}
        multi={multi}
        onToggleMulti={() => (multi ? selection.leaveMulti() : selection.enterMulti())}
        onFullscreen={mode === 'embedded' ? full.openHere : undefined}
      />
      <FileCategoryBar
        t={t}
        categories={categories}
        shownCategory={shownCategory}
        label={categoryLabel}
        onChoose={chooseCategory}
        onMenu={(e, c) => openMenu(e, categoryMenu(c))}
        onMove={dragCategory}
        onCreate={() => createCategory()}
      />
      {shownCategory === 'document' && <DocPills t={t} docSub={docSub} counts={docCounts} onChoose={stored.setDocSub} />}
      {multi && (
        <FileBatchBar
          count={selected.size}
          allShown={allShown}
          onToggleAll={() => selection.setSelected(allShown ? [] : activeEntries.map((e) => e.path))}
          onCopy={() => actions.copySelection(false)}
          onCut={() => actions.copySelection(true)}
          onMove={batchMoveMenu}
          onRecycle={actions.confirmRecycleMany}
          onLeave={selection.leaveMulti}
        />
      )}
      <FileColumns
        t={t}
        locale={locale}
        rowRef={mode === 'embedded' ? row : undefined}
        views={columnViews}
        columns={columns}
        sort={sort}
        selected={selected}
        reveal={reveal}
        iconsOf={listing.iconsOf}
        iconVersion={listing.iconVersion}
        onRetry={(path) => (path === null ? void onRefresh(true).catch(() => {}) : void listFolder(location, path, false))}
        onTitle={(path) => setHistory(toBreadcrumb(history, path))}
        onColumnFocus={selection.focusColumn}
        onItemClick={(column, _entry, index, e) => selection.click(column, columnViews[column].entries, index, e)}
        onItemOpen={openEntry}
        onItemMenu={(column, entry, e) => openMenu(e, itemMenu(column, entry))}
        onColumnMenu={(column, e) => openMenu(e, backgroundMenu(column))}
      />
    </div>
  );

  return (
    <>
      {body('embedded')}
      {full.open &&
        createPortal(
          <div className="file-fullscreen-overlay" onMouseDown={(e) => e.target === e.currentTarget && full.close()}>
            <div className="file-fullscreen-panel" style={{ zoom: props.scale }}>
              <div className="file-fullscreen-title">文件</div>
              {body('full')}
            </div>
          </div>,
          document.body,
        )}
      {preview && (
        <LazyFilePreview
          file={preview.file}
          files={preview.files}
          scale={props.scale}
          openPath={(path) => void openPath(path).catch((error: unknown) => alertText(errorText(error)))}
          onClose={() => {
            setPreview(null);
            panel.current?.focus();
          }}
          onSelect={(file) => {
            setPreview((p) => (p ? { ...p, file } : p));
            selection.selectOne(preview.column, file.path);
          }}
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} close={closeMenu} />}
      {dialog && <PageDialog spec={dialog} close={closeDialog} t={t} />}
      {toast && createPortal(toast, document.body)}
    </>
  );
}
