// The file browser panel: the Desktop and added folders as side-by-side columns with history,
// categories, sorting, two views, multi-selection, the clipboard, moving, renaming, recycling, new
// folders and the preview.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { DndContext, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy, useSortable } from '@dnd-kit/sortable';
import * as api from '../api';
import type { BatchOutcome, DesktopEntry } from '../api';
import { useI18n } from '../common/i18n';
import { DRAG_ACCESSIBILITY, DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import { readText, writeText } from '../common/storage';
import type { FileBrowserProps } from '../desktop/surfaceSlots';
import { back, canBack, canForward, forward, newHistory, openFrom, shownColumns, toBreadcrumb, type History } from './fileHistory';
import {
  browserPathKey,
  chooseSort,
  columnEntries,
  docSubcategoryCounts,
  fileItemScale,
  folderPathOf,
  isFolderLike,
  isPreviewable,
  joinPath,
  lastComponent,
  newLocationId,
  normalizeFileAssignments,
  normalizeFileCategories,
  normalizeLocations,
  parentFolder,
  parseSortState,
  selectedLocation,
  DOC_SUBCATEGORIES,
  LOCATION_KEY,
  SORT_KEY,
  type DocSubcategory,
  type FileCategory,
  type FileLocation,
  type SortBy,
  type SortState,
} from './fileBrowserModel';
import { FileColumn } from './FileColumn';
import { createIconLru } from './iconLru';
import { shortName } from './launcherCategories';
import { LazyFilePreview } from './LazyFilePreview';
import { batchSummary, batchTitle, clipboardDone, clipboardFailed, errorText, ITEM_SCALE_LABEL, keepSelectionQuestion, recycleQuestion, selectedCount, VIEW_MODE_LABEL } from './pageTexts';
import { ContextMenu, PageDialog, useFullscreen, usePageChrome, useShellEvent, type MenuEntry } from './pageUi';
import { within } from './within';
import './files.css';

const LIST_TIMEOUT_MS = 8000;
const ICON_TIMEOUT_MS = 5000;
const PICKER_TIMEOUT_MS = 600_000;
const ICON_GROUP = 4;

interface FolderState {
  entries: DesktopEntry[];
  loading: boolean;
  error: string | null;
}
const cacheKey = (locationId: string, path: string) => `${locationId}|${browserPathKey(path)}`;
// The Desktop's own folders: the folders of its entries and the profiles' Desktop folders.
const PROFILE_DESKTOP = /^[a-z]:\\users\\[^\\]+\\desktop$/;

function CategoryPill(props: { category: FileCategory; label: string; active: boolean; onClick: () => void; onContextMenu: (e: ReactMouseEvent) => void }) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: props.category.id, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const style: CSSProperties = transform ? { transform: `translate3d(${transform.x}px, 0, 0)`, transition } : {};
  return (
    <button ref={setNodeRef} type="button" {...attributes} {...listeners} style={style} title={props.label} className={`file-category${props.active ? ' active' : ''}`} onClick={props.onClick} onContextMenu={props.onContextMenu}>
      {shortName(props.label)}
    </button>
  );
}

