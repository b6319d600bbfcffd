// Root of the main view: the zoomed design canvas with its regions (search group, widget panel, launcher
// and file browser, embedded dock), the title bar, the update toast, the settings dialog and the widget
// menus; theme, wallpaper, opacity, window size and the show handshake; every event heard, once.
import { Check } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import * as api from '../api';
import { currentMonitor, getCurrentWindow, isInShell, LogicalSize, primaryMonitor, type AppSettings, type DesktopIconState, type SettingKey, type UnlistenFn } from '../api';
import { I18nProvider, useI18n } from '../common/i18n';
import type { Locale } from '../common/uiTexts';
import {
  DESKTOP_WIDGET_IDS,
  canvasScale,
  loadWidgetLayoutFromStorage,
  menuPosition,
  packWidgetLayout,
  widgetIdentity,
  widgetSize,
  WIDGETS_LAYOUT_KEY,
  type WidgetLayoutEntry,
  type WidgetSize,
} from './desktopSurface';
import { createSettingsSaves, type SaveSettings } from '../shared/settingsSaves';
import { createStartupData, type StartupData, type StartupPorts, type StartupState } from './startupData';
import { readText, writeJson, writeText } from '../common/storage';
import { SettingsLoadNotice } from './SettingsLoadNotice';
import { SurfaceSlot } from './SurfaceSlot';
import { surfaceSlots, type Loader, type SettingsTab } from './surfaceSlots';
import { TitleBar } from './TitleBar';
import { UpdateToast, useUpdates } from './UpdateToast';
import { applyWallpaper, saveWallpaperPreference } from '../shared/wallpaper';
import { followTheme } from '../shared/windowTheme';
import { WidgetGrid } from './WidgetGrid';
import { useExitPresence } from '../common/useExitPresence';
import {
  createShowHandshake,
  firstRunMultiplier,
  INITIAL_ADAPTATION_KEY,
  installEscapeHide,
  isFirstRun,
  readScaleMultiplier,
  SCALE_MULTIPLIER_KEY,
  setEscapeHides,
  windowSizeFor,
} from './windowBehaviour';
import './App.css';

// Before any other keydown listener of the page exists.
if (typeof window !== 'undefined') installEscapeHide(window);

let shownOnce = false;
// The first call shows the window when it is `main`; later calls do nothing; errors are ignored.
export function showMainWindowOnce(): void {
  if (shownOnce) return;
  shownOnce = true;
  try {
    const w = getCurrentWindow();
    if (w.label === 'main') void w.show().catch(() => {});
  } catch {
    // not inside the shell
  }
}

const startupPorts: StartupPorts = {
  getAppStatus: api.getAppStatus,
  loadSettings: api.loadSettings,
  getDesktopIconState: api.getDesktopIconState,
  setDesktopIconVisible: api.setDesktopIconVisible,
  scanDesktopFiles: api.scanDesktopFiles,
  getInstalledApps: api.getInstalledApps,
  getLocalFileIcon: api.getLocalFileIcon,
  loadUpdatePolicy: api.loadUpdatePolicy,
  showMainWindowOnce,
  isPageVisible: () => typeof document === 'undefined' || document.visibilityState === 'visible',
  requestIdle:
    typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function'
      ? (cb, timeout) => window.requestIdleCallback(() => cb(), { timeout })
      : undefined,
  warn: (...args) => console.warn(...args),
};

