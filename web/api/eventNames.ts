// The names of the events that native code and the pages send, and each one's payload, as
// app/records/event_table.json lists them (eventTable.test.ts holds this module to the table). Pages
// name an event only through these.
import type {
  DesktopIconState,
  DockAppearanceChange,
  DockItems,
  ExternalDockAppDragHover,
  ExternalDockAppDragState,
  FileBrowserDirectoriesChanged,
  InputMethodInfo,
  RunningApp,
  TaskbarVisibilityState,
  WeatherReport,
} from './types';
import type { AppSettings } from './settingsRecord';

export const EVENTS = {
  settingsUpdated: 'settings-updated',
  dockAppearancePreview: 'dock-appearance-preview',
  desktopIconStateChanged: 'desktop-icon-state-changed',
  floatingBallVisibilityChanged: 'floating-ball-visibility-changed',
  dockWindowVisibilityChanged: 'dock-window-visibility-changed',
  dockWindowResetPosition: 'dock-window-reset-position',
  dockItemsUpdated: 'dock-items-updated',
  openDockSettings: 'open-dock-settings',
  openDockSystemTool: 'open-dock-system-tool',
  topBarAction: 'top-bar-action',
  externalDockAppDragState: 'external-dock-app-drag-state',
  externalDockAppDragHover: 'external-dock-app-drag-hover',
  runningAppsChanged: 'running-apps-changed',
  systemTrayIconsChanged: 'system-tray-icons-changed',
  systemTrayOverflowInteractionChanged: 'system-tray-overflow-interaction-changed',
  taskbarVisibilityChanged: 'taskbar-visibility-changed',
  systemInputMethodChanged: 'system-input-method-changed',
  weatherUpdated: 'weather-updated',
  mainWindowHideAnimationRequested: 'main-window-hide-animation-requested',
  mainWindowShowAnimationPrepareRequested: 'main-window-show-animation-prepare-requested',
  mainWindowShowAnimationRequested: 'main-window-show-animation-requested',
  mainWindowMinimizeRequested: 'main-window-minimize-requested',
  floatingBallClicked: 'floating-ball-clicked',
  floatingBallOpenSettings: 'floating-ball-open-settings',
  globalSearchRequested: 'global-search-requested',
  globalHotkeyFocusRequested: 'global-hotkey-focus-requested',
  desktopFilesChanged: 'desktop-files-changed',
  fileBrowserDirectoriesChanged: 'file-browser-directories-changed',
  aiChatQuery: 'ai-chat-query',
} as const;

export type EventNameKey = keyof typeof EVENTS;
export type EventName = (typeof EVENTS)[EventNameKey];

// Each event's payload in the table's kind: null, bool as boolean, u64 as number, string, json as
// unknown, or the type of that name.
export interface EventPayloads {
  'settings-updated': AppSettings;
  'dock-window-visibility-changed': boolean;
  'dock-window-reset-position': null;
  'floating-ball-visibility-changed': boolean;
  'floating-ball-clicked': null;
  'floating-ball-open-settings': null;
  'main-window-show-animation-prepare-requested': number;
  'main-window-show-animation-requested': null;
  'main-window-minimize-requested': null;
  'main-window-hide-animation-requested': number;
  'global-search-requested': null;
  'global-hotkey-focus-requested': null;
  'running-apps-changed': RunningApp[];
  'taskbar-visibility-changed': TaskbarVisibilityState;
  'system-input-method-changed': InputMethodInfo;
  'system-tray-icons-changed': null;
  'system-tray-overflow-interaction-changed': boolean;
  'desktop-icon-state-changed': DesktopIconState;
  'desktop-files-changed': null;
  'file-browser-directories-changed': FileBrowserDirectoriesChanged;
  'ai-chat-query': string;
  'dock-items-updated': DockItems;
  'dock-appearance-preview': DockAppearanceChange;
  'external-dock-app-drag-state': ExternalDockAppDragState;
  'external-dock-app-drag-hover': ExternalDockAppDragHover;
  'open-dock-settings': unknown;
  'open-dock-system-tool': string;
  'top-bar-action': string;
  'weather-updated': WeatherReport;
}
