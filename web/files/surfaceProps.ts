// What the main surface hands the launcher and the file browser it loads (web/desktop/surfaceSlots.ts).
import type { AppEntry, AppSettings, DesktopEntry } from '../api';
import type { SaveSettings } from '../shared/settingsSaves';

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
