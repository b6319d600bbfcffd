// The settings dialog of the main page: the frame with its seven tabs, the toast and Escape handling, the
// working values and what happens each time it opens. `App` draws it while it is open or closing.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { Info, LayoutGrid, Palette, PanelBottom, PanelTop, Puzzle, Settings, Wrench, X } from 'lucide-react';
import {
  emitDockAppearancePreview,
  getDockWindowVisible,
  getFloatingBallVisible,
  getLaunchAtStartupEnabled,
  onFloatingBallVisibilityChanged,
  setDesktopIconVisible,
  setDockWindowVisible,
  setFloatingBallVisible,
  setLaunchAtStartupEnabled,
  setSystemTaskbarVisible,
  updateGlobalHotkey,
  type AppSettings,
} from '../api';
import { useI18n } from '../common/i18n';
import { readText, writeText } from '../common/storage';
import type { SettingsUpdate } from '../shared/settingsSaves';
import type { SettingsModalProps } from './settingsModalProps';
import { AboutTab } from './AboutTab';
import { AppearanceTab, applyGlassOpacity } from './AppearanceTab';
import { Toast, useToast, type ToastKind } from './controls';
import { DialogContext, reasonText, type DialogServices } from './dialogContext';
import { DockTab, type DockSliderKey } from './DockTab';
import { escapeTarget, type EscapeLayer } from './escape';
import { FeaturesTab } from './FeaturesTab';
import { GeneralTab } from './GeneralTab';
import { restoreDefaults } from './restore';
import {
  DOCK_SLIDER_DEFAULTS,
  FLOATBALL_ENABLED_KEY,
  GLOBAL_HOTKEY_KEY,
  SCALE_MULTIPLIER_KEY,
  heldHotkey,
  hotkeyOf,
  restoreDefaultsRecord,
  workingValuesOf,
  type WorkingValues,
} from './settingsRecord';
import { TopBarTab } from './TopBarTab';
import { listenWhileMounted } from '../common/listenWhileMounted';
import { useDockLists } from './useDockLists';
import { WidgetsTab } from './WidgetsTab';
import './settingsModal.css';
import { useFocusTrap } from '../common/focusTrap';

export type SettingsTab = 'general' | 'features' | 'widgets' | 'appearance' | 'dock' | 'top-bar' | 'about';
export type { SettingsModalProps };

const TABS: readonly { id: SettingsTab; key: string; Icon: ComponentType<{ size?: number }> }[] = [
  { id: 'general', key: 'settings.tab.general', Icon: Wrench },
  { id: 'features', key: 'settings.tab.features', Icon: LayoutGrid },
  { id: 'widgets', key: 'settings.tab.widgets', Icon: Puzzle },
  { id: 'appearance', key: 'settings.tab.appearance', Icon: Palette },
  { id: 'dock', key: 'settings.tab.dock', Icon: PanelBottom },
  { id: 'top-bar', key: 'settings.tab.topBar', Icon: PanelTop },
  { id: 'about', key: 'settings.tab.about', Icon: Info },
];

const DOCK_STYLE_VARIABLES: Partial<Record<DockSliderKey, string>> = {
  dockWindowScale: '--dock-window-scale',
  dockWindowOpacity: '--dock-window-opacity',
};

function setRootStyle(name: string, value: string): void {
  document.documentElement.style.setProperty(name, value);
}

