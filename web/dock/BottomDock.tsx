// The dock bar: pinned web links, the tool section (applications, system tools and files in one order),
// running applications that are not pinned and the system buttons. "floating" inside the dock window
// (magnification, tooltips, reflections, dragging the whole bar); "embedded" in the main page, scaled
// down to fit its parent.
import { DndContext, DragOverlay, PointerSensor, useDraggable, useDroppable, useSensor, useSensors, type DragEndEvent, type DragMoveEvent, type DragOverEvent, type DragStartEvent } from '@dnd-kit/core';
import { AppWindow, ChevronUp, Globe, Menu, Search, Volume2, VolumeX, Wifi } from 'lucide-react';
import { motion, useMotionValue, useSpring, useTransform, type MotionValue } from 'motion/react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import * as api from '../api';
import type { RunningApp } from '../api';
import { DRAG_ACCESSIBILITY, DRAG_ROLE_DESCRIPTION } from '../common/dragTexts';
import { isRecord, writeJson } from '../common/storage';
import { createAttentionMarks, createBounces, createPreviewTimers } from './dockBarTimers';
import {
  DOCK_APPS_KEY,
  DOCK_EDIT_REQUEST_KEY,
  DOCK_FILES_KEY,
  DOCK_PINNED_ORDER_KEY,
  DOCK_SYSTEM_TOOLS_KEY,
  DOCK_WEBLINKS_KEY,
} from '../common/dockKeys';
import {
  bootstrapDockItems,
  MAIN_SURFACE_PATH,
  rememberRemovedTaskbarApp,
  normalizeDockSystemTools,
  readDockItems,
  readPinnedOrder,
  splitDockAppsAndFiles,
  systemToolLabelKey,
  forgetRemovedTaskbarApp,
  type DockItem,
  type DockLists,
} from './dockDefaults';
import { barExtent, embeddedScale, EMBEDDED_FIT, FIT_STEP, insertIndexAt, magnificationReserve, magnifiedSize, MAGNIFIER_SPRING, magnifierSizes, screenAnchor, stepped, type MagnifierSizes } from './dockMath';
import {
  badgeText,
  barLayout,
  clickAction,
  isRunningAppPinned,
  listEntryId,
  matchRunningApps,
  menuEntries,
  menuPosition,
  orderEntries,
  orderWithEntryAt,
  parseEntryId,
  runningAccessibleName,
  runningEntryId,
  systemToolEntryId,
  toolSectionIds,
  TOOLS_DROP_ID,
  unpinnedRunningApps,
  type BarEntry,
  type MenuEntry,
} from './dockModel';
import { dockEdge, isVerticalEdge, type DockEdge } from './dockSettings';
import { POINTER_EVENT, type PointerDetail } from './dockShell';
import { DockSystemToolIcon } from './DockSystemToolIcon';
import { DOCK_ITEM_ICONS } from './dockItemIcons';
import { useI18n } from '../common/i18n';
import { getCurrentWindow } from '../platform';
import './BottomDock.css';

export const MUTE_POLL_MS = 1200;
const FLOATING_DRAG_PX = 12;
const SPECIAL_ICON_PATHS = ['shell:recyclebinfolder', 'shell:mycomputerfolder'];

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

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const log = (prefix: string) => (error: unknown) => console.warn(prefix, error);

function writeLists(lists: Partial<DockLists>) {
  if (lists.webLinks) writeJson(DOCK_WEBLINKS_KEY, lists.webLinks);
  if (lists.apps) writeJson(DOCK_APPS_KEY, lists.apps);
  if (lists.files) writeJson(DOCK_FILES_KEY, lists.files);
  if (lists.systemTools) writeJson(DOCK_SYSTEM_TOOLS_KEY, lists.systemTools);
}

// The payload of `dock-items-updated`, else the stored lists (normalised ones written back).
export function loadDockLists(payload: unknown): { lists: DockLists; order: string[] } {
  let lists: DockLists;
  if (isRecord(payload)) {
    const asItems = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord).map((i) => ({ ...i, name: text(i.name) }) as DockItem) : []);
    const split = splitDockAppsAndFiles(asItems(payload.apps), asItems(payload.files));
    lists = { webLinks: asItems(payload.webLinks), apps: split.apps, files: split.files, systemTools: normalizeDockSystemTools(payload.systemTools) };
    writeLists(lists);
  } else {
    lists = readDockItems();
    writeLists({ apps: lists.apps, files: lists.files });
  }
  lists = { ...lists, systemTools: normalizeDockSystemTools(lists.systemTools) };
  const order = orderEntries(readPinnedOrder(), toolSectionIds(lists.apps, lists.systemTools, lists.files));
  writeJson(DOCK_PINNED_ORDER_KEY, order);
  return { lists, order };
}

