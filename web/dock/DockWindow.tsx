// The dock window's page: the floating bar inside a shell that sizes, places, hides and raises the
// native window (dockShell), applies the dock settings, the theme and the language, and shows the
// preview of an application dragged in from the launcher.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'react';
import * as api from '../api';
import { getCurrentWindow, type AppSettings } from '../api';
import { BottomDock } from './BottomDock';
import { frameOrSoon, systemClock } from '../common/clock';
import { dockBridge } from './dockBridge';
import { POINTER_EVENT, type ExternalDrag } from './dockPorts';
import { createDockShell, type DockShell } from './dockShell';
import { DOCK_SHELL, dockEdge, fallbackDockSettings, isOn, isVerticalEdge, numberSetting, type DockEdge } from './dockSettings';
import { I18nProvider } from '../common/i18n';
import { useWindowTheme } from '../shared/windowTheme';
import './DockWindow.css';

const DOCUMENT_CLASSES = { html: 'dock-window-document', body: 'dock-window-body', root: 'dock-window-root' };


function ExternalPreview({ drag, settings }: { drag: ExternalDrag; settings: AppSettings }) {
  if (!drag.active || !drag.hovered) return null;
  const size = 76 * numberSetting(settings, 'dockWindowScale', 1) * numberSetting(settings, 'dockIconScale', 1);
  const edge = dockEdge(settings.dockPosition);
  const offset = 0.88 * size;
  const [dx, dy] = edge === 'top' ? [0, offset] : edge === 'left' ? [offset, 0] : edge === 'right' ? [-offset, 0] : [0, -offset];
  return (
    <div
      className="dock-external-drag-preview"
      style={{ width: size, height: size, left: drag.x - size / 2 + dx, top: drag.y - size / 2 + dy }}
      aria-hidden="true"
    >
      {drag.icon ? <img src={drag.icon} alt="" draggable={false} /> : <span>{drag.name.slice(0, 1).toUpperCase()}</span>}
    </div>
  );
}