export function FileBrowser(props: FileBrowserProps) {
  const { files, fileError, openPath, onRefresh, query, settings } = props;
  const { t, locale } = useI18n();
  const { toast, showToast, dialog, setDialog, closeDialog, showMessage: alertText, menu, setMenu, closeMenu } = usePageChrome();

  // ---- settings and storage ----
  const [locations, setLocations] = useState<FileLocation[]>(() => normalizeLocations(settings?.fileLocations));
  const [categories, setCategories] = useState<FileCategory[]>(() => normalizeFileCategories(settings?.fileCategories));
  const [assignments, setAssignments] = useState<Record<string, string>>(() => normalizeFileAssignments(settings?.customFileCategories));
  useEffect(() => {
    if (!settings) return;
    setLocations(normalizeLocations(settings.fileLocations));
    setCategories(normalizeFileCategories(settings.fileCategories));
    setAssignments(normalizeFileAssignments(settings.customFileCategories));
  }, [settings]);
  const customIds = useMemo(() => new Set(categories.filter((c) => c.custom).map((c) => c.id)), [categories]);
  const [locationId, setLocationIdState] = useState(() => readText(LOCATION_KEY) ?? 'desktop');
  const currentId = selectedLocation(locationId, locations);
  const location = locations.find((l) => l.id === currentId) ?? locations[0];
  const setLocationId = (id: string) => {
    setLocationIdState(id);
    writeText(LOCATION_KEY, id);
  };
  const [sort, setSortState] = useState<SortState>(() => parseSortState(readText(SORT_KEY)));
  const setSort = (next: SortState) => {
    setSortState(next);
    writeText(SORT_KEY, JSON.stringify(next));
  };
  const [category, setCategory] = useState('all');
  const shownCategory = categories.some((c) => c.id === category) ? category : 'all';
  const [docSub, setDocSub] = useState<DocSubcategory>('all');

  const saveAssignments = (next: Record<string, string>) => {
    setAssignments(next);
    return props.setSettings((s) => ({ ...s, customFileCategories: next })).catch((error: unknown) => showToast(errorText(error), true));
  };
  const assignPaths = (paths: string[], id: string | null) => {
    const next = { ...assignments };
    for (const p of paths) {
      if (id === null) delete next[p];
      else next[p] = id;
    }
    return saveAssignments(next);
  };

  // ---- history ----
  const [histories, setHistories] = useState<Record<string, History>>({});
  const rootOf = (l: FileLocation) => (l.kind === 'desktop' ? null : (l.path ?? null));
  const history = histories[location.id] ?? newHistory(rootOf(location));
  const setHistory = (h: History) => setHistories((prev) => ({ ...prev, [location.id]: h }));
  const columns = shownColumns(history);

  // ---- listing ----
  const [cache, setCache] = useState<Record<string, FolderState>>({});
  const [iconVersion, setIconVersion] = useState(0);
  const icons = useRef(new Map<string, Map<string, string>>());
  const lru = useRef(createIconLru(256));
  const requests = useRef(new Map<string, number>());
  const [unavailable, setUnavailable] = useState<Set<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setUnavailable((prev) => {
      if (prev.has(id) === on) return prev;
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const listFolder = useCallback(async (loc: FileLocation, path: string, silent: boolean) => {
    const key = cacheKey(loc.id, path);
    const seq = (requests.current.get(key) ?? 0) + 1;
    requests.current.set(key, seq);
    const current = () => live.current && requests.current.get(key) === seq;
    if (!silent) setCache((c) => ({ ...c, [key]: { entries: c[key]?.entries ?? [], loading: true, error: null } }));
    let listing;
    try {
      listing = await within(api.scanDirectory(path), LIST_TIMEOUT_MS, '读取文件夹');
    } catch (error) {
      if (!current()) return;
      setCache((c) => ({ ...c, [key]: { entries: [], loading: false, error: errorText(error) } }));
      if (loc.kind === 'custom' && loc.path && browserPathKey(loc.path) === browserPathKey(path)) mark(loc.id, true);
      return;
    }
    if (!current()) return;
    const found = new Map<string, string>();
    icons.current.set(key, found);
    const entries = listing.files.map((entry) => {
      const icon = entry.icon ?? lru.current.get(entry.path);
      if (icon) found.set(entry.path, icon);
      return entry;
    });
    setCache((c) => ({ ...c, [key]: { entries, loading: false, error: null } }));
    mark(loc.id, false);
    const missing = entries.filter((e) => !found.has(e.path));
    for (let i = 0; i < missing.length; i += ICON_GROUP) {
      const group = missing.slice(i, i + ICON_GROUP);
      const answers = await Promise.all(group.map((e) => within(api.getLocalFileIcon(e.path), ICON_TIMEOUT_MS, '读取文件图标').catch(() => null)));
      if (!current()) return;
      let any = false;
      group.forEach((e, j) => {
        const icon = answers[j];
        if (typeof icon === 'string' && icon) {
          found.set(e.path, icon);
          lru.current.set(e.path, icon);
          any = true;
        }
      });
      if (any) setIconVersion((v) => v + 1);
    }
  }, []);

  const folderOf = (path: string | null): FolderState | null => {
    if (path === null) return { entries: files, loading: props.loading, error: fileError ? t('fetch.files.failed') : null };
    return cache[cacheKey(location.id, path)] ?? null;
  };
  // Folders shown but not listed yet get listed.
  useEffect(() => {
    for (const path of columns) if (path !== null && !cache[cacheKey(location.id, path)] && !requests.current.has(cacheKey(location.id, path))) void listFolder(location, path, false);
  });

  // ---- watching ----
  const watched = useMemo(() => {
    const seen = new Map<string, string>();
    for (const path of columns) if (path !== null && !seen.has(browserPathKey(path))) seen.set(browserPathKey(path), path);
    return [...seen.values()];
  }, [columns.join('\n')]);
  const watchText = watched.map(browserPathKey).join('\n');
  useEffect(() => {
    api.setFileBrowserWatchPaths(watched).catch(() => {});
  }, [watchText]);
  useEffect(() => () => void api.setFileBrowserWatchPaths([]).catch(() => {}), []);
  const watchedRef = useRef({ location, watched });
  watchedRef.current = { location, watched };
  useShellEvent('file-browser-directories-changed', (payload) => {
    const keys = new Set(Array.isArray((payload as { paths?: unknown })?.paths) ? ((payload as { paths: unknown[] }).paths.filter((p) => typeof p === 'string') as string[]) : []);
    const { location: loc, watched: shown } = watchedRef.current;
    for (const path of shown) if (keys.has(browserPathKey(path))) void listFolder(loc, path, true);
  });

  const relist = (path: string | null) => (path === null ? onRefresh(false).catch(() => {}) : listFolder(location, path, true));

  // ---- what each column shows ----
  const [recycling, setRecycling] = useState<Set<string>>(new Set());
  // Filtered and sorted only when a listing or the view changes, not when icons arrive.
  const columnsKey = columns.map((c) => c ?? '').join('\n');
  const columnViews = useMemo(
    () =>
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
    [columnsKey, location.id, cache, files, props.loading, fileError, recycling, query, shownCategory, customIds, docSub, assignments, sort, t],
  );
  const docCounts = useMemo(() => docSubcategoryCounts(files, recycling, assignments, customIds), [files, recycling, assignments, customIds]);

  // ---- selection ----
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<{ column: number; path: string } | null>(null);
  const [multi, setMulti] = useState(false);
  // A multi-selection the user chose to keep when leaving; entering again starts from it.
  const [kept, setKept] = useState(false);
  // Opening a folder selects it in its column; that single pick must never become part of a
  // multi-selection made in another column, or a batch would act on the folder as well.
  const selectOne = (column: number, path: string) => {
    setSelected(new Set([path]));
    setAnchor({ column, path });
    setKept(false);
  };
  const enterMulti = () => {
    if (!kept) setSelected(new Set());
    setMulti(true);
  };
  const [reveal, setReveal] = useState<{ column: number; index: number } | null>(null);
  const activeColumn = anchor && anchor.column < columnViews.length ? anchor.column : columnViews.length - 1;
  const activeEntries = columnViews[activeColumn]?.entries ?? [];
  const single = (): DesktopEntry | null => {
    if (!anchor) return null;
    return columnViews[anchor.column]?.entries.find((e) => e.path === anchor.path) ?? null;
  };
  const askKeep = (then: (keep: boolean) => void) => {
    if (!multi || selected.size === 0) return then(false);
    setDialog({ kind: 'keep', text: keepSelectionQuestion(selected.size), clear: () => then(false), keep: () => then(true) });
  };
  const leaveMulti = () =>
    askKeep((keep) => {
      setMulti(false);
      setKept(keep);
      if (!keep) setSelected(new Set());
    });
  const chooseCategory = (id: string) => {
    if (id === shownCategory) return;
    askKeep((keep) => {
      if (!keep) setSelected(new Set());
      setCategory(id);
    });
  };

  const onItemClick = (column: number, entry: DesktopEntry, index: number, e: ReactMouseEvent) => {
    const entries = columnViews[column].entries;
    if (e.shiftKey && anchor && anchor.column === column) {
      const from = entries.findIndex((x) => x.path === anchor.path);
      const [a, b] = from < index ? [from, index] : [index, from];
      setMulti(true);
      setSelected(new Set(entries.slice(Math.max(0, a), b + 1).map((x) => x.path)));
      return;
    }
    if (e.ctrlKey || e.metaKey || multi) {
      const sameColumn = anchor?.column === column;
      setMulti(true);
      setKept(false);
      setSelected((prev) => {
        const next = new Set(multi || kept || sameColumn ? prev : []);
        if (next.has(entry.path)) next.delete(entry.path);
        else next.add(entry.path);
        return next;
      });
      setAnchor({ column, path: entry.path });
      return;
    }
    selectOne(column, entry.path);
  };

  const openEntry = (column: number, entry: DesktopEntry) => {
    if (isFolderLike(entry)) {
      setHistory(openFrom(history, column, folderPathOf(entry)));
      selectOne(column, entry.path);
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
  const [pasting, setPasting] = useState(false);
  const pasteRunning = useRef(false);
  const assignTarget = (column: number) => (column === 0 && customIds.has(shownCategory) ? shownCategory : null);

  const copySelection = (cut: boolean) => {
    const paths = multi ? [...selected] : [];
    if (multi && paths.length > 0) {
      api.setFilesClipboard(paths, cut).then(
        () => showToast(clipboardDone(cut, paths.length)),
        (error: unknown) => showToast(clipboardFailed(cut, errorText(error)), true),
      );
      return;
    }
    if (cut) return;
    const entry = single();
    if (!entry) return;
    api.copyPathToClipboard(entry.path).then(
      () => showToast(t('file.context.copied')),
      () => showToast(t('file.context.copyFailed'), true),
    );
  };

  const paste = async (column: number) => {
    if (pasteRunning.current) return;
    pasteRunning.current = true;
    setPasting(true);
    const folder = columns[column] ?? null;
    try {
      const pasted = folder === null ? await api.pasteFilesToDesktop() : await api.pasteFilesToDirectory(folder);
      const target = assignTarget(column);
      if (target && pasted.length > 0) await assignPaths(pasted, target);
      showToast(t('file.context.pasted', { count: pasted.length }));
      await relist(folder);
    } catch (error) {
      showToast(t('file.context.pasteFailed', { message: errorText(error) }), true);
    } finally {
      pasteRunning.current = false;
      setPasting(false);
    }
  };

  const newFolder = (column: number) =>
    setDialog({
      kind: 'prompt',
      title: '新建文件夹',
      value: '新建文件夹',
      run: async (value) => {
        const name = value.trim();
        if (!name) return null;
        const folder = columns[column] ?? null;
        try {
          const created = folder === null ? await api.createDesktopFolder(name) : await api.createFolder(folder, name);
          const target = assignTarget(column);
          if (target && typeof created === 'string') await assignPaths([created], target);
          await relist(folder);
        } catch (error) {
          alertText(errorText(error));
        }
        return null;
      },
    });

  const rename = (column: number, entry: DesktopEntry) =>
    setDialog({
      kind: 'prompt',
      title: '重命名',
      value: entry.name,
      run: async (value) => {
        const name = value.trim();
        if (!name || name === entry.name) return null;
        try {
          await api.renameFile(entry.path, name);
        } catch (error) {
          alertText(errorText(error));
          return null;
        }
        const assigned = assignments[entry.path];
        if (assigned) {
          const next = { ...assignments, [joinPath(parentFolder(entry.path), name)]: assigned };
          delete next[entry.path];
          await saveAssignments(next);
        }
        await relist(columns[column] ?? null);
        return null;
      },
    });

  const hide = (paths: string[], on: boolean) =>
    setRecycling((prev) => {
      const next = new Set(prev);
      for (const p of paths) (on ? next.add(p) : next.delete(p));
      return next;
    });

  const showBatch = (outcome: BatchOutcome, retry: ((paths: string[]) => void) | null) =>
    setDialog({
      kind: 'message',
      title: batchTitle(outcome),
      text: batchSummary(outcome),
      detail: outcome.failed.length > 0 ? (
        <div className="files-batch-failures">
          {outcome.failed.map((f) => (
            <div key={f.path}>{f.path}：{f.reason}</div>
          ))}
        </div>
      ) : undefined,
      extra: retry && outcome.failed.length > 0 ? { label: ' 重试失败项', run: () => retry(outcome.failed.map((f) => f.path)) } : undefined,
    });

  const dropAssignments = (paths: readonly string[]) => {
    if (!paths.some((p) => p in assignments)) return;
    const next = { ...assignments };
    for (const p of paths) delete next[p];
    void saveAssignments(next);
  };

  const recycleOne = (column: number, entry: DesktopEntry) =>
    setDialog({
      kind: 'confirm',
      title: '确认删除',
      text: entry.name,
      ok: '删除',
      run: async () => {
        hide([entry.path], true);
        try {
          const outcome = await api.recycleFiles([entry.path]);
          if (outcome.failed.length > 0) throw new Error(outcome.failed[0].reason);
          dropAssignments([entry.path]);
          await relist(columns[column] ?? null);
          setSelected(new Set());
        } catch (error) {
          alertText(errorText(error));
        }
        hide([entry.path], false);
      },
    });

  const recycleMany = async (paths: string[]) => {
    hide(paths, true);
    let outcome: BatchOutcome;
    try {
      outcome = await api.recycleFiles(paths);
    } catch (error) {
      outcome = { succeeded: [], failed: paths.map((path) => ({ path, reason: errorText(error) })) };
    }
    dropAssignments(outcome.succeeded);
    await Promise.all(columns.map((c) => relist(c)));
    hide(paths, false);
    setSelected(new Set(outcome.failed.map((f) => f.path)));
    showBatch(outcome, (failed) => void recycleMany(failed));
  };
  const confirmRecycleMany = () => {
    const paths = [...selected];
    if (paths.length === 0) return;
    setDialog({ kind: 'confirm', title: '批量删除', text: recycleQuestion(paths.length), ok: '移入回收站', run: () => void recycleMany(paths) });
  };

  const moveMany = async (paths: string[], target: string) => {
    let outcome: BatchOutcome;
    try {
      outcome = await api.moveFiles(paths, target);
    } catch (error) {
      outcome = { succeeded: [], failed: paths.map((path) => ({ path, reason: errorText(error) })) };
    }
    await Promise.all(columns.map((c) => relist(c)));
    setSelected(new Set(outcome.failed.map((f) => f.path)));
    showBatch(outcome, (failed) => void moveMany(failed, target));
  };
  const pickAndMove = async () => {
    const paths = [...selected];
    if (paths.length === 0) return;
    let target: string | null;
    try {
      target = await within(api.selectDirectory(), PICKER_TIMEOUT_MS, '选择目标文件夹');
    } catch (error) {
      return alertText(errorText(error));
    }
    if (target) await moveMany(paths, target);
  };

  // ---- categories ----
  const categoryLabel = (c: FileCategory) => (c.custom ? c.name : t(`filter.${c.id}`));
  const saveCategories = (nextCategories: FileCategory[], nextAssignments = assignments) => {
    setCategories(nextCategories);
    setAssignments(nextAssignments);
    return props
      .setSettings((s) => ({ ...s, fileCategories: nextCategories, customFileCategories: nextAssignments }))
      .catch((error: unknown) => showToast(errorText(error), true));
  };
  const promptCategory = (title: string, initial: string, except: string | null, done: (name: string) => void) =>
    setDialog({
      kind: 'prompt',
      title,
      value: initial,
      run: (value) => {
        const name = value.trim();
        if (!name) return t('file.category.required');
        if (categories.some((c) => c.id !== except && categoryLabel(c) === name)) return t('file.category.duplicate');
        done(name);
        return null;
      },
    });
  const createCategory = (then?: (id: string) => void) =>
    promptCategory(t('file.create.menu.category'), '', null, (name) => {
      const id = newLocationId();
      void saveCategories([...categories, { id, name, custom: true }]).then(() => then?.(id));
    });
  const categoryMenu = (c: FileCategory): MenuEntry[] =>
    c.custom
      ? [
          { label: t('file.category.rename'), run: () => promptCategory(t('file.category.rename'), c.name, c.id, (name) => void saveCategories(categories.map((o) => (o.id === c.id ? { ...o, name } : o)))) },
          {
            label: t('file.category.delete'),
            danger: true,
            run: () =>
              setDialog({
                kind: 'confirm',
                title: t('file.category.delete'),
                text: t('file.category.delete.confirm', { name: c.name }),
                ok: t('file.category.confirm'),
                run: () => {
                  void saveCategories(categories.filter((o) => o.id !== c.id), Object.fromEntries(Object.entries(assignments).filter(([, id]) => id !== c.id)));
                  if (shownCategory === c.id) setCategory('all');
                },
              }),
          },
        ]
      : [];

  // ---- locations ----
  const desktopFolders = useMemo(() => new Set(files.map((f) => browserPathKey(parentFolder(f.path)))), [files]);
  const saveLocations = (next: FileLocation[], failKey: string) => {
    setLocations(next);
    return props.setSettings((s) => ({ ...s, fileLocations: next })).then(
      () => true,
      (error: unknown) => {
        showToast(t(failKey, { message: errorText(error) }), true);
        return false;
      },
    );
  };
  // A custom location is listed again when chosen, so a folder deleted meanwhile shows as unavailable.
  const chooseLocation = (id: string, listed: readonly FileLocation[] = locations) => {
    setLocationId(id);
    setSelected(new Set());
    setAnchor(null);
    setKept(false);
    const chosen = listed.find((l) => l.id === id);
    if (chosen?.kind === 'custom' && chosen.path && id !== currentId) void listFolder(chosen, chosen.path, true);
  };
  const addLocation = async () => {
    let path: string | null;
    try {
      path = await within(api.selectDirectory(), PICKER_TIMEOUT_MS, '选择文件位置');
    } catch (error) {
      return showToast(t('file.location.addFailed', { message: errorText(error) }), true);
    }
    if (!path) return;
    const key = browserPathKey(path);
    if (desktopFolders.has(key) || PROFILE_DESKTOP.test(key)) {
      chooseLocation(locations[0].id);
      return showToast(t('file.location.duplicate'));
    }
    const existing = locations.find((l) => l.kind === 'custom' && l.path && browserPathKey(l.path) === key);
    if (existing) {
      chooseLocation(existing.id);
      return showToast(t('file.location.duplicate'));
    }
    const added: FileLocation = { id: newLocationId(), name: lastComponent(path), kind: 'custom', path };
    chooseLocation(added.id, [...locations, added]);
    await saveLocations([...locations, added], 'file.location.addFailed');
  };
  const removeLocation = async (l: FileLocation) => {
    const ok = await saveLocations(locations.filter((o) => o.id !== l.id), 'file.location.removeFailed');
    setHistories((prev) => {
      const next = { ...prev };
      delete next[l.id];
      return next;
    });
    mark(l.id, false);
    if (currentId === l.id) chooseLocation(locations[0].id);
    if (ok) showToast(t('file.location.removed'));
  };

  // ---- keyboard and mouse ----
  const panel = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: React.KeyboardEvent) => {
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, select, [contenteditable="true"]') || preview || dialog) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const entry = single();
    if (e.key === 'Enter' && entry && anchor) openEntry(anchor.column, entry);
    else if (e.key === ' ' && entry && anchor) openPreview(anchor.column, entry);
    else if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].includes(e.key)) {
      const list = activeEntries;
      if (list.length === 0) return;
      const at = entry ? list.findIndex((x) => x.path === entry.path) : -1;
      const step = e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? -1 : 1;
      const index = at < 0 ? 0 : Math.max(0, Math.min(list.length - 1, at + step));
      selectOne(activeColumn, list[index].path);
      setReveal({ column: activeColumn, index });
    } else if (ctrl && e.key.toLowerCase() === 'a') {
      setMulti(true);
      setSelected(new Set(activeEntries.map((x) => x.path)));
    } else if (ctrl && e.key.toLowerCase() === 'c') copySelection(false);
    else if (ctrl && e.key.toLowerCase() === 'x') copySelection(true);
    else if (ctrl && e.key.toLowerCase() === 'v') void paste(activeColumn);
    else if (e.key === 'Delete') {
      if (multi && selected.size > 0) confirmRecycleMany();
      else if (entry && anchor) recycleOne(anchor.column, entry);
    } else if (e.key === 'Escape' && multi) leaveMulti();
    else return;
    e.preventDefault();
  };
  const onMouseUp = (e: React.MouseEvent) => {
    if (e.button === 3) setHistory(back(history));
    else if (e.button === 4) setHistory(forward(history));
  };

  // ---- menus ----
  const openMenu = (e: ReactMouseEvent, entries: MenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, entries });
  };
  const itemMenu = (column: number, entry: DesktopEntry): MenuEntry[] => {
    const custom = categories.filter((c) => c.custom);
    const entries: MenuEntry[] = [];
    if (isPreviewable(entry)) entries.push({ label: t('file.context.preview'), run: () => openPreview(column, entry) });
    entries.push(
      { label: t('file.context.open'), run: () => openEntry(column, entry) },
      { label: t('sys.menu.open.path'), run: () => void api.revealPath(entry.path).catch((error: unknown) => alertText(errorText(error))) },
      { label: t('file.context.copy'), run: () => void api.copyPathToClipboard(entry.path).then(() => showToast(t('file.context.copied')), () => showToast(t('file.context.copyFailed'), true)) },
      { label: t('file.context.rename'), run: () => rename(column, entry) },
      {
        label: t('sys.menu.move.to'),
        children:
          custom.length === 0
            ? [{ label: t('file.category.move.empty'), hint: true }]
            : [
                ...custom.map((c) => ({ label: c.name, checked: assignments[entry.path] === c.id, run: () => void assignPaths([entry.path], c.id) })),
                { label: t('sys.menu.restore.default'), run: () => void assignPaths([entry.path], null) },
              ],
      },
      { label: t('file.context.delete'), danger: true, run: () => recycleOne(column, entry) },
      { label: t('file.context.properties'), run: () => void api.showPathProperties(entry.path).catch((error: unknown) => alertText(errorText(error))) },
    );
    return entries;
  };
  const backgroundMenu = (column: number): MenuEntry[] => [
    {
      label: t('file.context.new'),
      children: [
        { label: t('file.create.menu.category'), run: () => createCategory() },
        { label: t('file.create.menu.folder'), run: () => newFolder(column) },
      ],
    },
    { label: t('file.context.paste'), disabled: pasting, run: () => void paste(column) },
    {
      label: t('file.context.sort'),
      children: (['date', 'name', 'type'] as SortBy[]).map((by) => ({ label: t(`file.sort.${by}`), checked: sort.sortBy === by, run: () => setSort(chooseSort(sort, by)) })),
    },
    { label: t('file.context.refresh'), run: () => void relist(columns[column] ?? null) },
  ];
  const batchMoveMenu = (e: ReactMouseEvent) =>
    openMenu(e, [
      { label: '选择文件夹...', run: () => void pickAndMove() },
      ...categories.filter((c) => c.custom).map((c) => ({ label: c.name, run: () => void assignPaths([...selected], c.id) })),
      {
        label: '新建分类...',
        run: () =>
          createCategory((id) => {
            void assignPaths([...selected], id);
            setMulti(false);
            setSelected(new Set());
          }),
      },
    ]);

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

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const allShown = activeEntries.length > 0 && activeEntries.every((e) => selected.has(e.path));

  const body = (mode: 'embedded' | 'full') => (
    <div
      ref={mode === 'embedded' ? panel : undefined}
      className={`file-browser file-browser-${mode}`}
      tabIndex={0}
      style={{ ['--file-item-scale' as string]: fileItemScale(sort.itemScale) }}
      onKeyDown={onKeyDown}
      onMouseUp={onMouseUp}
    >
      <div className="file-toolbar">
        <button type="button" className="file-tool" disabled={!canBack(history)} aria-label={t('file.navigation.back')} title={t('file.navigation.back')} onClick={() => setHistory(back(history))}>‹</button>
        <button type="button" className="file-tool" disabled={!canForward(history)} aria-label={t('file.navigation.forward')} title={t('file.navigation.forward')} onClick={() => setHistory(forward(history))}>›</button>
        <div className="file-locations">
          {locations.map((l) => (
            <button
              key={l.id}
              type="button"
              className={`file-location-tab${l.id === currentId ? ' active' : ''}${unavailable.has(l.id) ? ' unavailable' : ''}`}
              title={unavailable.has(l.id) ? t('file.location.unavailable') : (l.path ?? t('file.location.desktop'))}
              onClick={() => chooseLocation(l.id)}
              onContextMenu={(e) =>
                l.kind === 'custom' &&
                openMenu(e, [
                  { label: t('file.location.openExternal'), run: () => void openPath(l.path!).catch((error: unknown) => alertText(errorText(error))) },
                  { label: t('file.location.remove'), danger: true, run: () => void removeLocation(l) },
                ])
              }
            >
              {l.kind === 'desktop' ? t('file.location.desktop') : l.name}
            </button>
          ))}
          <button type="button" className="file-tool" onClick={() => void addLocation()}>{t('file.location.add')}</button>
        </div>
        {(['date', 'name', 'type'] as SortBy[]).map((by) => (
          <button key={by} type="button" className={`file-tool${sort.sortBy === by ? ' active' : ''}`} onClick={() => setSort(chooseSort(sort, by))}>
            {t(`file.sort.${by}`)}
            {sort.sortBy === by ? (sort.sortOrder === 'asc' ? ' ↑' : ' ↓') : ''}
          </button>
        ))}
        <button type="button" className="file-tool" aria-label={VIEW_MODE_LABEL} title={VIEW_MODE_LABEL} onClick={() => setSort({ ...sort, viewMode: sort.viewMode === 'grid' ? 'list' : 'grid' })}>{sort.viewMode === 'grid' ? '☰' : '▦'}</button>
        <input type="range" min={0} max={100} value={sort.itemScale} aria-label={ITEM_SCALE_LABEL} title={ITEM_SCALE_LABEL} onChange={(e) => setSort({ ...sort, itemScale: Math.round(Number(e.target.value)) })} />
        <button type="button" className={`file-tool${multi ? ' active' : ''}`} onClick={() => (multi ? leaveMulti() : enterMulti())}>多选</button>
        {mode === 'embedded' && <button type="button" className="file-tool" onClick={full.openHere}>全屏展示</button>}
      </div>
      <div className="file-toolbar">
        <DndContext
          accessibility={DRAG_ACCESSIBILITY}
          sensors={sensors}
          onDragEnd={(e) => {
            if (!e.over) return;
            const from = categories.findIndex((c) => c.id === e.active.id);
            const to = categories.findIndex((c) => c.id === e.over!.id);
            if (from <= 0 || to <= 0 || from === to) return;
            const next = [...categories];
            const [moved] = next.splice(from, 1);
            next.splice(to, 0, moved);
            void saveCategories(next);
          }}
        >
          <SortableContext items={categories.slice(1).map((c) => c.id)} strategy={horizontalListSortingStrategy}>
            <div className="file-categories">
              <button type="button" className={`file-category${shownCategory === 'all' ? ' active' : ''}`} onClick={() => chooseCategory('all')}>
                {categoryLabel(categories[0])}
              </button>
              {categories.slice(1).map((c) => (
                <CategoryPill key={c.id} category={c} label={categoryLabel(c)} active={c.id === shownCategory} onClick={() => chooseCategory(c.id)} onContextMenu={(e) => c.custom && openMenu(e, categoryMenu(c))} />
              ))}
            </div>
          </SortableContext>
        </DndContext>
        <button type="button" className="file-tool" aria-label={t('file.create.menu.category')} onClick={() => createCategory()}>+</button>
      </div>
      {shownCategory === 'document' && (
        <div className="file-doc-pills">
          {DOC_SUBCATEGORIES.map((sub) => (
            <button key={sub} type="button" className={`file-doc-pill${docSub === sub ? ' active' : ''}`} onClick={() => setDocSub(sub)}>
              {t(`file.document.category.${sub}`)} {docCounts[sub]}
            </button>
          ))}
        </div>
      )}
      {multi && (
        <div className="file-batch-bar">
          <span>{selectedCount(selected.size)}</span>
          <button type="button" onClick={() => setSelected(allShown ? new Set() : new Set(activeEntries.map((e) => e.path)))}>{allShown ? '取消全选' : '全选'}</button>
          <button type="button" disabled={selected.size === 0} onClick={() => copySelection(false)}>复制</button>
          <button type="button" disabled={selected.size === 0} onClick={() => copySelection(true)}>剪切</button>
          <button type="button" disabled={selected.size === 0} onClick={batchMoveMenu}>移动到</button>
          <button type="button" disabled={selected.size === 0} onClick={confirmRecycleMany}>删除</button>
          <button type="button" onClick={leaveMulti}>退出多选</button>
        </div>
      )}
      <div ref={mode === 'embedded' ? row : undefined} className={`file-columns count-${Math.min(3, columnViews.length)}`}>
        {columnViews.map((c, i) => {
          const title = c.path === null ? t('file.location.desktop') : lastComponent(c.path);
          const opened = columns[i + 1];
          const openedEntry = opened !== undefined && opened !== null ? c.entries.find((e) => isFolderLike(e) && browserPathKey(folderPathOf(e)) === browserPathKey(opened)) : undefined;
          let content;
          if (!c.state || (c.state.loading && c.state.entries.length === 0)) content = <div className="file-column-state">{t('loading.files')}</div>;
          else if (c.state.error) {
            content = (
              <div className="file-column-state">
                <div>{t('fetch.files.failed')}</div>
                <div className="file-column-error">{c.state.error}</div>
                <button type="button" className="file-retry" onClick={() => (c.path === null ? void onRefresh(true).catch(() => {}) : void listFolder(location, c.path, false))}>{t('retry')}</button>
              </div>
            );
          } else if (c.entries.length === 0) content = <div className="file-column-state">{t('no.files')}</div>;
          else {
            content = (
              <FileColumn
                entries={c.entries}
                icons={icons.current.get(c.path === null ? '' : cacheKey(location.id, c.path)) ?? EMPTY_ICONS}
                viewMode={sort.viewMode}
                itemScale={fileItemScale(sort.itemScale)}
                locale={locale}
                selected={selected}
                openedPath={openedEntry?.path ?? null}
                onItemClick={(entry, index, e) => onItemClick(i, entry, index, e)}
                onItemOpen={(entry) => openEntry(i, entry)}
                onItemMenu={(entry, e) => openMenu(e, itemMenu(i, entry))}
                revealIndex={reveal?.column === i ? reveal.index : null}
                iconVersion={iconVersion}
              />
            );
          }
          return (
            <div key={`${i}-${c.path ?? ''}`} className="file-column" data-column={i} onContextMenu={(e) => openMenu(e, backgroundMenu(i))}>
              <div className="file-column-title" title={c.path ?? ''} onClick={() => setHistory(toBreadcrumb(history, c.path))}>{title}</div>
              {content}
            </div>
          );
        })}
      </div>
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
            selectOne(preview.column, file.path);
          }}
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} close={closeMenu} />}
      {dialog && <PageDialog spec={dialog} close={closeDialog} t={t} />}
      {toast && createPortal(toast, document.body)}
    </>
  );
}

const EMPTY_ICONS: ReadonlyMap<string, string> = new Map();