// ---- magnification ----

interface Magnifier {
  pointer: MotionValue<number>;
  sizes: MagnifierSizes;
  peak: number;
  enabled: boolean;
  // Item centres along the edge with the bar at rest, measured in one pass when the pointer arrives, so
  // no item forces a layout of its own on every pointer step.
  restCentres: ReadonlyMap<string, number>;
}

function useMagnifiedSize(m: Magnifier, entryId: string): MotionValue<number> {
  const target = useTransform(m.pointer, (p) => {
    const centre = m.restCentres.get(entryId);
    if (!m.enabled || !Number.isFinite(p) || centre === undefined) return m.sizes.base;
    return magnifiedSize(p - centre, m.sizes, m.peak);
  });
  return useSpring(target, MAGNIFIER_SPRING);
}

// ---- one item ----

interface ItemProps {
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

function DockItemView(p: ItemProps) {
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

function ItemIcon({ item, fallback }: { item: DockItem; fallback: string }) {
  if (typeof item.icon === 'string' && item.icon) return <img src={item.icon} alt="" draggable={false} />;
  const Icon = DOCK_ITEM_ICONS[text(item.iconName)] ?? DOCK_ITEM_ICONS[fallback] ?? Globe;
  return <Icon className="dock-item-glyph" aria-hidden="true" />;
}

function ToolsSection(p: { children: ReactNode; vertical: boolean }) {
  const drop = useDroppable({ id: TOOLS_DROP_ID });
  return (
    <div ref={drop.setNodeRef} className={`dock-section tools${p.vertical ? ' vertical' : ''}`} data-dock-section="tools">
      {p.children}
    </div>
  );
}

// ---- the bar ----

interface MenuState {
  left: number;
  top: number;
  entries: MenuEntry[];
  target: BarEntry | 'bar';
}

export function BottomDock(props: BottomDockProps) {
  const { t } = useI18n();
  const mode = props.mode ?? 'embedded';
  const floating = mode === 'floating';
  const edge = dockEdge(props.position);
  const vertical = floating && isVerticalEdge(edge);
  const scale = props.scale ?? 1;
  const showMenu = props.showSystemMenu !== false;
  const showSearch = props.showDockSearch !== false;
  const showNetwork = props.showSystemNetwork !== false;
  const showSound = props.showSystemSound !== false;
  const showTray = props.showSystemTray !== false;
  const externalIndex = props.externalAppInsertIndex ?? null;

  const [lists, setLists] = useState<DockLists>({ webLinks: [], apps: [], files: [], systemTools: [] });
  const [order, setOrder] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [running, setRunning] = useState<RunningApp[]>([]);
  const [pathMap, setPathMap] = useState<Map<string, string> | null>(null);
  const [muted, setMuted] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [attention, setAttention] = useState<ReadonlySet<string>>(new Set());
  const [bounces, setBounces] = useState<ReadonlyMap<string, number>>(new Map());
  const [dragging, setDragging] = useState<{ id: string; kind: 'tool' | 'web' | 'running' } | null>(null);
  const [runningInsert, setRunningInsert] = useState<number | null>(null);
  const [tooltip, setTooltip] = useState<string | null>(null);
  const [fit, setFit] = useState(1);
  const [outerLength, setOuterLength] = useState<number | null>(null);
  const [embeddedFit, setEmbeddedFit] = useState(1);

  const itemDragRef = useRef(false);
  const orderBeforeDrag = useRef<string[] | null>(null);
  const justDragged = useRef(false);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const outerRef = useRef<HTMLDivElement | null>(null);
  const props$ = useRef(props);
  props$.current = props;

  // ---- lists ----
  const reload = useCallback((payload?: unknown) => {
    if (itemDragRef.current) return;
    const next = loadDockLists(payload);
    setLists(next.lists);
    setOrder(next.order);
    setLoaded(true);
  }, []);

  useEffect(() => {
    let live = true;
    reload();
    bootstrapDockItems({ syncTaskbarPins: true })
      .then(() => live && reload())
      .catch(log('Failed to bootstrap Dock items:'));
    const onStorage = () => reload();
    window.addEventListener('storage', onStorage);
    const off = api.onDockItemsUpdated((payload) => reload(payload)).catch(() => () => {});
    return () => {
      live = false;
      window.removeEventListener('storage', onStorage);
      void off.then((f) => f());
    };
  }, [reload]);

  // ---- running applications: listen first, then ask ----
  useEffect(() => {
    let live = true;
    let eventArrived = false;
    const off = api
      .onRunningAppsChanged((apps) => {
        eventArrived = true;
        if (live && Array.isArray(apps)) setRunning(apps);
      })
      .catch(() => () => {});
    void off.then(() =>
      api.getRunningApps().then(
        (apps) => live && !eventArrived && Array.isArray(apps) && setRunning(apps),
        log('Failed to load running apps:'),
      ),
    );
    return () => {
      live = false;
      void off.then((f) => f());
    };
  }, []);

  // ---- the path map ----
  const pathsKey = lists.apps.map((a) => text(a.path).trim()).join('\n');
  const runningKey = running.map((r) => `${r.identity}|${r.executablePath}`).join('\n');
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    const paths = [...new Set(lists.apps.map((a) => text(a.path).trim()).filter((p) => p !== ''))];
    Promise.all(paths.map((p) => api.resolveRunningAppIdentity(p).then((id) => [p, id] as const, () => [p, null] as const))).then((pairs) => {
      if (!live) return;
      const map = new Map<string, string>();
      for (const [p, id] of pairs) if (typeof id === 'string' && id) map.set(p, id);
      setPathMap(map);
    });
    return () => {
      live = false;
    };
  }, [loaded, pathsKey, runningKey]);

