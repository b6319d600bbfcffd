// The local-storage keys of the dock's contents, shared by every page that reads or writes them.
export const DOCK_WEBLINKS_KEY = 'orvelane_dock_weblinks';
export const DOCK_APPS_KEY = 'orvelane_dock_apps';
export const DOCK_FILES_KEY = 'orvelane_dock_files';
export const DOCK_SYSTEM_TOOLS_KEY = 'orvelane_dock_system_tools';
export const DOCK_PINNED_ORDER_KEY = 'orvelane_dock_pinned_order';
export const DOCK_REMOVED_TASKBAR_APPS_KEY = 'orvelane_dock_removed_taskbar_apps_v1';
export const TASKBAR_PINNED_SEEN_KEY = 'orvelane_taskbar_pinned_seen_v1';
export const DOCK_DEFAULTS_BOOTSTRAPPED_KEY = 'orvelane_dock_defaults_bootstrapped_v7';
export const EARLIER_BOOTSTRAP_KEYS = [
  'orvelane_dock_defaults_bootstrapped_v2',
  'orvelane_dock_defaults_bootstrapped_v3',
  'orvelane_dock_defaults_bootstrapped_v5',
  'orvelane_dock_defaults_bootstrapped_v6',
] as const;
export const DOCK_SYSTEM_TOOLS_MIGRATED_KEY = 'orvelane_dock_system_tools_defaults_v3';
// The entry the settings dialog is asked to edit, {section, index}.
export const DOCK_EDIT_REQUEST_KEY = 'orvelane_dock_edit_request';

// The four lists the pages broadcast to each other, by their name in `dock-items-updated`.
export const DOCK_LIST_KEYS = {
  webLinks: DOCK_WEBLINKS_KEY,
  apps: DOCK_APPS_KEY,
  files: DOCK_FILES_KEY,
  systemTools: DOCK_SYSTEM_TOOLS_KEY,
} as const;
