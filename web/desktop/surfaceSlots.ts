// Where the main surface finds the parts that other page groups build: the settings dialog, the launcher,
// the file browser, the embedded dock, the search box and the widgets. Each slot is a loader (run through
// loadPageModule when the part is first drawn) or null while the part is not built; a null slot leaves
// its region empty (the launcher's region shows its placeholder block). A page group fills its slot with
// one line, e.g. `appLauncher: () => import('../files/AppLauncher').then((m) => m.AppLauncher)`.
// Each part owns the type of its props; the registry only names them.
import type { AppLauncherProps, FileBrowserProps } from '../files/surfaceProps';
import type { SettingsModalProps } from '../settings/settingsModalProps';
import type { SearchBoxProps } from './search/searchBoxProps';
import type { Loader } from './SurfaceSlot';

export type { Loader };
export type { SettingsTab, UpdateCheckResult } from '../settings/settingsModalProps';

// The embedded dock's props, as the surface gives them.
export interface BottomDockProps {
  showSystemTray: boolean;
  showSystemMenu: boolean;
  showDockSearch: boolean;
  showSystemNetwork: boolean;
  showSystemSound: boolean;
  externalAppInsertIndex: number | null;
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

