// The launcher panel: the installed applications as a grid of icons and folders, arranged by dragging,
// sorted into categories, sent to the dock, renamed, hidden and started. Embedded in the surface, and
// full screen on request.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { DndContext, PointerSensor, useDraggable, useSensor, useSensors, type DragEndEvent, type DragMoveEvent, type DragStartEvent } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy, useSortable } from '@dnd-kit/sortable';
import * as api from '../api';
import type { AppEntry, AppSettings } from '../api';
import { DRAG_ACCESSIBILITY, DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import type { SettingsChange } from '../desktop/settingsSaves';
import { shellFolderName, useI18n } from '../common/i18n';
import { DOCK_APPS_KEY, DOCK_PINNED_ORDER_KEY } from '../common/dockKeys';
import { readDockItems, readPinnedOrder } from '../dock/dockDefaults';
import { insertIndexAt } from '../dock/dockMath';
import { writeJson, readText, writeText } from '../common/storage';
import type { AppLauncherProps } from '../desktop/surfaceSlots';
import {
  ALL_CATEGORY,
  DEFAULT_LAUNCHER_CATEGORIES,
  checkCategoryName,
  deleteCategory,
  normalizeAssignments,
  normalizeLauncherCategories,
  normalizeNameList,
  renameCategory,
  reorderCategories,
  shortName,
  categoryOf,
} from './launcherCategories';
import { addToDock, isOnDock, launcherIdOf, recordDockChange, removeFromDock } from './launcherDock';
import {
  dragIntent,
  embeddedGrid,
  fullscreenGrid,
  normalizeItemScale,
  placeItems,
  scaleFactor,
  tooltipBelow,
  DRAG_START_DISTANCE,
  ITEM_SCALE_KEY,
  type DropCandidate,
  type Point,
} from './launcherGrid';
import {
  addFolderAtFront,
  addManualApp,
  buildLayout,
  categoryView,
  dissolveFolder,
  extensionOf,
  findItem,
  flattenApps,
  isLauncherApp,
  isRecycleBin,
  launcherPathKey,
  mergeIntoNewFolder,
  moveIntoFolder,
  moveOutOfFolder,
  moveToEnd,
  renameFolder,
  reorder,
  serializeLayout,
  updateApp,
  LAUNCHABLE_EXTENSIONS,
  type LayoutApp,
  type LayoutFolder,
  type LayoutItem,
} from './launcherLayout';
import { createLauncherIcons, onlyIconsChanged, useLauncherIcon, type LauncherIcons } from './launcherIcons';
import { appAdded, batchRemoved, errorText, ITEM_SCALE_LABEL, keepSelectionQuestion, movedToCategory, movedToFolder, removedReset, selectedCount } from './pageTexts';
import { ContextMenu, PageDialog, useFullscreen, usePageChrome, useShellEvent, type MenuEntry } from './pageUi';
import { VIEW_MARGIN_PX } from './FileColumn';
import './files.css';

const EMBEDDED_DOCK = '.bottom-dock-bar:not(.bottom-dock-bar-floating)';
const DOCK_TOOLS = '.dock-section.tools [data-dock-entry-id]';
const DRAG_OVER_DOCK_CLASS = 'launcher-dragging-over-dock';
const ICON_TIMEOUT_MS = 3000;
// One lasting object: new options each drawing would make every cell's drag handle, and the cell, new.
const POINTER_OPTIONS = { activationConstraint: { distance: DRAG_START_DISTANCE } };

// Names that are text keys ("this.pc", "system.app.notepad") are shown translated.
const isTextKey = (name: string) => /^[a-z]+(\.[A-Za-z]+)+$/.test(name);

interface DragState {
  id: string;
  fromFolder: string | null;
  start: Point;
  center: Point;
  candidates: DropCandidate[];
  target: { type: 'merge' | 'reorder'; id: string } | null;
  overDock: boolean;
  dockIndex: number | null;
}

function iconBox(element: Element): Point {
  const box = (element.querySelector('.launcher-icon') ?? element).getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function embeddedDockIndex(pointer: Point): number | null {
  const bar = document.querySelector(EMBEDDED_DOCK);
  if (!bar) return null;
  const r = bar.getBoundingClientRect();
  if (pointer.x < r.left || pointer.x > r.right || pointer.y < r.top || pointer.y > r.bottom) return null;
  const centers = [...bar.querySelectorAll(DOCK_TOOLS)].map((e) => {
    const b = e.getBoundingClientRect();
    return b.left + b.width / 2;
  });
  return insertIndexAt(centers, pointer.x);
}

// What a cell does when clicked, opened for its menu or hovered; one lasting object, so a cell is drawn
// again only when its own looks change.
interface ItemEvents {
  click(item: LayoutItem, e: ReactMouseEvent): void;
  menu(item: LayoutItem, e: ReactMouseEvent): void;
  hover(item: LayoutItem, e: ReactMouseEvent | null): void;
}

function ItemIcon(props: { icons: LauncherIcons; app: LayoutApp; fallback: string; className: string }) {
  const icon = useLauncherIcon(props.icons, props.app.path, props.app.icon);
  return icon ? <img src={icon} alt="" draggable={false} /> : props.className ? <span className={props.className}>{props.fallback}</span> : <>{props.fallback}</>;
}

interface LauncherItemProps {
  item: LayoutItem;
  style: CSSProperties;
  f: number;
  icons: LauncherIcons;
  label: (item: LayoutItem) => string;
  selected: boolean;
  bouncing: boolean;
  target: boolean;
  dragging: boolean;
  events: ItemEvents;
}

const sameItemProps = (a: LauncherItemProps, b: LauncherItemProps) =>
  (Object.keys(a) as (keyof LauncherItemProps)[]).every((key) => {
    if (key !== 'style') return a[key] === b[key];
    const x = a.style as Record<string, unknown>;
    const y = b.style as Record<string, unknown>;
    const keys = Object.keys(x);
    return keys.length === Object.keys(y).length && keys.every((k) => x[k] === y[k]);
  });

const LauncherItem = memo(function LauncherItem(props: LauncherItemProps) {
  const { item, f, icons, events } = props;
  const { attributes, listeners, setNodeRef } = useDraggable({ id: item.id, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const size = (item.type === 'folder' ? 120 : 52) * f;
  const icon =
    item.type === 'folder' ? (
      <div className="launcher-folder-icon" style={{ width: size, height: size }}>
        {(item.children.length > 4 ? item.children.slice(0, 3) : item.children.slice(0, 4)).map((c) => (
          <span key={c.id} className="launcher-folder-slot"><ItemIcon icons={icons} app={c} fallback={props.label(c).slice(0, 1)} className="" /></span>
        ))}
        {item.children.length > 4 && <span className="launcher-folder-slot stacked">+{item.children.length - 3}</span>}
      </div>
    ) : (
      <div className="launcher-icon" style={{ width: size, height: size }}>
        <ItemIcon icons={icons} app={item} fallback={props.label(item).slice(0, 1)} className="launcher-icon-fallback" />
      </div>
    );
  return (
    <div
      ref={setNodeRef}
      {...attributes}
      {...listeners}
      role="button"
      data-launcher-id={item.id}
      data-launcher-kind={item.type}
      className={`launcher-item launcher-${item.type}${props.selected ? ' selected' : ''}${props.bouncing ? ' bounce' : ''}${props.target ? ' drop-target' : ''}${props.dragging ? ' dragging' : ''}`}
      style={props.style}
      onClick={(e) => events.click(item, e)}
      onContextMenu={(e) => events.menu(item, e)}
      onMouseEnter={(e) => events.hover(item, e)}
      onMouseLeave={() => events.hover(item, null)}
    >
      {item.type === 'folder' ? icon : <div className="launcher-icon-wrap">{icon}</div>}
      {/* Cut by the cell's width (an ellipsis in the style), not by a count of characters. */}
      <div className="launcher-label">{props.label(item)}</div>
    </div>
  );
}, sameItemProps);

function CategoryTab(props: { name: string; label: string; active: boolean; onClick: () => void; onContextMenu: (e: ReactMouseEvent) => void }) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: props.name, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const style: CSSProperties = transform ? { transform: `translate3d(${transform.x}px, 0, 0)`, transition } : {};
  return (
    <button ref={setNodeRef} type="button" {...attributes} {...listeners} className={`launcher-category${props.active ? ' active' : ''}`} style={style} title={props.label} onClick={props.onClick} onContextMenu={props.onContextMenu}>
      {shortName(props.label)}
    </button>
  );
}

export function AppLauncher(props: AppLauncherProps) {
  const { apps, loading, appError, settings, openPath, onRefreshDock, onRefreshApps, onAppRenamed, onEmbeddedDockInsertIndexChange } = props;
  const { t } = useI18n();
  const { toast, showToast, dialog, setDialog, closeDialog, showMessage: fail, menu, setMenu, closeMenu } = usePageChrome();

  // ---- settings of the page ----
  const [categories, setCategories] = useState<string[]>(() => normalizeLauncherCategories(settings?.launcherCategories));
  const [assignments, setAssignments] = useState<Record<string, string>>(() => normalizeAssignments(settings?.customAppCategories));
  const [removed, setRemoved] = useState<string[]>(() => normalizeNameList(settings?.removedApps));
  useEffect(() => {
    if (!settings) return;
    setCategories(normalizeLauncherCategories(settings.launcherCategories));
    setAssignments(normalizeAssignments(settings.customAppCategories));
    setRemoved(normalizeNameList(settings.removedApps));
  }, [settings?.launcherCategories, settings?.customAppCategories, settings?.removedApps, settings]);
  const removedSet = useMemo(() => new Set(removed), [removed]);
  const [category, setCategory] = useState(ALL_CATEGORY);
  const shownCategory = categories.includes(category) ? category : ALL_CATEGORY;

  const [itemScale, setItemScale] = useState(() => normalizeItemScale(readText(ITEM_SCALE_KEY)));
  useEffect(() => {
    const onStorage = (e: StorageEvent) => e.key === ITEM_SCALE_KEY && setItemScale(normalizeItemScale(e.newValue));
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const f = scaleFactor(itemScale);

  // ---- layout ----
  const [layout, setLayout] = useState<LayoutItem[] | null>(null);
  const layoutRef = useRef<LayoutItem[] | null>(null);
  // What this page last asked to store, and the stored text it last saw: a stored text that changed
  // to something else came from elsewhere and replaces the page's own.
  const ownText = useRef<string | null>(null);
  const seenText = useRef<unknown>(undefined);
  // The layout is rebuilt when the applications change, not when the surface fills in their icons.
  const lastList = useRef<{ apps: AppEntry[]; shown: AppEntry[] } | null>(null);
  const shownApps = useMemo(() => {
    const last = lastList.current;
    const shown = last && onlyIconsChanged(last.apps, apps) ? last.shown : apps.filter(isLauncherApp);
    lastList.current = { apps, shown };
    return shown;
  }, [apps]);

  const { setSettings } = props;
  const save = useCallback(
    // `failure` null: the caller reports the failure itself.
    (change: SettingsChange, failure?: string | null) =>
      setSettings(change).catch((error: unknown) => {
        if (failure !== null) fail(failure ?? errorText(error));
        throw error;
      }),
    [setSettings, fail],
  );
  const commitLayout = useCallback(
    (next: LayoutItem[], extra?: SettingsChange, failure?: string | null) => {
      const text = serializeLayout(next);
      ownText.current = text;
      layoutRef.current = next;
      setLayout(next);
      return save((s) => ({ ...(extra ? extra(s) : s), launcherLayout: text }), failure);
    },
    [save],
  );

  const storedText = settings?.launcherLayout;
  useEffect(() => {
    if (!settings || appError || shownApps.length === 0) return;
    if (storedText !== seenText.current) {
      seenText.current = storedText;
      if (storedText !== ownText.current) ownText.current = null;
    }
    const result = buildLayout(shownApps, ownText.current ?? storedText);
    layoutRef.current = result.layout;
    setLayout(result.layout);
    // Not an action of the user's: a failed save here shows nothing and goes again with the next change.
    if (result.save !== null && result.save !== storedText) commitLayout(result.layout, undefined, null).catch(() => {});
  }, [shownApps, storedText, appError, settings !== undefined, commitLayout]);

  // Icons the surface fills in go to the cells that show them, not into the layout: the grid stays as it is.
  const [icons] = useState(() => {
    const store = createLauncherIcons();
    store.update(apps);
    return store;
  });
  useLayoutEffect(() => void icons.update(apps), [icons, apps]);
  const iconOf = (app: LayoutApp): LayoutApp => {
    const icon = icons.get(app.path) ?? app.icon;
    return icon === app.icon ? app : { ...app, icon };
  };

  // ---- multi-selection ----
  const [multi, setMulti] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const askKeep = (then: (keep: boolean) => void) => {
    if (selected.size === 0) return then(false);
    setDialog({ kind: 'keep', text: keepSelectionQuestion(selected.size), clear: () => then(false), keep: () => then(true) });
  };
  const leaveMulti = () =>
    askKeep((keep) => {
      setMulti(false);
      if (!keep) setSelected(new Set());
    });
  const chooseCategory = (name: string) => {
    if (name === shownCategory) return;
    if (!multi) return setCategory(name);
    askKeep((keep) => {
      if (!keep) setSelected(new Set());
      setCategory(name);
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
  const [bouncing, setBouncing] = useState<string | null>(null);
  const [openFolder, setOpenFolder] = useState<string | null>(null);
  const [folderName, setFolderName] = useState('');
  const open = (app: LayoutApp) => {
    setBouncing(app.id);
    setTimeout(() => setBouncing((id) => (id === app.id ? null : id)), 450);
    openPath(app.path, app.targetPath).catch((error: unknown) => fail(errorText(error)));
  };
  const closeFolder = useCallback(() => {
    const current = layoutRef.current;
    if (!openFolder || !current) return setOpenFolder(null);
    const found = current.find((item) => item.id === openFolder);
    setOpenFolder(null);
    if (found && found.type === 'folder') {
      const name = folderName.trim() || found.name;
      commitLayout(renameFolder(current, openFolder, name)).catch(() => {});
    }
  }, [openFolder, folderName, commitLayout]);

  const onItemClick = (item: LayoutItem, e: ReactMouseEvent) => {
    if (item.type === 'folder') {
      setOpenFolder(item.id);
      setFolderName(item.name);
      return;
    }
    if (multi || e.ctrlKey || e.metaKey || e.shiftKey) {
      setMulti(true);
      setSelected((prev) => {
        const next = new Set(prev);
        if (next.has(item.name)) next.delete(item.name);
        else next.add(item.name);
        return next;
      });
      return;
    }
    open(item);
  };

  // ---- dock ----
  const writeDock = (apps: unknown[], order: string[]) => {
    writeJson(DOCK_APPS_KEY, apps);
    writeJson(DOCK_PINNED_ORDER_KEY, order);
    api.emitDockItemsUpdated().catch(() => {});
    onRefreshDock();
  };
  const sendToDock = (app: LayoutApp, index: number | null) => {
    const change = addToDock(readDockItems(), readPinnedOrder(), iconOf(app), index);
    if (!change) return;
    recordDockChange(app, []);
    writeDock(change.apps, change.order);
    if (!app.launcherId && layoutRef.current) commitLayout(updateApp(layoutRef.current, app.id, { launcherId: launcherIdOf(app) })).catch(() => {});
  };
  const takeOffDock = (app: LayoutApp) => {
    const change = removeFromDock(readDockItems(), readPinnedOrder(), app);
    recordDockChange(null, change.removed);
    writeDock(change.apps, change.order);
  };

  // ---- dragging ----
  const sensors = useSensors(useSensor(PointerSensor, POINTER_OPTIONS));
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const dockHover = useRef<{ hovered: boolean; insertIndex: number | null }>({ hovered: false, insertIndex: null });
  useShellEvent(api.EVENTS.externalDockAppDragHover, (payload) => {
    const p = (payload ?? {}) as { hovered?: unknown; insertIndex?: unknown };
    dockHover.current = { hovered: p.hovered === true, insertIndex: typeof p.insertIndex === 'number' ? p.insertIndex : null };
  });
  const grids = () => [...document.querySelectorAll<HTMLElement>('.launcher-grid')];
  const cardRef = useRef<HTMLDivElement | null>(null);
  const pointerOf = (e: DragMoveEvent | DragEndEvent): Point => {
    const start = e.activatorEvent as PointerEvent;
    return { x: start.clientX + e.delta.x, y: start.clientY + e.delta.y };
  };
  const setDragState = (next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  };
  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    const current = layoutRef.current;
    if (!current) return;
    const found = findItem(current, id);
    if (!found) return;
    const start = e.activatorEvent as PointerEvent;
    const self = document.querySelector(`[data-launcher-id="${CSS.escape(id)}"]`);
    const candidates: DropCandidate[] = [];
    const grid = self?.closest('.launcher-grid');
    for (const el of grid?.querySelectorAll<HTMLElement>('[data-launcher-id]') ?? []) {
      const cid = el.dataset.launcherId!;
      if (cid !== id) candidates.push({ id: cid, kind: el.dataset.launcherKind === 'folder' ? 'folder' : 'app', center: iconBox(el) });
    }
    setDragState({
      id,
      fromFolder: found.folder?.id ?? null,
      start: { x: start.clientX, y: start.clientY },
      center: self ? iconBox(self) : { x: start.clientX, y: start.clientY },
      candidates,
      target: null,
      overDock: false,
      dockIndex: null,
    });
    setTooltip(null);
    if (found.item.type === 'app') {
      api.emitExternalDockAppDragState({ active: true, app: { name: found.item.name, icon: iconOf(found.item).icon } }).catch(() => {});
    }
  };
  const onDragMove = (e: DragMoveEvent) => {
    const state = dragRef.current;
    if (!state) return;
    const pointer = pointerOf(e);
    const item = layoutRef.current && findItem(layoutRef.current, state.id)?.item;
    const isApp = item?.type === 'app';
    const dockIndex = isApp ? embeddedDockIndex(pointer) : null;
    const overDock = dockIndex !== null;
    document.body.classList.toggle(DRAG_OVER_DOCK_CLASS, overDock);
    if (dockIndex !== state.dockIndex) onEmbeddedDockInsertIndexChange(dockIndex);
    const inCard = state.fromFolder !== null;
    const canMerge = isApp && shownCategory === ALL_CATEGORY && !inCard;
    const intent = inCard ? { type: 'none' as const } : dragIntent(pointer, state.center, state.candidates, f * props.scale, canMerge);
    const target = intent.type === 'none' ? null : intent;
    if (target?.id !== state.target?.id || target?.type !== state.target?.type || overDock !== state.overDock || dockIndex !== state.dockIndex) {
      setDragState({ ...state, target, overDock, dockIndex });
    }
  };
  const endDrag = (e: DragEndEvent | null) => {
    const state = dragRef.current;
    setDragState(null);
    document.body.classList.remove(DRAG_OVER_DOCK_CLASS);
    if (state?.dockIndex !== null && state?.dockIndex !== undefined) onEmbeddedDockInsertIndexChange(null);
    const current = layoutRef.current;
    if (!state || !current) return;
    const found = findItem(current, state.id);
    if (found?.item.type === 'app') api.emitExternalDockAppDragState({ active: false }).catch(() => {});
    const hover = dockHover.current;
    dockHover.current = { hovered: false, insertIndex: null };
    if (!e || !found) return;
    const pointer = pointerOf(e);
    if (found.item.type === 'app' && (state.overDock || hover.hovered)) {
      sendToDock(found.item, hover.hovered && hover.insertIndex !== null ? hover.insertIndex : state.dockIndex);
      return;
    }
    if (state.fromFolder) {
      const card = cardRef.current?.getBoundingClientRect();
      const outside = !card || pointer.x < card.left || pointer.x > card.right || pointer.y < card.top || pointer.y > card.bottom;
      if (outside) {
        setOpenFolder(null);
        commitLayout(moveOutOfFolder(current, state.fromFolder, state.id)).catch(() => {});
      }
      return;
    }
    const target = state.target;
    if (target?.type === 'merge') {
      const onto = current.find((item) => item.id === target.id);
      if (onto?.type === 'folder') commitLayout(moveIntoFolder(current, [state.id], onto.id)).catch(() => {});
      else if (onto?.type === 'app') commitLayout(mergeIntoNewFolder(current, state.id, onto.id, Date.now())).catch(() => {});
      return;
    }
    if (target?.type === 'reorder') {
      if (current.some((i) => i.id === target.id) && current.some((i) => i.id === state.id)) commitLayout(reorder(current, state.id, target.id)).catch(() => {});
      return;
    }
    const overItem = state.candidates.some((c) => Math.hypot(c.center.x - pointer.x, c.center.y - pointer.y) < 40 * f * props.scale);
    const inGrid = grids().some((g) => {
      const r = g.getBoundingClientRect();
      return pointer.x >= r.left && pointer.x <= r.right && pointer.y >= r.top && pointer.y <= r.bottom;
    });
    if (inGrid && !overItem) commitLayout(moveToEnd(current, state.id)).catch(() => {});
  };
  useEffect(() => () => document.body.classList.remove(DRAG_OVER_DOCK_CLASS), []);

  // ---- tooltips ----
  const [tooltip, setTooltip] = useState<{ text: string; x: number; y: number; below: boolean } | null>(null);
  const onHover = (item: LayoutItem, e: ReactMouseEvent | null) => {
    if (!e || dragRef.current) return setTooltip(null);
    const el = (e.currentTarget as HTMLElement).querySelector('.launcher-icon, .launcher-folder-icon') ?? e.currentTarget;
    const r = el.getBoundingClientRect();
    const below = tooltipBelow(r.top / props.scale);
    setTooltip({ text: label(item), x: r.left + r.width / 2, y: below ? r.bottom + 6 : r.top - 6, below });
  };

  // ---- actions ----
  const appByName = (name: string) => (layoutRef.current ? flattenApps(layoutRef.current).find((a) => a.name === name) : undefined);
  const folders = (layout ?? []).filter((item): item is LayoutFolder => item.type === 'folder');

  const removeApps = (names: string[], batch: boolean) => {
    const next = [...new Set([...removed, ...names])];
    setRemoved(next);
    save((s) => ({ ...s, removedApps: [...new Set([...normalizeNameList(s.removedApps), ...names])] }), batch ? null : undefined)
      .then(() => batch && showToast(batchRemoved(names.length)))
      .catch((error: unknown) => batch && fail(`批量移除失败：${errorText(error)}`));
  };

  const assign = (names: string[], target: string | null, failure?: null) => {
    const next = { ...assignments };
    for (const name of names) {
      if (target === null) delete next[name];
      else next[name] = target;
    }
    setAssignments(next);
    return save((s) => {
      const stored = { ...normalizeAssignments(s.customAppCategories) };
      for (const name of names) {
        if (target === null) delete stored[name];
        else stored[name] = target;
      }
      return { ...s, customAppCategories: stored };
    }, failure);
  };

  const saveCategories = (next: { categories: string[]; assignments: Record<string, string> }) => {
    setCategories(next.categories);
    setAssignments(next.assignments);
    return save((s) => ({ ...s, launcherCategories: next.categories, customAppCategories: next.assignments }));
  };

  const promptCategory = (title: string, initial: string, allowed: string | undefined, done: (name: string) => void) =>
    setDialog({
      kind: 'prompt',
      title,
      value: initial,
      run: (value) => {
        const check = checkCategoryName(value, categories, allowed);
        if (check === 'required') return t('launcher.category.required');
        if (check !== 'ok') return t('launcher.category.duplicate');
        done(value.trim());
        return null;
      },
    });

  const newCategory = (then?: (name: string) => void) =>
    promptCategory(t('launcher.create.menu.category'), '', undefined, (name) => {
      saveCategories({ categories: [...categories, name], assignments }).then(() => then?.(name)).catch(() => {});
    });

  const newFolder = () =>
    setDialog({
      kind: 'prompt',
      title: '新建文件夹',
      value: '新建文件夹',
      run: (value) => {
        if (!layoutRef.current) return null;
        commitLayout(addFolderAtFront(layoutRef.current, value, Date.now())).catch(() => {});
        setCategory(ALL_CATEGORY);
        return null;
      },
    });

  const resetRemoved = () => {
    if (removed.length === 0) return showToast(removedReset(0));
    const count = removed.length;
    setRemoved([]);
    save((s) => ({ ...s, removedApps: [] }), '重置删除清单失败，请重试').then(() => showToast(removedReset(count))).catch(() => {});
  };

  const addApplication = async () => {
    let path: string | null;
    try {
      path = await api.selectFile();
    } catch {
      return fail('选择应用失败，请重试');
    }
    if (!path) return;
    if (!LAUNCHABLE_EXTENSIONS.has(extensionOf(path))) return fail('新增应用失败：请选择可启动的应用文件（如 .exe、.lnk 或 .url）');
    const icon = await api.withTimeout(api.getLocalFileIcon(path), ICON_TIMEOUT_MS, '读取文件图标').catch(() => null);
    const current = layoutRef.current ?? [];
    const outcome = addManualApp(current, apps, path, icon ?? null);
    const names = [outcome.item.name, outcome.item.id];
    const restored = names.some((n) => removed.includes(n));
    setRemoved(removed.filter((n) => !names.includes(n)));
    const dropNames = (s: AppSettings) => ({ ...s, removedApps: normalizeNameList(s.removedApps).filter((n) => !names.includes(n)) });
    commitLayout(outcome.layout, dropNames, '新增应用失败，请重试')
      .then(() => showToast(appAdded(label(outcome.item), restored)))
      .catch(() => {});
  };

  const rename = (app: LayoutApp) =>
    setDialog({
      kind: 'prompt',
      title: t('sys.menu.rename'),
      value: label(app),
      run: async (value) => {
        const name = value.trim();
        if (!name) return null;
        const current = layoutRef.current;
        const item = current ? findItem(current, app.id)?.item : undefined;
        if (!current || !item || item.type !== 'app') {
          fail('未找到要重命名的软件，请刷新后重试');
          return null;
        }
        let path = item.path;
        if (['lnk', 'url'].includes(extensionOf(item.path))) {
          try {
            path = await api.renameSystemApp(item.path, name);
          } catch (error) {
            fail(errorText(error) || '重命名失败，请重试');
            return null;
          }
        }
        const moved = assignments[item.name];
        commitLayout(updateApp(current, item.id, { name, path }), moved ? (s) => {
          const stored = { ...normalizeAssignments(s.customAppCategories) };
          delete stored[item.name];
          stored[name] = moved;
          return { ...s, customAppCategories: stored };
        } : undefined).catch(() => {});
        if (moved) setAssignments((prev) => {
          const next = { ...prev, [name]: moved };
          delete next[item.name];
          return next;
        });
        onAppRenamed(item.path, { name, path });
        await renameDockEntries(iconOf(item), { ...iconOf(item), name, path });
        return null;
      },
    });

  const renameDockEntries = async (before: LayoutApp, after: LayoutApp) => {
    const lists = readDockItems();
    const identity = (path: string) => api.resolveRunningAppIdentity(path).catch(() => null);
    const newIdentity = await identity(after.path);
    let changed = false;
    const nextApps = await Promise.all(
      lists.apps.map(async (entry) => {
        const id = launcherIdOf(before);
        const samePath = launcherPathKey(entry.path) !== '' && [before.path, after.path, before.targetPath].some((p) => p && launcherPathKey(p) === launcherPathKey(entry.path));
        let same = entry.launcherId === id || samePath || entry.name === before.name;
        if (!same && newIdentity && typeof entry.path === 'string') same = (await identity(entry.path)) === newIdentity;
        if (!same) return entry;
        changed = true;
        return { ...entry, name: after.name, path: after.path, icon: after.icon ?? entry.icon ?? null, launcherId: id };
      }),
    );
    if (changed) writeDock(nextApps, readPinnedOrder());
  };

  const emptyBin = () =>
    api.emptyRecycleBin().then(
      (emptied) => emptied && showToast(t('recycle.emptied')),
      (error: unknown) => fail(errorText(error)),
    );

  const runOr = (p: Promise<unknown>) => p.catch((error: unknown) => fail(errorText(error)));

  const appMenu = (app: LayoutApp): MenuEntry[] => {
    const onDock = isOnDock(readDockItems().apps, app);
    const current = categoryOf(app.name, assignments);
    const entries: MenuEntry[] = [
      { label: t('sys.menu.open'), run: () => open(app) },
      { label: t('sys.menu.open.path'), run: () => void runOr(api.revealPath(app.path)) },
      { label: t('sys.menu.run.as.admin'), run: () => void runOr(api.runPathAsAdministrator(app.path)) },
      { label: t(onDock ? 'sys.menu.remove.from.dock' : 'sys.menu.add.to.dock'), run: () => (onDock ? takeOffDock(app) : sendToDock(app, null)) },
      { label: t('sys.menu.rename'), run: () => rename(app) },
      {
        label: t('sys.menu.move.to'),
        children: [
          { label: '移动到文件夹', hint: true },
          ...folders.map((folder) => ({
            label: folder.name,
            run: () => layoutRef.current && commitLayout(moveIntoFolder(layoutRef.current, [app.id], folder.id)).catch(() => {}),
          })),
          { label: '移动到分类', hint: true },
          ...categories.filter((c) => c !== ALL_CATEGORY).map((c) => ({ label: categoryLabel(c), checked: c === current, run: () => void assign([app.name], c).catch(() => {}) })),
          { label: t('sys.menu.restore.default'), run: () => void assign([app.name], null).catch(() => {}) },
        ],
      },
      { label: t('sys.menu.remove.app'), danger: true, run: () => removeApps([app.name], false) },
    ];
    if (isRecycleBin(app)) entries.push({ label: t('dock.context.empty.recycle.bin'), run: () => void emptyBin() });
    return entries;
  };
  const areaMenu = (): MenuEntry[] => [
    { label: t('refresh.apps'), run: () => void onRefreshApps().catch(() => {}) },
    { label: t('launcher.create.menu.app'), run: () => void addApplication() },
    { label: t('launcher.create.menu.folder'), run: newFolder },
    { label: t('launcher.create.menu.category'), run: () => newCategory() },
    { label: t('launcher.create.menu.reset.removed'), run: resetRemoved },
  ];
  const openMenu = (e: ReactMouseEvent, entries: MenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setTooltip(null);
    setMenu({ x: e.clientX, y: e.clientY, entries });
  };
  const categoryMenu = (name: string): MenuEntry[] =>
    name === ALL_CATEGORY
      ? []
      : [
          {
            label: t('launcher.category.rename'),
            run: () =>
              promptCategory(t('launcher.category.rename'), name, name, (to) => {
                if (to === name) return;
                saveCategories(renameCategory({ categories, assignments }, name, to, flattenApps(layoutRef.current ?? []).map((a) => a.name))).catch(() => {});
                if (category === name) setCategory(to);
              }),
          },
          {
            label: t('launcher.category.delete'),
            danger: true,
            run: () =>
              setDialog({
                kind: 'confirm',
                title: t('launcher.category.delete'),
                text: t('launcher.category.delete.confirm', { name: categoryLabel(name) }),
                ok: t('launcher.category.confirm'),
                run: () => {
                  saveCategories(deleteCategory({ categories, assignments }, name)).catch(() => {});
                  if (category === name) setCategory(ALL_CATEGORY);
                },
              }),
          },
        ];

  // ---- batch bar ----
  const selectedNames = [...selected];
  const allSelected = viewApps.length > 0 && viewApps.every((a) => selected.has(a.name));
  const batchMove = (e: ReactMouseEvent) =>
    openMenu(e, [
      ...folders.map((folder) => ({
        label: folder.name,
        run: () => {
          const current = layoutRef.current;
          if (!current) return;
          const ids = selectedNames.map((n) => appByName(n)?.id).filter((id): id is string => !!id);
          commitLayout(moveIntoFolder(current, ids, folder.id), undefined, null)
            .then(() => showToast(movedToFolder(ids.length, folder.name)))
            .catch((error: unknown) => fail(`移动到文件夹失败：${errorText(error)}`));
        },
      })),
      ...categories.filter((c) => c !== ALL_CATEGORY).map((c) => ({
        label: categoryLabel(c),
        run: () => {
          assign(selectedNames, c, null)
            .then(() => showToast(movedToCategory(selectedNames.length, categoryLabel(c))))
            .catch((error: unknown) => fail(`批量调整分类失败：${errorText(error)}`));
        },
      })),
      {
        label: '新建分类...',
        run: () =>
          newCategory((name) => {
            assign(selectedNames, name, null)
              .then(() => showToast(movedToCategory(selectedNames.length, name)))
              .catch((error: unknown) => fail(`批量调整分类失败：${errorText(error)}`));
            setMulti(false);
            setSelected(new Set());
          }),
      },
    ]);

  // ---- full screen and measuring ----
  const full = useFullscreen(props.fullscreenRequestToken, props.fullscreenRequested, props.onDockFullscreenClose);
  const [measured, setMeasured] = useState<{ embedded: number | null; full: number | null }>({ embedded: null, full: null });
  const observe = (which: 'embedded' | 'full') => (el: HTMLDivElement | null) => {
    if (!el) return;
    const width = el.clientWidth;
    if (width > 0 && Math.abs((measured[which] ?? 0) - width) > 1) setMeasured((m) => ({ ...m, [which]: width }));
  };
  useEffect(() => {
    const onResize = () => setMeasured({ embedded: null, full: null });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  useEffect(() => {
    if (!full.open) return undefined;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && !menu && !openFolder && full.close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full, dialog, menu, openFolder]);

  const desktopMode = typeof settings?.desktopMode === 'string' ? settings.desktopMode : 'office';
  const [scrollWindow, setScrollWindow] = useState({ embedded: { top: 0, height: 600 }, full: { top: 0, height: 1000 } });

  const itemMenu = (item: LayoutItem): MenuEntry[] =>
    item.type === 'folder'
      ? [{ label: t('sys.menu.dissolve.folder'), run: () => layoutRef.current && commitLayout(dissolveFolder(layoutRef.current, item.id)).catch(() => {}) }]
      : appMenu(item);
  const latestEvents = useRef<ItemEvents | null>(null);
  useLayoutEffect(() => {
    latestEvents.current = { click: onItemClick, menu: (item, e) => openMenu(e, itemMenu(item)), hover: onHover };
  });
  const [events] = useState<ItemEvents>(() => ({
    click: (item, e) => latestEvents.current?.click(item, e),
    menu: (item, e) => latestEvents.current?.menu(item, e),
    hover: (item, e) => latestEvents.current?.hover(item, e),
  }));
  // The cells' places change with the items and the columns, not with each drawing of the grid.
  const placements = useRef<Partial<Record<'embedded' | 'full', { items: readonly LayoutItem[]; columns: number; placed: ReturnType<typeof placeItems> }>>>({});
  const placeFor = (mode: 'embedded' | 'full', items: readonly LayoutItem[], columns: number) => {
    const last = placements.current[mode];
    if (last && last.items === items && last.columns === columns) return last.placed;
    const placed = placeItems(items.map((i) => i.type), columns);
    placements.current[mode] = { items, columns, placed };
    return placed;
  };

  const renderGrid = (mode: 'embedded' | 'full') => {
    const size =
      mode === 'embedded'
        ? embeddedGrid(measured.embedded, desktopMode, f)
        : fullscreenGrid(measured.full, window.innerWidth, window.innerHeight, props.scale, f);
    const cellW = (mode === 'embedded' ? 80 : 88) * f;
    const gapX = (mode === 'embedded' ? 14 : 38) * f;
    const cellH = mode === 'embedded' ? 86 * f : 96;
    const gapY = mode === 'embedded' ? 10 * f : 26;
    const items = shownCategory === ALL_CATEGORY ? view : viewApps;
    const { cells, rowsUsed } = placeFor(mode, items, size.columns);
    const rows = Math.max(size.rows, rowsUsed);
    return (
      <div
        ref={observe(mode)}
        className={`launcher-grid launcher-grid-${mode}`}
        style={{ height: rows * (cellH + gapY), minHeight: Math.min(rows, size.rows) * (cellH + gapY) }}
        onContextMenu={(e) => openMenu(e, areaMenu())}
      >
        {items.map((item, i) => {
          const cell = cells[i];
          // Only the rows in view (and a margin) are drawn, however many applications there are.
          const top = cell.row * (cellH + gapY);
          const win = scrollWindow[mode];
          if (top + cell.span * (cellH + gapY) < win.top - VIEW_MARGIN_PX || top > win.top + win.height + VIEW_MARGIN_PX) return null;
          const style: CSSProperties = {
            left: cell.col * (cellW + gapX),
            top: cell.row * (cellH + gapY),
            width: cell.span * cellW + (cell.span - 1) * gapX,
            height: cell.span * cellH + (cell.span - 1) * gapY,
          };
          return (
            <LauncherItem
              key={item.id}
              item={item}
              style={style}
              f={f}
              label={label}
              selected={multi && item.type === 'app' && selected.has(item.name)}
              bouncing={bouncing === item.id}
              target={drag?.target?.id === item.id}
              dragging={drag?.id === item.id}
              icons={icons}
              events={events}
            />
          );
        })}
      </div>
    );
  };

  const folderCard = () => {
    const folder = layout?.find((item) => item.id === openFolder);
    if (!folder || folder.type !== 'folder') return null;
    return createPortal(
      <div className="launcher-folder-overlay" onMouseDown={(e) => e.target === e.currentTarget && closeFolder()}>
        <div ref={cardRef} className="launcher-folder-card" onKeyDown={(e) => e.key === 'Escape' && closeFolder()}>
          <input className="launcher-folder-name" value={folderName} onChange={(e) => setFolderName(e.target.value)} />
          <div className="launcher-folder-children">
            {folder.children.filter((c) => !removedSet.has(c.name)).map((child) => (
              <LauncherItem
                key={child.id}
                item={child}
                style={{ position: 'relative', width: 80 * f, height: 86 * f }}
                f={f}
                label={label}
                selected={false}
                bouncing={bouncing === child.id}
                target={false}
                dragging={drag?.id === child.id}
                icons={icons}
                events={events}
              />
            ))}
          </div>
        </div>
      </div>,
      document.body,
    );
  };
  useEffect(() => {
    if (!openFolder) return undefined;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && !menu && closeFolder();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openFolder, closeFolder, dialog, menu]);

  const body = (mode: 'embedded' | 'full') => {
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
      content = renderGrid(mode);
    }
    return (
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={sensors} onDragStart={onDragStart} onDragMove={onDragMove} onDragEnd={endDrag} onDragCancel={() => endDrag(null)}>
        <div className={`app-launcher app-launcher-${mode}`} style={{ ['--launcher-scale' as string]: f }} onContextMenu={(e) => openMenu(e, areaMenu())}>
          <div className="launcher-toolbar">
            <DndContext
              accessibility={DRAG_ACCESSIBILITY}
              sensors={sensors}
              onDragEnd={(e) => {
                if (!e.over) return;
                const from = categories.indexOf(String(e.active.id));
                const to = categories.indexOf(String(e.over.id));
                const next = reorderCategories(categories, from, to);
                if (next.join('\n') !== categories.join('\n')) saveCategories({ categories: next, assignments }).catch(() => {});
              }}
            >
              <SortableContext items={categories.slice(1)} strategy={horizontalListSortingStrategy}>
                <div className="launcher-categories">
                  <button type="button" className={`launcher-category${shownCategory === ALL_CATEGORY ? ' active' : ''}`} onClick={() => chooseCategory(ALL_CATEGORY)}>
                    {categoryLabel(ALL_CATEGORY)}
                  </button>
                  {categories.slice(1).map((name) => (
                    <CategoryTab key={name} name={name} label={categoryLabel(name)} active={name === shownCategory} onClick={() => chooseCategory(name)} onContextMenu={(e) => openMenu(e, categoryMenu(name))} />
                  ))}
                </div>
              </SortableContext>
            </DndContext>
            <button type="button" className={`launcher-tool${multi ? ' active' : ''}`} onClick={() => (multi ? leaveMulti() : setMulti(true))}>多选</button>
            {mode === 'embedded' ? (
              <button type="button" className="launcher-tool" onClick={full.openHere}>全屏展示</button>
            ) : (
              <input
                type="range"
                className="launcher-scale"
                min={0}
                max={100}
                value={itemScale}
                aria-label={ITEM_SCALE_LABEL}
                onChange={(e) => {
                  const value = normalizeItemScale(e.target.value);
                  setItemScale(value);
                  writeText(ITEM_SCALE_KEY, String(value));
                }}
              />
            )}
          </div>
          {multi && (
            <div className="launcher-batch-bar">
              <span>{selectedCount(selected.size)}</span>
              <button type="button" onClick={() => setSelected(allSelected ? new Set() : new Set(viewApps.map((a) => a.name)))}>{allSelected ? '取消全选' : '全选'}</button>
              <button type="button" disabled={selected.size === 0} onClick={batchMove}>移动到</button>
              <button type="button" disabled={selected.size === 0} onClick={() => { removeApps(selectedNames, true); setSelected(new Set()); }}>移除</button>
              <button type="button" onClick={leaveMulti}>退出多选</button>
            </div>
          )}
          <div
            className="launcher-scroll"
            // Embedded, the panel is as tall as its rows whatever it holds; more items scroll inside it.
            style={mode === 'embedded' ? { height: embeddedGrid(measured.embedded, desktopMode, f).rows * (86 + 10) * f, flex: 'none' } : undefined}
            ref={(el) => {
              if (el && el.clientHeight > 0 && el.clientHeight !== scrollWindow[mode].height) setScrollWindow((w) => ({ ...w, [mode]: { top: el.scrollTop, height: el.clientHeight } }));
            }}
            onScroll={(e) => {
              const el = e.currentTarget;
              setScrollWindow((w) => ({ ...w, [mode]: { top: el.scrollTop, height: el.clientHeight || w[mode].height } }));
            }}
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
      {folderCard()}
      {tooltip && !drag && createPortal(<div className={`launcher-tooltip${tooltip.below ? ' below' : ''}`} style={{ left: tooltip.x, top: tooltip.y }}>{tooltip.text}</div>, document.body)}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} close={closeMenu} />}
      {dialog && <PageDialog spec={dialog} close={closeDialog} t={t} />}
      {toast && createPortal(toast, document.body)}
    </>
  );
}