  const matches = useMemo(() => matchRunningApps(lists.apps, running, pathMap ?? new Map()), [lists.apps, running, pathMap]);
  const unpinned = useMemo(() => (pathMap ? unpinnedRunningApps(lists.apps, running, matches) : []), [lists.apps, running, matches, pathMap]);

  // ---- badges ----
  const attentionMarks = useMemo(() => createAttentionMarks(setAttention), []);
  useEffect(() => () => attentionMarks.dispose(), [attentionMarks]);
  useEffect(() => {
    attentionMarks.update(new Map(running.map((r) => [r.id, badgeText(r.notificationBadge) || null])));
  }, [running, attentionMarks]);

  const bounce = useMemo(() => createBounces(setBounces), []);
  useEffect(() => () => bounce.dispose(), [bounce]);

  // ---- preview ----
  const preview = useMemo(
    () =>
      createPreviewTimers<api.PreviewAnchor>({
        show: (ids, anchor) => void api.showRunningAppPreview(ids, anchor).catch(log('Failed to show running app preview:')),
        hide: (immediate) => void api.hideRunningAppPreview(immediate).catch(log('Failed to hide running app preview:')),
      }),
    [],
  );
  const hidePreviewNow = useCallback(() => preview.hideNow(), [preview]);
  useEffect(() => {
    const onBlur = () => preview.hideNow();
    const onVisibility = () => document.visibilityState === 'hidden' && preview.hideNow();
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
      preview.hideNow();
      preview.dispose();
    };
  }, [preview]);

  const innerPosition = useRef<{ x: number; y: number } | null>(null);
  const enterRunning = useCallback(
    (app: RunningApp, el: HTMLElement) => {
      preview.enter(
        app.windows.map((w) => w.id),
        () => {
          if (!el.isConnected) return null;
          const r = el.getBoundingClientRect();
          // Until the shell answered, the page's own idea of its place.
          const inner = innerPosition.current ?? { x: window.screenX, y: window.screenY };
          const a = screenAnchor(inner, { left: r.left, top: r.top, width: r.width, height: r.height }, window.devicePixelRatio || 1);
          return { anchorX: a.left, anchorY: a.top, anchorWidth: a.width, anchorHeight: a.height, dockPosition: edge };
        },
      );
    },
    [preview, edge],
  );
  useEffect(() => {
    let live = true;
    const read = () =>
      getCurrentWindow()
        .innerPosition()
        .then((p) => {
          if (live) innerPosition.current = { x: p.x, y: p.y };
        })
        .catch(() => {});
    if (running.length > 0) void read();
    return () => {
      live = false;
    };
  }, [running.length, edge]);

  // ---- the mute poll while the sound half shows ----
  useEffect(() => {
    if (!showSound) return;
    let live = true;
    const ask = () =>
      api.getSystemSoundState().then(
        (state) => live && setMuted(state?.muted === true),
        () => {},
      );
    void ask();
    const timer = setInterval(ask, MUTE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [showSound]);

  // ---- icons for items without one ----
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!loaded) return;
    const ask = (section: 'webLinks' | 'apps' | 'files', item: DockItem, key: string, fetch: () => Promise<string | null | undefined>) => {
      const askKey = `${section}|${key}`;
      if (asked.current.has(askKey)) return;
      asked.current.add(askKey);
      fetch().then(
        (icon) => {
          if (typeof icon !== 'string' || !icon || icon === item.icon) return;
          const stored = readDockItems();
          const list = stored[section].map((i) => (text(i.url) === text(item.url) && text(i.path) === text(item.path) ? { ...i, icon } : i));
          writeLists({ [section]: list });
          setLists((prev) => ({ ...prev, [section]: prev[section].map((i) => (text(i.url) === text(item.url) && text(i.path) === text(item.path) ? { ...i, icon } : i)) }));
        },
        () => {},
      );
    };
    for (const link of lists.webLinks) if (!link.icon && text(link.url)) ask('webLinks', link, text(link.url), () => api.getWebsiteFaviconCached(text(link.url)));
    for (const section of ['apps', 'files'] as const) {
      for (const item of lists[section]) {
        const path = text(item.path);
        if (!path) continue;
        if (path.trim().toLowerCase() === MAIN_SURFACE_PATH) {
          ask(section, item, path, () => api.getCurrentAppInfo().then((info) => info?.icon ?? null));
        } else if (!item.icon || SPECIAL_ICON_PATHS.includes(path.trim().toLowerCase())) {
          ask(section, item, path, () => api.getLocalFileIcon(path));
        }
      }
    }
  }, [loaded, lists]);

  // ---- entries ----
  const toolEntries = useMemo(() => {
    const byId = new Map<string, BarEntry>();
    lists.apps.forEach((item, index) => byId.set(listEntryId('apps', item, index), { kind: 'app', item, index, running: matches.get(index) ?? null }));
    lists.systemTools.forEach((toolId) => byId.set(systemToolEntryId(toolId), { kind: 'tool', toolId }));
    lists.files.forEach((item, index) => byId.set(listEntryId('files', item, index), { kind: 'file', item, index }));
    return order.filter((id) => byId.has(id)).map((id) => ({ id, entry: byId.get(id)! }));
  }, [lists, order, matches]);

  const layout = barLayout({
    webLinks: lists.webLinks.length,
    toolEntries: toolEntries.length,
    running: unpinned.length,
    system: { menu: showMenu, search: showSearch, network: showNetwork, sound: showSound, tray: showTray },
    externalInsert: externalIndex !== null,
    draggingRunning: dragging?.kind === 'running',
  });

  // ---- magnification ----
  const sizes = magnifierSizes(scale, props.iconScale ?? 1, props.magnification ?? 110.5);
  const pointer = useMotionValue(Number.POSITIVE_INFINITY);
  const [pointerActive, setPointerActive] = useState(false);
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
        for (const el of panelRef.current?.querySelectorAll<HTMLElement>('[data-dock-entry-id]') ?? []) {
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
    [pointer, vertical, sizes.base],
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

  // The required extent and the fit factor, measured with the items at rest.
  const itemCount = lists.webLinks.length + toolEntries.length + unpinned.length;
  useLayoutEffect(() => {
    if (!floating || pointerActive || !panelRef.current) return;
    const panel = panelRef.current.getBoundingClientRect();
    const resting = vertical ? panel.height : panel.width;
    const start = vertical ? panel.top : panel.left;
    const centres = [...panelRef.current.querySelectorAll<HTMLElement>('[data-dock-entry-id]')].map((el) => {
      const r = el.getBoundingClientRect();
      return (vertical ? r.top + r.height / 2 : r.left + r.width / 2) - start;
    });
    const reserve = magnificationReserve(centres, sizes);
    const extent = barExtent(resting, reserve, props.maxExtent ?? Infinity);
    props$.current.onRequiredExtentChange?.(extent.required);
    setFit((prev) => stepped(prev, extent.fit, FIT_STEP));
    setOuterLength(extent.outer);
  });

  // ---- embedded fitting ----
  useEffect(() => {
    if (floating) return;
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
      setEmbeddedFit((prev) => stepped(prev, embeddedScale(parentWidth, maxWidth, natural), EMBEDDED_FIT.step));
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
  }, [floating, itemCount]);

  // ---- clicks ----
  const run = (entry: BarEntry, key: string) => {
    if (justDragged.current) {
      justDragged.current = false;
      return;
    }
    const action = clickAction(entry);
    switch (action.do) {
      case 'openUrl':
        void api.openUrl(action.url).catch(() => {});
        break;
      case 'toggleMain':
        hidePreviewNow();
        void api.toggleMainWindow().catch(log('Failed to toggle the main window:'));
        return;
      case 'toggleRunning':
        hidePreviewNow();
        void api.toggleRunningApp(action.appId).catch(log('Failed to toggle running app:'));
        return;
      case 'openOrFocus':
        void api.toggleOrFocusApp(action.path, action.targetPath).catch(log('Failed to open app:'));
        break;
      case 'openPath':
        void api.openPath(action.path).catch(log('Failed to open path:'));
        break;
      case 'systemTool':
        void api.openDockSystemTool(action.toolId).catch(log('Failed to open Dock system tool:'));
        return;
      case 'nothing':
        return;
    }
    bounce.start(key);
  };

  // ---- context menu ----
  const openMenu = (e: ReactMouseEvent, target: BarEntry | 'bar') => {
    e.preventDefault();
    e.stopPropagation();
    const entries = menuEntries(target);
    if (target !== 'bar' && (target.kind === 'running' || (target.kind === 'app' && target.running))) hidePreviewNow();
    if (entries.length === 0) return;
    const pos = menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight, entries.length);
    setMenu({ ...pos, entries, target });
  };
  const menuRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!menu) return;
    let wasInside = false;
    const onDown = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenu(null);
    const onPointer = (e: Event) => {
      const d = (e as CustomEvent<PointerDetail>).detail;
      const r = menuRef.current?.getBoundingClientRect();
      const inside = !!r && d.x >= r.left && d.x <= r.right && d.y >= r.top && d.y <= r.bottom;
      if (inside) wasInside = true;
      else if (wasInside) setMenu(null);
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener(POINTER_EVENT, onPointer);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(POINTER_EVENT, onPointer);
    };
  }, [menu]);

  const storeOrder = (next: string[]) => {
    setOrder(next);
    writeJson(DOCK_PINNED_ORDER_KEY, next);
  };

  const chooseMenu = (entry: MenuEntry, state: MenuState) => {
    setMenu(null);
    const target = state.target;
    if (target === 'bar') {
      void api.showMainFromFloatingBall().then(() => api.emitOpenDockSettings(null)).catch(log('Failed to open Dock settings:'));
      return;
    }
    const runningApp = target.kind === 'running' ? target.app : target.kind === 'app' ? target.running : null;
    switch (entry.id) {
      case 'pin':
        if (target.kind === 'running') pinRunning(target.app, toolEntries.length);
        break;
      case 'close':
        hidePreviewNow();
        if (runningApp) void api.closeRunningApp(runningApp.id).catch(log('关闭运行窗口失败:'));
        break;
      case 'newInstance': {
        const path = target.kind === 'app' ? text(target.item.path) : runningApp?.executablePath ?? '';
        const targetPath = target.kind === 'app' ? text(target.item.targetPath) || null : null;
        void api.openAdditionalAppInstance(path, targetPath).catch(log('Failed to open another application instance:'));
        bounce.start(target.kind === 'running' ? runningEntryId(target.app.identity) : entryIdOf(target));
        break;
      }
      case 'emptyRecycleBin':
        void api.emptyRecycleBin().catch(log('清空回收站失败:'));
        break;
      case 'edit': {
        if (target.kind !== 'webLink' && target.kind !== 'app' && target.kind !== 'file') break;
        const request = { section: target.kind === 'webLink' ? 'webLinks' : target.kind === 'app' ? 'apps' : 'files', index: target.index };
        writeJson(DOCK_EDIT_REQUEST_KEY, request);
        void api.showMainFromFloatingBall().then(() => api.emitOpenDockSettings(request)).catch(log('Failed to open Dock settings:'));
        break;
      }
      case 'delete':
        deleteItem(target);
        break;
      default:
        break;
    }
  };

  const deleteItem = (target: BarEntry) => {
    if (target.kind !== 'webLink' && target.kind !== 'app' && target.kind !== 'file') return;
    const section = target.kind === 'webLink' ? 'webLinks' : target.kind === 'app' ? 'apps' : 'files';
    if (target.kind === 'app') rememberRemovedTaskbarApp(target.item);
    const id = entryIdOf(target);
    const nextList = lists[section].filter((_, i) => i !== target.index);
    writeLists({ [section]: nextList });
    const nextLists = { ...lists, [section]: nextList };
    const nextOrder = orderEntries(order.filter((o) => o !== id), toolSectionIds(nextLists.apps, nextLists.systemTools, nextLists.files));
    setLists(nextLists);
    storeOrder(nextOrder);
    void api.emitDockItemsUpdated().catch(() => {});
  };

  const pinRunning = (app: RunningApp, index: number) => {
    if (!app.executablePath.trim() || isRunningAppPinned(app, lists.apps, pathMap ?? new Map())) return;
    const item: DockItem = { name: app.name, path: app.executablePath, icon: app.icon, iconName: 'AppWindow' };
    const apps = [...lists.apps, item];
    const id = listEntryId('apps', item, apps.length - 1);
    forgetRemovedTaskbarApp(item);
    writeLists({ apps });
    setLists({ ...lists, apps });
    storeOrder(orderWithEntryAt(order, toolSectionIds(apps, lists.systemTools, lists.files), id, index));
    void api.emitDockItemsUpdated().catch(() => {});
  };

  // ---- drag and drop ----
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 10 } }));
  const setItemDrag = (active: boolean) => {
    itemDragRef.current = active;
    props$.current.onItemDragStateChange?.(active);
  };
  const toolIds = toolEntries.map((e) => e.id);
  const webIds = lists.webLinks.map((l, i) => listEntryId('webLinks', l, i));

  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    const parsed = parseEntryId(id);
    const kind = parsed?.kind === 'running' ? 'running' : parsed?.kind === 'list' && parsed.section === 'webLinks' ? 'web' : 'tool';
    if (kind === 'running') hidePreviewNow();
    setMenu(null);
    orderBeforeDrag.current = order;
    setDragging({ id, kind });
    setItemDrag(true);
  };

  const centreOf = (rect: { left: number; top: number; width: number; height: number } | null | undefined) =>
    rect ? (vertical ? rect.top + rect.height / 2 : rect.left + rect.width / 2) : 0;
  const toolCentres = (exclude?: string) =>
    [...(panelRef.current?.querySelectorAll<HTMLElement>('.dock-section.tools [data-dock-entry-id]') ?? [])]
      .filter((el) => el.dataset.dockEntryId !== exclude)
      .map((el) => centreOf(el.getBoundingClientRect()));

  // The running item's insert index follows every move, not only a change of what lies under it.
  const onDragMove = (e: DragMoveEvent) => {
    if (dragging?.kind !== 'running') return;
    const overId = e.over ? String(e.over.id) : null;
    const overTools = overId !== null && (overId === TOOLS_DROP_ID || toolIds.includes(overId));
    const next = overTools ? insertIndexAt(toolCentres(), centreOf(e.active.rect.current.translated)) : null;
    setRunningInsert((prev) => (prev === next ? prev : next));
  };

  const onDragOver = (e: DragOverEvent) => {
    if (!dragging || !e.over) return;
    const overId = String(e.over.id);
    const activeCentre = centreOf(e.active.rect.current.translated);
    if (dragging.kind === 'running') return;
    if (dragging.kind !== 'tool') return;
    const from = order.indexOf(dragging.id);
    if (from < 0) return;
    let to: number;
    if (overId === TOOLS_DROP_ID) {
      const ids = toolIds.filter((id) => id !== dragging.id);
      const index = insertIndexAt(toolCentres(dragging.id), activeCentre);
      to = order.indexOf(ids[Math.min(index, ids.length - 1)] ?? dragging.id);
    } else if (toolIds.includes(overId)) {
      to = order.indexOf(overId);
    } else {
      return;
    }
    if (to < 0 || to === from) return;
    const next = [...order];
    next.splice(from, 1);
    next.splice(to, 0, dragging.id);
    setOrder(next);
  };

  const endDrag = () => {
    setDragging(null);
    setRunningInsert(null);
    setItemDrag(false);
    justDragged.current = true;
    setTimeout(() => (justDragged.current = false), 0);
  };

  const onDragEnd = (e: DragEndEvent) => {
    const current = dragging;
    const before = orderBeforeDrag.current ?? order;
    const overId = e.over ? String(e.over.id) : null;
    if (current?.kind === 'tool') {
      const valid = overId !== null && (overId === TOOLS_DROP_ID || toolIds.includes(overId));
      if (valid && order.join('\n') !== before.join('\n')) storeOrder(order);
      else setOrder(before);
    } else if (current?.kind === 'web' && overId && webIds.includes(overId) && overId !== current.id) {
      const from = webIds.indexOf(current.id);
      const to = webIds.indexOf(overId);
      const webLinks = [...lists.webLinks];
      const [moved] = webLinks.splice(from, 1);
      webLinks.splice(to, 0, moved);
      writeLists({ webLinks });
      setLists({ ...lists, webLinks });
      void api.emitDockItemsUpdated().catch(() => {});
    } else if (current?.kind === 'running' && overId && runningInsert !== null) {
      const parsed = parseEntryId(current.id);
      const app = parsed?.kind === 'running' ? unpinned.find((r) => r.identity === parsed.identity) : undefined;
      if (app) pinRunning(app, runningInsert);
    }
    endDrag();
  };

  const onDragCancel = () => {
    if (orderBeforeDrag.current) setOrder(orderBeforeDrag.current);
    endDrag();
  };

  // ---- the floating drag of the whole bar ----
  // Tracked on the window: the pointer leaves the panel long before the 12 px are covered.
  const gesture = useRef<{ x: number; y: number; stop: () => void } | null>(null);
  const dropGesture = () => {
    gesture.current?.stop();
    gesture.current = null;
  };
  useEffect(() => {
    if (props.dragDisabled) dropGesture();
  }, [props.dragDisabled]);
  useEffect(() => dropGesture, []);
  const onPanelPointerDown = (e: ReactPointerEvent) => {
    if (!floating || props.dragDisabled || e.button !== 0) return;
    if ((e.target as HTMLElement).closest('[data-dock-entry-id], .dock-system-button, .dock-context-menu')) return;
    dropGesture();
    const start = { x: e.clientX, y: e.clientY };
    const onMove = (m: PointerEvent) => {
      if (props$.current.dragDisabled) return dropGesture();
      if (Math.hypot(m.clientX - start.x, m.clientY - start.y) < FLOATING_DRAG_PX) return;
      dropGesture();
      props$.current.onFloatingDragStart?.();
      void (async () => {
        let started = false;
        try {
          await api.startDockWindowDrag();
          started = true;
          await api.waitForPrimaryMouseButtonRelease();
        } catch (error) {
          console.warn('Failed to drag the Dock window:', error);
        } finally {
          props$.current.onFloatingDragEnd?.(started);
        }
      })();
    };
    const onUp = () => dropGesture();
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    gesture.current = {
      ...start,
      stop: () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
      },
    };
  };
  const onPanelPointerMove = (e: ReactPointerEvent) => {
    if (floating) movePointer(e.clientX, e.clientY);
  };

  // ---- drawing ----
  const renderEntry = (id: string, entry: BarEntry) => {
    const bouncing = bounces.get(id);
    let label: string;
    let icon: ReactNode;
    let runningMark: ItemProps['running'] = null;
    let runningApp: RunningApp | null = null;
    let aria: string;
    switch (entry.kind) {
      case 'webLink':
        label = t(entry.item.name);
        icon = <ItemIcon item={entry.item} fallback="Globe" />;
        aria = label;
        break;
      case 'app': {
        label = t(entry.item.name);
        runningApp = entry.running;
        const pinnedWins = text(entry.item.path).trim().toLowerCase() === 'ms-settings:';
        const item = runningApp?.icon && !pinnedWins ? { ...entry.item, icon: runningApp.icon } : entry.item;
        icon = <ItemIcon item={item} fallback="AppWindow" />;
        aria = label;
        break;
      }
      case 'file':
        label = t(entry.item.name);
        icon = <ItemIcon item={entry.item} fallback="FileText" />;
        aria = label;
        break;
      case 'tool':
        label = t(systemToolLabelKey(entry.toolId));
        icon = <DockSystemToolIcon toolId={entry.toolId} />;
        aria = `打开${label}`;
        break;
      case 'running':
        runningApp = entry.app;
        label = entry.app.name;
        icon = entry.app.icon ? <img src={entry.app.icon} alt="" draggable={false} /> : <AppWindow className="dock-item-glyph" aria-hidden="true" />;
        aria = label;
        break;
    }
    if (runningApp) {
      const badge = badgeText(runningApp.notificationBadge);
      runningMark = { active: runningApp.active, badge, attention: attention.has(runningApp.id) };
      aria = runningAccessibleName(label, badge);
    }
    const app = runningApp;
    return (
      <DockItemView
        key={id}
        entryId={id}
        kind={entry.kind}
        label={label}
        ariaLabel={aria}
        icon={icon}
        magnifier={magnifier}
        floating={floating}
        reflections={floating && props.showReflections === true}
        edge={edge}
        running={runningMark}
        bouncing={bouncing}
        draggable={entry.kind !== 'running' || (entry.app.executablePath.trim() !== '')}
        droppable={entry.kind !== 'running'}
        dimmed={dragging?.id === id}
        tooltipShown={tooltip === id}
        onClick={() => run(entry, id)}
        onContextMenu={(e) => openMenu(e, entry)}
        onPointerEnter={app ? (el) => enterRunning(app, el) : undefined}
        onPointerLeave={app ? () => preview.leave() : undefined}
      />
    );
  };

  const placeholder = <div key="external-app-insert-placeholder" className="external-app-insert-placeholder" aria-hidden="true" />;
  const insertAt = dragging?.kind === 'running' ? runningInsert : externalIndex;
  const toolNodes: ReactNode[] = toolEntries.map(({ id, entry }) => renderEntry(id, entry));
  if (insertAt !== null && insertAt !== undefined) toolNodes.splice(Math.max(0, Math.min(insertAt, toolNodes.length)), 0, placeholder);

  const systemButton = (key: string, labelText: string, iconNode: ReactNode, onClick: () => void) => (
    <button key={key} type="button" className={`dock-system-button dock-system-${key}`} aria-label={labelText} title={labelText} onClick={onClick}>
      {iconNode}
    </button>
  );
  const runSystem = (call: () => Promise<unknown>, prefix: string) => () => void call().catch(log(prefix));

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
      case 'system': {
        const networkLabel = t('system.network');
        const soundLabel = t('system.sound');
        return (
          <div key="system" className="dock-section system-buttons">
            {showMenu && systemButton('menu', t('system.menu'), <Menu aria-hidden="true" />, runSystem(api.showSystemStartMenu, '打开系统菜单失败:'))}
            {showSearch && systemButton('search', t('search.title'), <Search aria-hidden="true" />, runSystem(api.requestGlobalSearch, '打开全局搜索失败:'))}
            {(showNetwork || showSound) && (
              <div
                className="dock-system-button dock-system-network-sound"
                role="group"
                aria-label={[showNetwork ? networkLabel : null, showSound ? soundLabel : null].filter(Boolean).join(' / ')}
              >
                {showNetwork && (
                  <button type="button" className="dock-system-half" aria-label={networkLabel} onClick={runSystem(api.showSystemQuickSettings, '打开网络快捷设置失败:')}>
                    <Wifi aria-hidden="true" />
                  </button>
                )}
                {showSound && (
                  <button type="button" className="dock-system-half" aria-label={soundLabel} data-muted={muted ? 'true' : undefined} onClick={runSystem(api.showSystemQuickSettings, '打开声音快捷设置失败:')}>
                    {muted ? <VolumeX aria-hidden="true" /> : <Volume2 aria-hidden="true" />}
                  </button>
                )}
              </div>
            )}
            {showTray && systemButton('tray', t('system.tray'), <ChevronUp aria-hidden="true" />, runSystem(api.showSystemTrayOverflow, '打开系统托盘浮窗失败:'))}
          </div>
        );
      }
    }
  });

  const overlayEntry = dragging ? findEntry(dragging.id) : null;
  function findEntry(id: string): BarEntry | null {
    const tool = toolEntries.find((e) => e.id === id);
    if (tool) return tool.entry;
    const web = webIds.indexOf(id);
    if (web >= 0) return { kind: 'webLink', item: lists.webLinks[web], index: web };
    const app = unpinned.find((r) => runningEntryId(r.identity) === id);
    return app ? { kind: 'running', app } : null;
  }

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
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={sensors} onDragStart={onDragStart} onDragMove={onDragMove} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={onDragCancel} autoScroll={false}>
        <div
          ref={panelRef}
          className={`dock-panel${pointerActive ? ' is-pointer-active' : ''}`}
          data-pointer-active={pointerActive ? 'true' : undefined}
          style={panelStyle as CSSProperties}
          onContextMenu={(e) => openMenu(e, 'bar')}
          onPointerDown={onPanelPointerDown}
          onPointerMove={onPanelPointerMove}
          onPointerLeave={(e) => {
            if (!e.relatedTarget && floating) resetPointer();
          }}
        >
          {sections}
        </div>
        <DragOverlay dropAnimation={null}>
          {overlayEntry ? <div className="dock-drag-overlay-item">{overlayIcon(overlayEntry)}</div> : null}
        </DragOverlay>
      </DndContext>
      {menu && (
        <div ref={menuRef} className="dock-context-menu" role="menu" style={{ left: menu.left, top: menu.top }} onContextMenu={(e) => e.preventDefault()}>
          {menu.entries.map((entry) => (
            <button key={entry.id} type="button" role="menuitem" className="dock-context-menu-item" onClick={() => chooseMenu(entry, menu)}>
              {t(entry.label)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function entryIdOf(target: BarEntry): string {
  switch (target.kind) {
    case 'webLink':
      return listEntryId('webLinks', target.item, target.index);
    case 'app':
      return listEntryId('apps', target.item, target.index);
    case 'file':
      return listEntryId('files', target.item, target.index);
    case 'tool':
      return systemToolEntryId(target.toolId);
    case 'running':
      return runningEntryId(target.app.identity);
  }
}

function overlayIcon(entry: BarEntry): ReactNode {
  switch (entry.kind) {
    case 'tool':
      return <DockSystemToolIcon toolId={entry.toolId} />;
    case 'running':
      return entry.app.icon ? <img src={entry.app.icon} alt="" /> : <AppWindow aria-hidden="true" />;
    default:
      return <ItemIcon item={entry.item} fallback={entry.kind === 'webLink' ? 'Globe' : entry.kind === 'file' ? 'FileText' : 'AppWindow'} />;
  }
}
