// The names of the events that native code and the pages send.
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
} as const;

export type EventNameKey = keyof typeof EVENTS;