export function DockWindow() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const barRef = useRef<HTMLDivElement | null>(null);
  const drawnRef = useRef<{ edge: DockEdge; scale: number } | null>(null);

  const shell: DockShell = useMemo(
    () =>
      createDockShell({
        panelRect: () => rectOf(barRef.current?.querySelector('.dock-panel')),
        barBox: () => {
          const bar = barRef.current?.querySelector('.bottom-dock-bar');
          if (!bar) return null;
          const r = bar.getBoundingClientRect();
          return { width: r.width, height: r.height };
        },
        drawn: () => drawnRef.current,
        isMagnifying: () => !!barRef.current?.querySelector('.dock-panel.is-pointer-active'),
        toolCentres: () => {
          const vertical = isVerticalEdge(shell.state.edge ?? 'bottom');
          return [...(barRef.current?.querySelectorAll<HTMLElement>('.dock-section.tools [data-dock-entry-id]') ?? [])]
            .map((el) => el.getBoundingClientRect())
            .map((r) => (vertical ? r.top + r.height / 2 : r.left + r.width / 2))
            .sort((a, b) => a - b);
        },
        overMenuAt: (x, y) => {
          const el = document.elementFromPoint(x, y);
          return !!el?.closest('.dock-context-menu, .dock-drag-overlay-item');
        },
        setRootSize: (width, height) => {
          const root = document.getElementById('root');
          if (root) {
            root.style.width = `${width}px`;
            root.style.height = `${height}px`;
          }
        },
        devicePixelRatio: () => window.devicePixelRatio || 1,
        sendPointer: (detail) => window.dispatchEvent(new CustomEvent(POINTER_EVENT, { detail })),
        frame: (cb) => frameOrSoon(cb),
        changed: () => redraw(),
      }, dockBridge(), systemClock),
    [],
  );

  // Settings, visibility and the events the shell hears.
  useEffect(() => {
    let live = true;
    let visibilityEvent = false;
    const offs: Promise<() => void>[] = [
      api.onSettingsUpdated((next) => shell.applySettings(next, true)),
      api.onDockAppearancePreview((change) => shell.state.settings && shell.applySettings({ ...shell.state.settings, ...change }, shell.state.settingsReal)),
      api.onDockWindowVisibilityChanged((visible) => {
        visibilityEvent = true;
        shell.setVisible(visible === true);
      }),
      api.onDockWindowResetPosition(() => shell.resetPosition()),
      api.onRunningAppsChanged(() => shell.runningAppsChanged()),
      api.onExternalDockAppDragState((state) => shell.externalDragState(state)),
      // Outside the shell there is no window to follow; that must not stop the page.
      (async () => getCurrentWindow().onMoved((p) => shell.windowMoved(p)))(),
      // A new scale asks for a strip of another thickness.
      (async () => getCurrentWindow().onScaleChanged(() => shell.resetPosition()))(),
    ].map((p) => p.catch(() => () => {}));
    api.loadSettings().then(
      (settings) => live && !shell.state.settings && shell.applySettings(settings, true),
      (error: unknown) => {
        console.warn('Failed to load Dock settings:', error);
        if (live && !shell.state.settings) shell.applySettings(fallbackDockSettings(), false);
      },
    );
    void Promise.all(offs).then(() =>
      api.getDockWindowVisible().then(
        (visible) => live && !visibilityEvent && shell.setVisible(visible === true),
        (error: unknown) => console.warn('Failed to read Dock window visibility:', error),
      ),
    );
    return () => {
      live = false;
      shell.dispose();
      void Promise.all(offs).then((fs) => fs.forEach((f) => f()));
    };
  }, [shell]);

  // Window sizing: at start, after 300 and 1000 ms, on resize and when the bar changes size.
  useEffect(() => {
    const timers = DOCK_SHELL.extraSizingMs.map((ms) => setTimeout(() => shell.scheduleSizing(), ms));
    const onResize = () => shell.scheduleSizing();
    window.addEventListener('resize', onResize);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => shell.scheduleSizing());
    const root = document.getElementById('root');
    if (root) observer?.observe(root);
    if (barRef.current) observer?.observe(barRef.current);
    const bar = barRef.current?.querySelector('.bottom-dock-bar');
    if (bar) observer?.observe(bar);
    shell.scheduleSizing();
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', onResize);
      observer?.disconnect();
    };
  }, [shell, shell.state.settings !== null]);

  const settings = shell.state.settings;
  const theme = useWindowTheme(typeof settings?.theme === 'string' ? settings.theme : 'dark', 'DockWindow');

  useLayoutEffect(() => {
    document.documentElement.classList.add(DOCUMENT_CLASSES.html);
    document.body.classList.add(DOCUMENT_CLASSES.body);
    document.getElementById('root')?.classList.add(DOCUMENT_CLASSES.root);
    document.documentElement.style.setProperty('--glass-opacity', '1');
  }, []);
  useLayoutEffect(() => {
    document.body.classList.toggle('theme-dark', theme === 'dark');
    document.body.classList.toggle('theme-light', theme === 'light');
  }, [theme]);
  const windowScale = numberSetting(settings, 'dockWindowScale', 1);
  const windowOpacity = numberSetting(settings, 'dockWindowOpacity', 0);
  const iconScale = numberSetting(settings, 'dockIconScale', 1);
  useLayoutEffect(() => {
    const style = document.documentElement.style;
    style.setProperty('--dock-window-scale', String(windowScale));
    style.setProperty('--dock-window-opacity', String(windowOpacity));
    style.setProperty('--dock-icon-scale', String(iconScale));
  }, [windowScale, windowOpacity, iconScale]);

  const setLocale = useCallback((language: string) => void shell.saveLanguage(language), [shell]);
  const onRequiredExtent = useCallback((extent: number) => shell.setRequiredExtent(extent), [shell]);
  const onDragStart = useCallback(() => shell.floatingDragStarted(), [shell]);
  const onDragEnd = useCallback((started: boolean) => void shell.floatingDragEnded(started), [shell]);
  const onItemDrag = useCallback((active: boolean) => shell.setItemDrag(active), [shell]);

  const edge = dockEdge(settings?.dockPosition);
  const scale = Math.min(Math.max(0.1, windowScale), shell.state.scaleCap);
  // After the bar's own layout effects, which report its required extent for this drawing.
  useLayoutEffect(() => {
    drawnRef.current = settings ? { edge, scale } : null;
  });

  if (!settings) return <div className="dock-window-shell dock-window-bottom" />;
  const external = shell.state.external;
  const classes = ['dock-window-shell', `dock-window-${edge}`, external.active ? 'external-app-drag-active' : '', external.hovered ? 'external-app-drag-hovered' : '']
    .filter(Boolean)
    .join(' ');

  return (
    <I18nProvider locale={typeof settings.language === 'string' ? settings.language : 'zh'} setLocale={setLocale}>
      <div ref={rootRef} className={classes}>
        <div ref={barRef} className="dock-window-bar">
          <BottomDock
            mode="floating"
            showReflections={isOn(settings, 'showDockReflections')}
            showSystemTray={isOn(settings, 'showSystemTray')}
            showSystemMenu={isOn(settings, 'showSystemMenu')}
            showDockSearch={isOn(settings, 'showDockSearch')}
            showSystemNetwork={isOn(settings, 'showSystemNetwork')}
            showSystemSound={isOn(settings, 'showSystemSound')}
            scale={scale}
            containerScale={windowScale}
            opacity={windowOpacity}
            iconScale={iconScale}
            magnification={numberSetting(settings, 'dockMagnification', 110.5)}
            position={edge}
            maxExtent={shell.state.maxExtent}
            onRequiredExtentChange={onRequiredExtent}
            dragDisabled={isOn(settings, 'dockDragLocked')}
            onFloatingDragStart={onDragStart}
            onFloatingDragEnd={onDragEnd}
            onItemDragStateChange={onItemDrag}
            externalAppInsertIndex={external.hovered ? external.insertIndex : null}
          />
        </div>
        <ExternalPreview drag={external} settings={settings} />
      </div>
    </I18nProvider>
  );
}

function rectOf(el: Element | null | undefined) {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}