type Handlers = { [E in api.EventName]?: (payload: api.EventPayloads[E]) => void };
// Subscribes each named event once at mount; the handlers are read through a ref, so they stay current.
function useShellEvents(handlers: Handlers): void {
  const ref = useRef(handlers);
  ref.current = handlers;
  useEffect(() => {
    if (!isInShell()) return;
    let live = true;
    const offs: UnlistenFn[] = [];
    for (const name of Object.keys(ref.current) as api.EventName[]) {
      api.onEvent(name, (payload) => (ref.current[name] as ((payload: unknown) => void) | undefined)?.(payload)).then(
        (off) => (live ? offs.push(off) : off()),
        (error: unknown) => console.warn(`[main] 无法监听 ${name}`, error),
      );
    }
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, []);
}

// The named fields of the start-up store, the same object while none of them changed: a component reads
// only what it shows, so an icon batch (a new `apps`) draws the slots that take the list, not the surface.
function useStartupFields<K extends keyof StartupState>(data: StartupData, keys: readonly K[]): Pick<StartupState, K> {
  const last = useRef<Pick<StartupState, K> | null>(null);
  const snapshot = () => {
    const state = data.getState();
    const prev = last.current;
    if (prev && keys.every((key) => prev[key] === state[key])) return prev;
    return (last.current = Object.fromEntries(keys.map((key) => [key, state[key]])) as Pick<StartupState, K>);
  };
  return useSyncExternalStore(data.subscribe, snapshot);
}

// A slot whose props take fields of the start-up store.
function StoreSlot<P extends object, K extends keyof StartupState>(props: {
  data: StartupData;
  fields: readonly K[];
  loader: Loader<P> | null;
  fallback?: ReactNode;
  props: (fields: Pick<StartupState, K>) => P;
}) {
  const fields = useStartupFields(props.data, props.fields);
  return <SurfaceSlot loader={props.loader} fallback={props.fallback} props={props.props(fields)} />;
}

const SEARCH_FIELDS = ['apps', 'files'] as const;
const LAUNCHER_FIELDS = ['apps', 'appLoading', 'appError'] as const;
const FILE_FIELDS = ['files', 'fileLoading', 'fileError'] as const;
const SURFACE_FIELDS = ['status', 'updatePolicy', 'settingsError'] as const;
const APP_FIELDS = ['settings', 'settingsReal'] as const;

interface SizeMenu {
  identity: string;
  left: number;
  top: number;
}

function Surface(props: {
  settings: AppSettings | undefined;
  settingsReal: boolean;
  saveSettings: SaveSettings;
  data: StartupData;
  firstRun: boolean;
}) {
  const { t } = useI18n();
  const { data, settings, saveSettings } = props;
  const state = useStartupFields(data, SURFACE_FIELDS);

  // ---- canvas ----
  const [scale, setScale] = useState(() => canvasScale(window.innerWidth, window.innerHeight));
  useEffect(() => {
    const onResize = () => setScale(canvasScale(window.innerWidth, window.innerHeight));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // ---- widgets ----
  const [widgetsLayout, setWidgetsLayout] = useState<WidgetLayoutEntry[]>(() => loadWidgetLayoutFromStorage());
  const loadWidgetsFromLocal = useCallback(() => setWidgetsLayout(loadWidgetLayoutFromStorage()), []);
  // A throwing write keeps the change in the page's state (storage.ts never throws).
  const saveLayout = useCallback((layout: WidgetLayoutEntry[]) => {
    setWidgetsLayout(layout);
    writeJson(WIDGETS_LAYOUT_KEY, layout);
  }, []);
  const [isEditing, setEditing] = useState(false);
  const editStarted = useRef(0);
  const [sizeMenu, setSizeMenu] = useState<SizeMenu | null>(null);
  const [panelMenu, setPanelMenu] = useState<{ left: number; top: number } | null>(null);
  const closeMenus = useCallback(() => {
    setSizeMenu(null);
    setPanelMenu(null);
  }, []);
  useEffect(() => {
    if (!sizeMenu && !panelMenu) return;
    const onClick = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('.widget-context-menu')) closeMenus();
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeMenus();
    window.addEventListener('mousedown', onClick, true);
    window.addEventListener('resize', closeMenus);
    window.addEventListener('scroll', closeMenus, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onClick, true);
      window.removeEventListener('resize', closeMenus);
      window.removeEventListener('scroll', closeMenus, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [sizeMenu, panelMenu, closeMenus]);
  useEffect(() => {
    if (!isEditing) return;
    const onClick = (e: MouseEvent) => {
      if (Date.now() - editStarted.current < 100) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest('.desktop-widget-frame, .desktop-widget-remove, .widget-context-menu')) return;
      setEditing(false);
    };
    window.addEventListener('click', onClick, true);
    return () => window.removeEventListener('click', onClick, true);
  }, [isEditing]);
  const setEntrySize = (identity: string, size: WidgetSize) => {
    saveLayout(packWidgetLayout(widgetsLayout.map((e) => (widgetIdentity(e) === identity ? { ...e, size } : e)), DESKTOP_WIDGET_IDS));
    closeMenus();
  };
  const removeWidget = (identity: string) =>
    saveLayout(packWidgetLayout(widgetsLayout.map((e) => (widgetIdentity(e) === identity ? { ...e, enabled: false } : e)), DESKTOP_WIDGET_IDS));

  // ---- settings dialog ----
  const [showSettingsModal, setShowSettingsModal] = useState(false);
  const [settingsActiveTab, setSettingsActiveTab] = useState<SettingsTab>('general');
  const openSettings = useCallback((tab: SettingsTab) => {
    setSettingsActiveTab(tab);
    setShowSettingsModal(true);
  }, []);
  const settingsPresence = useExitPresence(showSettingsModal, 350);

  // ---- scale multiplier and window size ----
  const [scaleMultiplier, setScaleMultiplier] = useState(() => readScaleMultiplier(readText(SCALE_MULTIPLIER_KEY)));
  useEffect(() => {
    if (!props.firstRun || !isInShell()) return;
    void (async () => {
      try {
        const monitor = (await currentMonitor()) ?? (await primaryMonitor());
        if (monitor) {
          setScaleMultiplier(firstRunMultiplier({ width: monitor.size.width, height: monitor.size.height, scaleFactor: monitor.scaleFactor }));
        }
        writeText(INITIAL_ADAPTATION_KEY, 'true');
      } catch {
        // the window keeps its size
      }
    })();
  }, [props.firstRun]);
  const drawn = useRef(false);
  useEffect(() => {
    if (!drawn.current) {
      drawn.current = true;
      return;
    }
    if (!isInShell()) return;
    void (async () => {
      try {
        const w = getCurrentWindow();
        if (w.label !== 'main' || (await w.isMaximized())) return;
        const size = windowSizeFor(scaleMultiplier);
        await w.setSize(new LogicalSize(size.width, size.height));
        await w.center();
      } catch (error) {
        console.error('[main] 调整窗口大小失败:', error);
      }
    })();
  }, [scaleMultiplier]);

  // ---- theme, wallpaper, opacity ----
  const theme = (settings?.theme as string | undefined) || 'dark';
  const wallpaper = settings?.wallpaper;
  useEffect(() => {
    if (!settings) return;
    return followTheme(
      theme,
      (mode) => {
        applyWallpaper(wallpaper, theme, mode);
        saveWallpaperPreference(wallpaper, theme);
        showMainWindowOnce();
      },
      (error) => console.error('[main] 读取窗口主题失败:', error),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [theme, wallpaper, settings !== undefined]);
  const opacity = settings?.opacity;
  useEffect(() => {
    if (typeof opacity !== 'number') return;
    document.documentElement.style.setProperty('--glass-opacity', '1');
    document.documentElement.style.setProperty('--workbench-opacity', String(opacity));
  }, [opacity]);

  // ---- show handshake and Escape ----
  const handshake = useMemo(
    () =>
      createShowHandshake({
        finishShowPreparation: (g) => api.finishMainWindowShowAnimationPreparation(g),
        finishHide: (g) => api.finishMainWindowHideAnimation(g),
        minimize: () => api.minimizeMainWindow(),
      }),
    [],
  );
  useEffect(() => () => handshake.dispose(), [handshake]);
  // Ahead of every other listener, an open settings dialog's included.
  const escapeClose = settings?.enableEscapeClose === true;
  useEffect(() => {
    setEscapeHides(escapeClose ? () => void api.hideMainWindow().catch((e: unknown) => console.warn('[main] 隐藏窗口失败:', e)) : null);
    return () => setEscapeHides(null);
  }, [escapeClose]);

  // ---- dock, launcher, file browser, search ----
  const [dockVisible, setDockVisible] = useState(true);
  const dockEventArrived = useRef(false);
  useEffect(() => {
    if (!isInShell()) return;
    let live = true;
    let off: (() => void) | null = null;
    api
      .onDockWindowVisibilityChanged((visible) => {
        dockEventArrived.current = true;
        setDockVisible(visible === true);
      })
      .then(async (unlisten) => {
        if (!live) return unlisten();
        off = unlisten;
        try {
          const visible = await api.getDockWindowVisible();
          if (live && !dockEventArrived.current) setDockVisible(visible === true);
        } catch (error) {
          console.warn('[main] 读取 Dock 窗口状态失败:', error);
        }
      })
      .catch(() => {});
    return () => {
      live = false;
      off?.();
    };
  }, []);
  const [dockTick, setDockTick] = useState(0);
  const [dockVersion, setDockVersion] = useState(0);
  const [insertIndex, setInsertIndex] = useState<number | null>(null);
  const [toolRequest, setToolRequest] = useState<{ toolId: string; token: number } | null>(null);
  const [fullscreenSearchToken, setFullscreenSearchToken] = useState<number | undefined>(undefined);
  const [focusRequest, setFocusRequest] = useState<{ source: 'hotkey' | 'floating-ball'; token: number } | undefined>(undefined);
  useEffect(() => {
    const onStorage = () => setDockVersion((v) => v + 1);
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  useShellEvents({
    [api.EVENTS.dockItemsUpdated]: () => setDockVersion((v) => v + 1),
    [api.EVENTS.openDockSettings]: () => openSettings('dock'),
    [api.EVENTS.openDockSystemTool]: (toolId) => {
      if (toolId === 'file-manager' || toolId === 'app-dock') setToolRequest((prev) => ({ toolId, token: (prev?.token ?? 0) + 1 }));
    },
    [api.EVENTS.topBarAction]: (action) => openSettings(action === 'appearance' ? 'appearance' : 'general'),
    [api.EVENTS.mainWindowShowAnimationPrepareRequested]: (generation) => handshake.prepare(Number(generation)),
    [api.EVENTS.mainWindowShowAnimationRequested]: () => handshake.show(),
    [api.EVENTS.mainWindowMinimizeRequested]: () => handshake.minimizeRequested(),
    [api.EVENTS.mainWindowHideAnimationRequested]: (generation) => handshake.hideRequested(Number(generation)),
    [api.EVENTS.floatingBallClicked]: () => setFocusRequest((prev) => ({ source: 'floating-ball', token: (prev?.token ?? 0) + 1 })),
    [api.EVENTS.globalHotkeyFocusRequested]: () => setFocusRequest((prev) => ({ source: 'hotkey', token: (prev?.token ?? 0) + 1 })),
    [api.EVENTS.floatingBallOpenSettings]: () => openSettings('general'),
    [api.EVENTS.globalSearchRequested]: () => setFullscreenSearchToken((v) => (v ?? 0) + 1),
  });

  const updates = useUpdates(state.status?.version, state.updatePolicy);
  const openPath = useCallback(async (path: string, targetPath?: string | null) => {
    await api.openOrFocusApp(path, targetPath ?? null);
  }, []);
  const openFile = useCallback(async (path: string) => {
    await api.openPath(path);
  }, []);
  const closeDockFullscreen = useCallback(() => void api.hideMainWindow().catch((e: unknown) => console.warn('[main] 隐藏窗口失败:', e)), []);
  const refreshDock = useCallback(() => setDockTick((v) => v + 1), []);

  const onWidgetContextMenu = (e: ReactMouseEvent, identity: string) => {
    setPanelMenu(null);
    setSizeMenu({ identity, ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 'size') });
  };
  const onPanelContextMenu = (e: ReactMouseEvent) => {
    setSizeMenu(null);
    setPanelMenu(menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 'panel'));
  };
  const menuEntry = sizeMenu ? widgetsLayout.find((e) => widgetIdentity(e) === sizeMenu.identity) : undefined;
  const stopInMenu = { onMouseDown: (e: ReactMouseEvent) => e.stopPropagation(), onClick: (e: ReactMouseEvent) => e.stopPropagation(), onContextMenu: (e: ReactMouseEvent) => { e.preventDefault(); e.stopPropagation(); } };
  const menuActions = (
    <>
      <button type="button" className="widget-context-menu-item" onClick={() => { closeMenus(); openSettings('widgets'); }}>
        {t('widget.menu.add')}
      </button>
      <button type="button" className="widget-context-menu-item" onClick={() => { closeMenus(); editStarted.current = Date.now(); setEditing(true); }}>
        {t('widget.menu.edit')}
      </button>
    </>
  );

  const desktopMode = (settings?.desktopMode as string | undefined) || 'office';
  const on = (key: SettingKey) => settings?.[key] !== false;
  const dockFor = (toolId: string) => ({
    fullscreenRequestToken: toolRequest?.token,
    fullscreenRequested: toolRequest?.toolId === toolId,
    onDockFullscreenClose: closeDockFullscreen,
  });

  return (
    <main className="desktop-shell app-root">
      <div className="desktop-container canvas">
        <div className="desktop-wallpaper" aria-hidden="true" />
        <div className={`desktop-content desktop-mode-${desktopMode}`} style={{ zoom: scale }}>
          <div className="desktop-search-group">
            <StoreSlot
              data={data}
              fields={SEARCH_FIELDS}
              loader={surfaceSlots.searchBox}
              props={({ apps, files }) => ({ apps, desktopFiles: files, settings, saveSettings, dockVersion, fullscreenSearchToken, focusRequest, scale })}
            />
          </div>
          <section className="desktop-widget-panel">
            <WidgetGrid
              widgetsLayout={widgetsLayout}
              DESKTOP_WIDGET_IDS={DESKTOP_WIDGET_IDS}
              onSetLayout={setWidgetsLayout}
              onSaveLayout={saveLayout}
              onContextMenu={onWidgetContextMenu}
              onPanelContextMenu={onPanelContextMenu}
              isEditing={isEditing}
              onRemoveWidget={removeWidget}
            />
          </section>
          <div className="desktop-right-content">
            <StoreSlot
              data={data}
              fields={LAUNCHER_FIELDS}
              loader={surfaceSlots.appLauncher}
              fallback={<div className="desktop-launcher-placeholder" />}
              props={({ apps, appLoading, appError }) => ({
                apps,
                loading: appLoading,
                appError,
                openPath,
                settings: props.settingsReal ? settings : undefined,
                setSettings: saveSettings,
                scale,
                onRefreshDock: refreshDock,
                onRefreshApps: data.refreshApps,
                onAppRenamed: data.onAppRenamed,
                onEmbeddedDockInsertIndexChange: setInsertIndex,
                ...dockFor('app-dock'),
              })}
            />
            <StoreSlot
              data={data}
              fields={FILE_FIELDS}
              loader={surfaceSlots.fileBrowser}
              props={({ files, fileLoading, fileError }) => ({
                files,
                loading: fileLoading,
                fileError,
                openPath: openFile,
                onRefresh: data.refreshFiles,
                query: '',
                scale,
                settings: props.settingsReal ? settings : undefined,
                setSettings: saveSettings,
                ...dockFor('file-manager'),
              })}
            />
          </div>
          {!dockVisible && (
            <div className="desktop-embedded-dock">
              <SurfaceSlot
                key={dockTick}
                loader={surfaceSlots.bottomDock}
                props={{
                  showSystemTray: on('showSystemTray'),
                  showSystemMenu: on('showSystemMenu'),
                  showDockSearch: on('showDockSearch'),
                  showSystemNetwork: on('showSystemNetwork'),
                  showSystemSound: on('showSystemSound'),
                  externalAppInsertIndex: insertIndex,
                }}
              />
            </div>
          )}
        </div>
      </div>
      <TitleBar scale={scale} onOpenSettings={openSettings} />
      <UpdateToast
        pendingUpdate={updates.pendingUpdate}
        showUpdateToast={updates.showUpdateToast}
        setShowUpdateToast={updates.setShowUpdateToast}
        installingUpdate={updates.installingUpdate}
        checkingUpdate={updates.checkingUpdate}
        downloadProgress={updates.downloadProgress}
        forceUpdate={updates.forceUpdate}
        hotUpdate={updates.hotUpdate}
        updatePolicy={state.updatePolicy}
        updateError={updates.updateError}
        onInstallUpdate={() => void updates.installUpdate()}
        onApplyHotUpdate={() => void updates.applyHotUpdate()}
        onCheckForUpdates={() => void updates.checkForUpdates(true)}
        onDismissUpdateError={updates.dismissUpdateError}
      />
      <SettingsLoadNotice error={state.settingsError} onDismiss={data.dismissSettingsError} />
      {/* In the body, beside the widgets' full-screen views, so it can stand above them. */}
      {settingsPresence.shouldRender &&
        createPortal(
          <StoreSlot
            data={data}
            fields={SEARCH_FIELDS}
            loader={surfaceSlots.settingsModal}
            props={({ apps, files }) => ({
              isOpen: showSettingsModal,
              isClosing: settingsPresence.isExiting,
              onClose: () => setShowSettingsModal(false),
              activeTab: settingsActiveTab,
              setActiveTab: setSettingsActiveTab,
              settings: props.settingsReal ? settings : undefined,
              saveSettings,
              apps,
              files,
              onRefreshWidgets: loadWidgetsFromLocal,
              onRefreshDock: refreshDock,
              onDesktopIconStateChange: (s: DesktopIconState) => data.setIconState(s),
              checkForUpdates: updates.checkForUpdates,
              checkingUpdate: updates.checkingUpdate,
              installUpdate: updates.installUpdate,
              installingUpdate: updates.installingUpdate,
              downloadProgress: updates.downloadProgress,
              currentVersion: state.status?.version ?? '0.4.1',
              updateCheckResult: updates.updateCheckResult,
              availableUpdateVersion: updates.pendingUpdate?.version,
              scaleMultiplier,
              setScaleMultiplier,
              scale,
            })}
          />,
          document.body,
        )}
      {sizeMenu && (
        <div className="widget-context-menu" style={{ left: sizeMenu.left, top: sizeMenu.top }} role="menu" {...stopInMenu}>
          {(['large', 'medium', 'small'] as const).map((size) => {
            const active = (menuEntry ? widgetSize(menuEntry) : 'small') === size;
            return (
              <button key={size} type="button" role="menuitemradio" aria-checked={active} className={`widget-context-menu-item${active ? ' is-active' : ''}`} onClick={() => setEntrySize(sizeMenu.identity, size)}>
                <span>{size === 'large' ? '大' : size === 'medium' ? '中' : '小'}</span>
                {active && <Check size={14} />}
              </button>
            );
          })}
          <div className="widget-context-menu-divider" />
          {menuActions}
        </div>
      )}
      {panelMenu && (
        <div className="widget-context-menu" style={{ left: panelMenu.left, top: panelMenu.top }} role="menu" {...stopInMenu}>
          {menuActions}
        </div>
      )}
    </main>
  );
}

export function App() {
  // A first run is known before the layout is read (reading it writes its keys).
  const firstRun = useRef<boolean | null>(null);
  if (firstRun.current === null) firstRun.current = isFirstRun(readText);
  const dataRef = useRef<StartupData | null>(null);
  if (!dataRef.current) dataRef.current = createStartupData(startupPorts);
  const data = dataRef.current;
  const state = useStartupFields(data, APP_FIELDS);

  useLayoutEffect(() => {
    if (!isInShell()) return;
    void data.bootstrap();
    const onActivity = () => data.onWindowActivity();
    window.addEventListener('focus', onActivity);
    window.addEventListener('pageshow', onActivity);
    document.addEventListener('visibilitychange', onActivity);
    return () => {
      window.removeEventListener('focus', onActivity);
      window.removeEventListener('pageshow', onActivity);
      document.removeEventListener('visibilitychange', onActivity);
    };
  }, [data]);
  // While the real settings are still awaited nothing is saved: the fallback would overwrite the file.
  const saves = useMemo(
    () =>
      createSettingsSaves({
        latest: () => {
          const { settings, settingsReal } = data.getState();
          return settingsReal ? settings : undefined;
        },
        save: api.saveSettings,
        store: data.setSettings,
      }),
    [data],
  );
  const saveSettings = saves.save;
  useShellEvents({
    [api.EVENTS.settingsUpdated]: (s) => {
      saves.heard(s);
      data.setSettings(s);
    },
    [api.EVENTS.desktopFilesChanged]: () => void data.refreshFiles(false),
    [api.EVENTS.desktopIconStateChanged]: (s) => data.setIconState(s),
  });
  const setLocale = useCallback(
    (locale: Locale) => {
      saveSettings((s) => ({ ...s, language: locale })).catch((error: unknown) => console.warn('[main] 保存语言失败:', error));
    },
    [saveSettings],
  );
  return (
    <I18nProvider locale={(state.settings?.language as string | undefined) ?? 'zh'} setLocale={setLocale}>
      <Surface settings={state.settings} settingsReal={state.settingsReal} saveSettings={saveSettings} data={data} firstRun={firstRun.current} />
    </I18nProvider>
  );
}