export function SettingsModal(props: SettingsModalProps) {
  const { t } = useI18n();
  const { isOpen, settings } = props;
  const loaded = settings !== undefined && settings !== null;
  const restoreRecord = useMemo(restoreDefaultsRecord, []);
  const shown: AppSettings = loaded ? settings : restoreRecord;
  const { toast, show: showToast } = useToast();
  const layers = useRef<Partial<Record<EscapeLayer, () => void>>>({});

  const [working, setWorking] = useState<WorkingValues>(() => workingValuesOf(shown, props.scaleMultiplier));
  const workingRef = useRef(working);
  workingRef.current = working;
  const [hotkey, setHotkey] = useState(() => hotkeyOf(shown.globalHotkey, readText(GLOBAL_HOTKEY_KEY)));
  const [ballOn, setBallOn] = useState(() => readText(FLOATBALL_ENABLED_KEY) === 'true');
  const [dockOn, setDockOn] = useState(false);

  // ---- saving: the surface applies each patch to the latest stored record, in call order ----
  const saveSettingsRef = useRef(props.saveSettings);
  saveSettingsRef.current = props.saveSettings;
  // Each form of an update to its own form of the save, which checks a change's keys.
  const enqueueSave = useCallback(
    (update: SettingsUpdate): Promise<AppSettings> => (typeof update === 'function' ? saveSettingsRef.current(update) : saveSettingsRef.current(update)),
    [],
  );
  const saveStrict = useCallback((patch: Partial<AppSettings>) => enqueueSave((base) => ({ ...base, ...patch })), [enqueueSave]);
  const save = useCallback((patch: Partial<AppSettings>) => saveStrict(patch).catch(() => null), [saveStrict]);
  // The user sees these failures in the control turning back (or not at all); the reason goes to the console.
  const commandFailed = useCallback((reason: unknown) => console.warn('command failed:', reasonText(reason)), []);

  const dock = useDockLists(isOpen, props.onRefreshDock, [props.apps, props.files, shown.globalHotkey]);

  // ---- each opening, and when the saved values behind the working values change ----
  const { opacity, dockWindowScale, dockWindowOpacity, dockIconScale, dockMagnification } = shown;
  useEffect(() => {
    if (!isOpen) return undefined;
    let live = true;
    setWorking(workingValuesOf(shown, props.scaleMultiplier));
    setHotkey(hotkeyOf(shown.globalHotkey, readText(GLOBAL_HOTKEY_KEY)));
    if (loaded) {
      getLaunchAtStartupEnabled().then(
        (enabled) => {
          if (live && enabled !== (shown.launchAtStartup === true)) void save({ launchAtStartup: enabled });
        },
        () => {},
      );
    }
    getFloatingBallVisible().then(
      (visible) => {
        if (!live) return;
        setBallOn(visible);
        writeText(FLOATBALL_ENABLED_KEY, String(visible));
      },
      (reason: unknown) => {
        if (!live) return;
        console.warn('floating ball state unknown:', reasonText(reason));
        setBallOn(readText(FLOATBALL_ENABLED_KEY) === 'true');
      },
    );
    getDockWindowVisible().then(
      (visible) => {
        if (live) setDockOn(visible);
      },
      (reason: unknown) => console.warn('dock window state unknown:', reasonText(reason)),
    );
    return () => {
      live = false;
    };
    // The record itself is read through `shown`; these are the values whose change resets the dialog.
  }, [isOpen, loaded, opacity, dockWindowScale, dockWindowOpacity, dockIconScale, dockMagnification, props.scaleMultiplier]);

  // The hotkey kept in local storage follows the record's.
  const { globalHotkey } = shown;
  useEffect(() => {
    if (!isOpen) return;
    const value = heldHotkey(globalHotkey, readText(GLOBAL_HOTKEY_KEY));
    if (value === null) return;
    setHotkey(value);
    writeText(GLOBAL_HOTKEY_KEY, value);
  }, [isOpen, globalHotkey, props.apps, props.files]);

  useEffect(() => {
    if (!isOpen) return undefined;
    return listenWhileMounted(() =>
      onFloatingBallVisibilityChanged((visible) => {
        setBallOn(visible === true);
        writeText(FLOATBALL_ENABLED_KEY, String(visible === true));
      }),
    );
  }, [isOpen]);

  // ---- Escape: the innermost open layer, else the dialog ----
  const panel = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(props.onClose);
  onCloseRef.current = props.onClose;
  useEffect(() => {
    if (!isOpen) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const target = escapeTarget((layer) => layers.current[layer] !== undefined);
      if (target === 'dialog') onCloseRef.current();
      else layers.current[target]?.();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isOpen]);

  // ---- controls whose state is the dialog's own ----
  const chooseHotkey = useCallback(
    async (id: string) => {
      setHotkey(id);
      writeText(GLOBAL_HOTKEY_KEY, id);
      if (loaded && !(await save({ globalHotkey: id }))) return;
      updateGlobalHotkey(id).catch(commandFailed);
    },
    [loaded, save, commandFailed],
  );

  const toggleBall = useCallback(async () => {
    const previous = ballOn;
    setBallOn(!previous);
    try {
      await setFloatingBallVisible(!previous);
      writeText(FLOATBALL_ENABLED_KEY, String(!previous));
    } catch (reason) {
      setBallOn(previous);
      writeText(FLOATBALL_ENABLED_KEY, String(previous));
      commandFailed(reason);
    }
  }, [ballOn, commandFailed]);

  const toggleDock = useCallback(async () => {
    const previous = dockOn;
    setDockOn(!previous);
    try {
      await setDockWindowVisible(!previous);
      dock.refreshDock();
    } catch (reason) {
      setDockOn(previous);
      commandFailed(reason);
    }
  }, [dockOn, dock, commandFailed]);

  const moveSlider = useCallback((key: DockSliderKey, value: number) => {
    setWorking((w) => ({ ...w, [key]: value }));
    const variable = DOCK_STYLE_VARIABLES[key];
    if (variable) setRootStyle(variable, String(value));
    emitDockAppearancePreview({ [key]: value }).catch(() => {});
  }, []);

  const resetSliders = useCallback(() => {
    setWorking((w) => ({ ...w, ...DOCK_SLIDER_DEFAULTS }));
    setRootStyle('--dock-window-scale', '1.0');
    setRootStyle('--dock-window-opacity', '0');
    emitDockAppearancePreview({ ...DOCK_SLIDER_DEFAULTS }).catch(() => {});
  }, []);

  const { setScaleMultiplier } = props;
  const commitInterfaceScale = useCallback(() => {
    const value = workingRef.current.interfaceScale;
    setScaleMultiplier(value);
    writeText(SCALE_MULTIPLIER_KEY, String(value));
  }, [setScaleMultiplier]);

  const runRestore = useCallback(async () => {
    const result = await restoreDefaults({
      setLaunchAtStartupEnabled,
      setDesktopIconVisible,
      setSystemTaskbarVisible,
      setFloatingBallVisible,
      setDockWindowVisible,
      updateGlobalHotkey,
      onDesktopIconStateChange: props.onDesktopIconStateChange,
      // The whole record, so the keys it leaves out take their defaults natively.
      saveSettings: enqueueSave,
      writeStorage: writeText,
      resetWorkingValues: ({ floatingBallHidden, dockShown }) => {
        setWorking({ glassOpacity: 0.96, interfaceScale: 1, ...DOCK_SLIDER_DEFAULTS });
        setHotkey('middle_mouse');
        if (floatingBallHidden) setBallOn(false);
        if (dockShown) setDockOn(true);
      },
      setScaleMultiplier: props.setScaleMultiplier,
      onRefreshWidgets: props.onRefreshWidgets,
      refreshDock: dock.refreshDock,
    });
    if (result.ok) showToast(t('settings.general.reset.success'));
    else {
      console.warn('restoring the defaults failed:', result.failures.join('; '));
      showToast(t('settings.general.reset.failed'));
    }
    return result.ok;
  }, [props.onDesktopIconStateChange, props.setScaleMultiplier, props.onRefreshWidgets, enqueueSave, dock.refreshDock, showToast, t]);

  const zoom = (props.scale > 0 ? props.scale : 1) * props.scaleMultiplier;
  const services = useMemo<DialogServices>(
    () => ({
      t,
      shown,
      loaded,
      save,
      saveStrict,
      toast: (text: string, kind?: ToastKind) => showToast(text, kind),
      commandFailed,
      zoom,
      scaleMultiplier: props.scaleMultiplier,
      layers,
    }),
    [t, shown, loaded, save, saveStrict, showToast, commandFailed, zoom, props.scaleMultiplier],
  );

  useFocusTrap(panel, isOpen && !props.isClosing);
  if (!isOpen && !props.isClosing) return null;
  const tab: SettingsTab = TABS.find((entry) => entry.id === props.activeTab)?.id ?? 'general';

  return (
    <DialogContext.Provider value={services}>
      <div
        className={`settings-modal-overlay${props.isClosing ? ' modal-exiting' : ''}`}
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) props.onClose();
        }}
      >
        <div
          ref={panel}
          tabIndex={-1}
          className="settings-modal"
          role="dialog"
          aria-modal="true"
          aria-label={t('settings.title')}
          style={{ zoom: props.scale > 0 ? props.scale : 1, ['--modal-scale' as string]: props.scaleMultiplier }}
        >
          <div className="settings-modal-header">
            <div className="settings-modal-title">
              <Settings size={16} aria-hidden="true" />
              <span>{t('settings.title')}</span>
            </div>
            <button type="button" className="settings-icon-button settings-modal-close" aria-label={t('titlebar.close')} onClick={props.onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
          <div className="settings-modal-main">
            <nav className="settings-sidebar" role="tablist" aria-orientation="vertical">
              {TABS.map(({ id, key, Icon }) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={tab === id}
                  className={`settings-tab-button${tab === id ? ' is-active' : ''}`}
                  onClick={() => props.setActiveTab(id)}
                >
                  <Icon size={16} />
                  <span>{t(key)}</span>
                </button>
              ))}
            </nav>
            <div className="settings-content" role="tabpanel">
              {tab === 'general' ? <GeneralTab runRestore={runRestore} /> : null}
              {tab === 'features' ? (
                <FeaturesTab
                  hotkey={hotkey}
                  chooseHotkey={(id) => void chooseHotkey(id)}
                  ballOn={ballOn}
                  toggleBall={() => void toggleBall()}
                  onDesktopIconStateChange={props.onDesktopIconStateChange}
                />
              ) : null}
              {tab === 'widgets' ? <WidgetsTab isOpen={isOpen} reloadOn={[props.apps, props.files, shown.globalHotkey]} onRefreshWidgets={props.onRefreshWidgets} /> : null}
              {tab === 'appearance' ? (
                <AppearanceTab
                  glassOpacity={working.glassOpacity}
                  setGlassOpacity={(glassOpacity) => setWorking((w) => ({ ...w, glassOpacity }))}
                  interfaceScale={working.interfaceScale}
                  setInterfaceScale={(interfaceScale) => setWorking((w) => ({ ...w, interfaceScale }))}
                  commitInterfaceScale={commitInterfaceScale}
                />
              ) : null}
              {tab === 'dock' ? (
                <DockTab
                  isOpen={isOpen}
                  dock={dock}
                  dockOn={dockOn}
                  toggleDock={() => void toggleDock()}
                  working={working}
                  moveSlider={moveSlider}
                  resetSliders={resetSliders}
                  files={props.files}
                />
              ) : null}
              {tab === 'top-bar' ? <TopBarTab /> : null}
              {tab === 'about' ? <AboutTab {...props} /> : null}
            </div>
          </div>
          <Toast toast={toast} />
        </div>
      </div>
    </DialogContext.Provider>
  );
}

export { applyGlassOpacity };
export default SettingsModal;
