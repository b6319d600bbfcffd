// What the main surface hands the settings dialog it loads (web/desktop/surfaceSlots.ts).
import type { AppEntry, AppSettings, DesktopEntry, DesktopIconState } from '../api';
import type { SaveSettings } from '../shared/settingsSaves';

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
