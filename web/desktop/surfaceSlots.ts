// Where the main surface finds the parts that other page groups build: the settings dialog, the launcher,
// the file browser, the embedded dock, the search box and the widgets. Each slot is a loader (run through
// loadPageModule when the part is first drawn) or null while the part is not built; a null slot leaves
// its region empty (the launcher's region shows its placeholder block). A page group fills its slot with
// one line, e.g. `appLauncher: () => import('../files/AppLauncher').then((m) => m.AppLauncher)`.
import type { ComponentType } from 'react';
import type { AppEntry, AppSettings, DesktopEntry, DesktopIconState } from '../api';
import type { SaveSettings } from './settingsSaves';

export type Loader<P> = () => Promise<ComponentType<P>>;

export type SettingsTab = 'general' | 'appearance' | 'dock' | 'widgets' | (string & {});
export type UpdateCheckResult = 'idle' | 'available' | 'latest' | 'failed';

export interface SettingsModalProps {
  isOpen: boolean;
  isClosing: boolean;
  onClose: () => void;
  activeTab: SettingsTab;
  setActiveTab: (tab: SettingsTab) => void;
  // Absent until the real settings are known; the dialog saves nothing without them.
  settings: AppSettings | undefined;
  saveSettings: SaveSettings;
  apps: AppEntry[];
  files: DesktopEntry[];
  onRefreshWidgets: () => void;
  onRefreshDock: () => void;
  onDesktopIconStateChange: (state: DesktopIconState) => void;
  checkForUpdates: (showErrors?: boolean) => Promise<void>;
  checkingUpdate: boolean;
  installUpdate: () => Promise<void>;
  installingUpdate: boolean;
  downloadProgress: number;
  currentVersion: string;
  updateCheckResult: UpdateCheckResult;
  availableUpdateVersion: string | undefined;
  scaleMultiplier: number;
  setScaleMultiplier: (value: number) => void;
  scale: number;
}

interface FullscreenRequestProps {
  fullscreenRequestToken: number | undefined;
  fullscreenRequested: boolean;
  onDockFullscreenClose: () => void;
}

export interface AppLauncherProps extends FullscreenRequestProps {
  apps: AppEntry[];
  loading: boolean;
  appError: boolean;
  openPath: (path: string, targetPath?: string | null) => Promise<void>;
  settings: AppSettings | undefined;
  setSettings: SaveSettings;
  scale: number;
  onRefreshDock: () => void;
  onRefreshApps: () => Promise<void>;
  onAppRenamed: (oldPath: string, patch: Partial<AppEntry>) => void;
  onEmbeddedDockInsertIndexChange: (index: number | null) => void;
}

export interface FileBrowserProps extends FullscreenRequestProps {
  files: DesktopEntry[];
  loading: boolean;
  fileError: boolean;
  openPath: (path: string) => Promise<void>;
  onRefresh: (showLoading?: boolean) => Promise<void>;
  query: string;
  scale: number;
  settings: AppSettings | undefined;
  setSettings: SaveSettings;
}

export interface BottomDockProps {
  showSystemTray: boolean;
  showSystemMenu: boolean;
  showDockSearch: boolean;
  showSystemNetwork: boolean;
  showSystemSound: boolean;
  externalAppInsertIndex: number | null;
}

// The search box gets the surface's lists and settings, and the events meant for it as tokens that
// change once per event (undefined until the first).
export interface SearchBoxProps {
  apps: AppEntry[];
  desktopFiles: DesktopEntry[];
  settings: AppSettings | undefined;
  saveSettings: SaveSettings;
  // Increases on `dock-items-updated` and on the browser's storage event.
  dockVersion: number;
  // `global-search-requested`: close the dropdown, open the full-screen view.
  fullscreenSearchToken: number | undefined;
  // `global-hotkey-focus-requested` (source "hotkey") and `floating-ball-clicked` (source "floating-ball").
  focusRequest: { source: 'hotkey' | 'floating-ball'; token: number } | undefined;
  scale: number;
}

export const surfaceSlots: {
  settingsModal: Loader<SettingsModalProps> | null;
  appLauncher: Loader<AppLauncherProps> | null;
  fileBrowser: Loader<FileBrowserProps> | null;
  bottomDock: Loader<BottomDockProps> | null;
  searchBox: Loader<SearchBoxProps> | null;
} = {
  settingsModal: () => import('../settings/SettingsModal').then((m) => m.SettingsModal),
  appLauncher: () => import('../files/AppLauncher').then((m) => m.AppLauncher),
  fileBrowser: () => import('../files/FileBrowser').then((m) => m.FileBrowser),
  bottomDock: () => import('../dock/BottomDock').then((m) => m.BottomDock),
  searchBox: () => import('./search/SearchBox').then((m) => m.SearchBox),
};

// The widgets' loaders live apart: the widget grid needs them, and the settings dialog, loaded from here,
// draws the grid.
export { WIDGETS_WITH_OPEN_REQUESTS, widgetLoaders, type DesktopWidgetProps } from './widgetLoaders';

