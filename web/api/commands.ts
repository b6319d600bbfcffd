// One wrapper per command the pages call. Each sends its parameters as one object under the command's
// camelCase keys (in the key order of commands/command_table.json) and returns the native promise, which
// rejects with the native error text unchanged. A few shape their arguments or race a time-out.
import { emit, invoke } from '../platform';
import { EVENTS } from './eventNames';
import { withTimeout } from './timeout';
import type {
  AppEntry,
  AppStatus,
  BatchOutcome,
  DesktopEntry,
  DesktopIconState,
  DirectoryListing,
  GeoPosition,
  InputMethodInfo,
  LocalSearchResult,
  MediaSessionState,
  RunningApp,
  SearchIndexStatus,
  SystemSoundState,
  TaskbarPinnedApps,
  TaskbarVisibilityState,
  TextPreview,
  TopBarSystemState,
  TrayIconEntry,
  UpdatePolicy,
} from './types';
import type { AppSettings } from './settingsRecord';

const orNull = <T>(value: T | null | undefined): T | null => value ?? null;

// ---- application core and the command layer ----
export const getAppStatus = () => invoke<AppStatus>('get_app_status', {});
export const getCurrentPosition = () => invoke<GeoPosition | null>('get_current_position', {});
export const getLaunchAtStartupEnabled = () => invoke<boolean>('get_launch_at_startup_enabled', {});
export const loadSettings = () => invoke<AppSettings>('load_settings', {});
export const loadUpdatePolicy = () => invoke<UpdatePolicy>('load_update_policy', {});
export const openAiChatWindow = (initialQuery?: string | null) =>
  invoke<null>('open_ai_chat_window', { initialQuery: orNull(initialQuery) });
export const requestGlobalSearch = () => invoke<null>('request_global_search', {});
// After a successful save every window hears the record as saved (normalised); a failed send is ignored.
export async function saveSettings(settings: AppSettings): Promise<AppSettings> {
  const saved = await invoke<AppSettings>('save_settings', { settings });
  await emit(EVENTS.settingsUpdated, saved).catch(() => {});
  return saved;
}
export const setLaunchAtStartupEnabled = (enabled: boolean) =>
  invoke<boolean>('set_launch_at_startup_enabled', { enabled });
export const waitForPrimaryMouseButtonRelease = () => invoke<null>('wait_for_primary_mouse_button_release', {});

// ---- applications, files and search ----
export const copyPathToClipboard = (path: string) => invoke<null>('copy_path_to_clipboard', { path });
export const createDesktopFolder = (name: string) => invoke<string>('create_desktop_folder', { name });
export const createFolder = (path: string, name: string) => invoke<string>('create_folder', { path, name });
export const emptyRecycleBin = () => invoke<boolean>('empty_recycle_bin', {});
export const getCurrentAppInfo = () => invoke<AppEntry>('get_current_app_info', {});
export const getInstalledApps = () => invoke<AppEntry[]>('get_installed_apps', {});
export const getLocalFileIcon = (path: string) => invoke<string | null>('get_local_file_icon', { path });
export const getSearchIndexStatus = () => invoke<SearchIndexStatus>('get_search_index_status', {});

export interface PinnedAppHint {
  name: string;
  path?: string | null;
  targetPath?: string | null;
}
// Each entry contributes its path and then its target path (empty ones left out) and its name.
export function getTaskbarPinnedApps(entries: PinnedAppHint[]): Promise<TaskbarPinnedApps> {
  const existingPaths: string[] = [];
  for (const entry of entries) {
    if (entry.path) existingPaths.push(entry.path);
    if (entry.targetPath) existingPaths.push(entry.targetPath);
  }
  const existingNames = entries.map((entry) => entry.name);
  return invoke<TaskbarPinnedApps>('get_taskbar_pinned_apps', { existingPaths, existingNames });
}
export const getWebsiteFaviconCached = (url: string) => invoke<string | null>('get_website_favicon_cached', { url });
export const loadDocxPreview = (path: string) => invoke<ArrayBuffer>('load_docx_preview', { path });
export const loadPptxPreview = (path: string) => invoke<ArrayBuffer>('load_pptx_preview', { path });
export const loadXlsxPreview = (path: string) => invoke<ArrayBuffer>('load_xlsx_preview', { path });
export const moveFiles = (paths: string[], targetDirectory: string) =>
  invoke<BatchOutcome>('move_files', { paths, targetDirectory });
export const openAdditionalAppInstance = (path: string, targetPath?: string | null) =>
  invoke<null>('open_additional_app_instance', { path, targetPath: orNull(targetPath) });
export const openPath = (path: string) => invoke<null>('open_path', { path });
export const openUrl = (url: string) => invoke<null>('open_url', { url });
export const pasteFilesToDesktop = () => invoke<string[]>('paste_files_to_desktop', {});
export const pasteFilesToDirectory = (path: string) => invoke<string[]>('paste_files_to_directory', { path });
export const readTextPreview = (path: string) => invoke<TextPreview>('read_text_preview', { path });
export const recycleFiles = (paths: string[]) => invoke<BatchOutcome>('recycle_files', { paths });
export const renameFile = (path: string, newName: string) => invoke<null>('rename_file', { path, newName });
export const renameSystemApp = (path: string, newName: string) =>
  invoke<string>('rename_system_app', { path, newName });
export const revealPath = (path: string) => invoke<null>('reveal_path', { path });
export const runPathAsAdministrator = (path: string) => invoke<null>('run_path_as_administrator', { path });
export const scanDesktopFiles = () => invoke<DesktopEntry[]>('scan_desktop_files', {});
export const scanDirectory = (path: string) => invoke<DirectoryListing>('scan_directory', { path });
export const searchLocalIndex = (query: string, category = 'all', offset = 0, limit = 50) =>
  invoke<LocalSearchResult>('search_local_index', { query, category, offset, limit });
export const selectDirectory = () => invoke<string | null>('select_directory', {});
export const selectFile = () => invoke<string | null>('select_file', {});
export const selectIconImage = () => invoke<string | null>('select_icon_image', {});
export const setFileBrowserWatchPaths = (paths: string[]) => invoke<null>('set_file_browser_watch_paths', { paths });
export const setFilesClipboard = (paths: string[], cut: boolean) =>
  invoke<null>('set_files_clipboard', { paths, cut });
export const showPathProperties = (path: string) => invoke<null>('show_path_properties', { path });

// ---- top bar and Windows shell integration ----
export const getDesktopIconState = () => invoke<DesktopIconState>('get_desktop_icon_state', {});
export const getSystemInputMethod = () => invoke<InputMethodInfo>('get_system_input_method', {});
export const getSystemMediaState = () => invoke<MediaSessionState>('get_system_media_state', {});
export const getSystemSoundState = () => invoke<SystemSoundState>('get_system_sound_state', {});
export const getTopBarSystemState = () => invoke<TopBarSystemState>('get_top_bar_system_state', {});
export const getVisibleTrayIcons = () => invoke<TrayIconEntry[]>('get_visible_tray_icons', {});
export const hideTopBarWindow = () => withTimeout(invoke<null>('hide_top_bar_window', {}), 5000, 'hideTopBarWindow');
export const invokeVisibleTrayIcon = (id: string) => invoke<null>('invoke_visible_tray_icon', { id });
export const logDesktopIconError = (message: string) => invoke<null>('log_desktop_icon_error', { message });
export const markTopBarReady = () => invoke<null>('mark_top_bar_ready', {});
export const setDesktopIconVisible = (visible: boolean) =>
  withTimeout(invoke<DesktopIconState>('set_desktop_icon_visible', { visible }), 3000, 'setDesktopIconVisible');
export const setSystemTaskbarVisible = (visible: boolean) =>
  withTimeout(
    invoke<TaskbarVisibilityState>('set_system_taskbar_visible', { visible }),
    5000,
    'setSystemTaskbarVisible',
  );
export const showNativeBrightnessPopup = (anchorCenterX: number) =>
  invoke<null>('show_native_brightness_popup', { anchorCenterX });
export const showNativeVolumePopup = (anchorCenterX: number) =>
  invoke<null>('show_native_volume_popup', { anchorCenterX });
export const showSystemQuickSettings = () => invoke<null>('show_system_quick_settings', {});
export const showSystemStartMenu = () => invoke<null>('show_system_start_menu', {});
export const showSystemTrayOverflow = () => invoke<null>('show_system_tray_overflow', {});
export const showTopBarWindow = () => withTimeout(invoke<null>('show_top_bar_window', {}), 5000, 'showTopBarWindow');
export const switchSystemInputMethod = () => invoke<null>('switch_system_input_method', {});
export const syncTopBarZOrder = () => withTimeout(invoke<boolean>('sync_top_bar_z_order', {}), 5000, 'syncTopBarZOrder');
export const toggleSystemMediaPlayPause = () => invoke<boolean>('toggle_system_media_play_pause', {});
export const updateGlobalHotkey = (hotkey: string) => invoke<null>('update_global_hotkey', { hotkey });

// ---- dock, running applications and floating ball ----
export const autoHideDockWindow = (edge: string) => invoke<null>('auto_hide_dock_window', { edge });
export const autoHideDockWindowAnimated = (edge: string) => invoke<null>('auto_hide_dock_window_animated', { edge });
export const closeRunningApp = (appId: string) => invoke<null>('close_running_app', { appId });
export const finishDockWindowDrag = () => invoke<null>('finish_dock_window_drag', {});
export const finishFloatingBallDrag = () => invoke<boolean>('finish_floating_ball_drag', {});
export const finishMainWindowHideAnimation = (generation: number) =>
  invoke<null>('finish_main_window_hide_animation', { generation });
export const finishMainWindowShowAnimationPreparation = (generation: number) =>
  invoke<null>('finish_main_window_show_animation_preparation', { generation });
export const focusMainFromFloatingBall = () => invoke<null>('focus_main_from_floating_ball', {});
export const getDockWindowVisible = () => invoke<boolean>('get_dock_window_visible', {});
export const getFloatingBallVisible = () => invoke<boolean>('get_floating_ball_visible', {});
export const getRunningApps = () => invoke<RunningApp[]>('get_running_apps', {});
export const hideMainWindow = () => invoke<null>('hide_main_window', {});
export const hideRunningAppPreview = (immediate = false) => invoke<null>('hide_running_app_preview', { immediate });
export const isDockCursorExposed = () => invoke<boolean>('is_dock_cursor_exposed', {});
export const isForegroundAppFullscreen = () => invoke<boolean>('is_foreground_app_fullscreen', {});
export const isForegroundAppMaximizedOrFullscreen = () =>
  invoke<boolean>('is_foreground_app_maximized_or_fullscreen', {});
export const minimizeMainWindow = () => invoke<null>('minimize_main_window', {});
// Two wrappers of open_or_focus_app: open focuses or starts; toggle also minimizes an active application.
export const openOrFocusApp = (path: string, targetPath?: string | null) =>
  invoke<null>('open_or_focus_app', { path, targetPath: orNull(targetPath), toggleIfActive: false });
export const toggleOrFocusApp = (path: string, targetPath?: string | null) =>
  invoke<null>('open_or_focus_app', { path, targetPath: orNull(targetPath), toggleIfActive: true });
export const raiseDockWindow = () => invoke<null>('raise_dock_window', {});
export const resetDockToBottom = () => invoke<null>('reset_dock_to_bottom', {});
export const resizeDockWindow = (width: number, height: number, edge?: string | null, autoHidden = false) =>
  withTimeout(
    invoke<null>('resize_dock_window', { width, height, edge: orNull(edge), autoHidden }),
    5000,
    'resizeDockWindow',
  );
export const resolveRunningAppIdentity = (path: string) =>
  invoke<string | null>('resolve_running_app_identity', { path });
export const revealDockWindow = (edge?: string | null) => invoke<null>('reveal_dock_window', { edge: orNull(edge) });
export const revealDockWindowAnimated = (edge?: string | null) =>
  invoke<null>('reveal_dock_window_animated', { edge: orNull(edge) });
export const setDockReservedSpace = (
  enabled: boolean,
  edge = 'bottom',
  thickness = 1,
  inset = 0,
  taskbarHidden = false,
  preserveWindowPosition = false,
  // The monitor the thickness was computed for (physical size and scale); a request for a layout
  // that has passed changes nothing.
  layout: { width: number; height: number; scale: number } | null = null,
) =>
  withTimeout(
    invoke<null>('set_dock_reserved_space', {
      enabled,
      edge,
      thickness,
      inset,
      taskbarHidden,
      preserveWindowPosition,
      layoutWidth: layout?.width ?? 0,
      layoutHeight: layout?.height ?? 0,
      layoutScale: layout?.scale ?? 0,
    }),
    5000,
    'setDockReservedSpace',
  );
export const setDockWindowIgnoreCursorEvents = (ignore: boolean) =>
  invoke<null>('set_dock_window_ignore_cursor_events', { ignore });
export const setDockWindowVisible = (visible: boolean) => invoke<null>('set_dock_window_visible', { visible });
export const setFloatingBallVisible = (visible: boolean) => invoke<null>('set_floating_ball_visible', { visible });
export const showFloatingBallContextMenu = () => invoke<null>('show_floating_ball_context_menu', {});
export const showMainFromFloatingBall = () => invoke<null>('show_main_from_floating_ball', {});

export interface PreviewAnchor {
  anchorX: number;
  anchorY: number;
  anchorWidth: number;
  anchorHeight: number;
  dockPosition: string;
}
export const showRunningAppPreview = (windowIds: string[], anchor: PreviewAnchor) =>
  invoke<null>('show_running_app_preview', {
    windowIds,
    anchorX: anchor.anchorX,
    anchorY: anchor.anchorY,
    anchorWidth: anchor.anchorWidth,
    anchorHeight: anchor.anchorHeight,
    dockPosition: anchor.dockPosition,
  });
export const sinkDockWindow = () => invoke<null>('sink_dock_window', {});
export const sinkDockWindowBehindForeground = () => invoke<null>('sink_dock_window_behind_foreground', {});
export const snapDockWindowToEdge = (edge: string) => invoke<null>('snap_dock_window_to_edge', { edge });
export const startDockWindowDrag = () => invoke<null>('start_dock_window_drag', {});
export const startFloatingBallDrag = () => invoke<null>('start_floating_ball_drag', {});
export const toggleMainWindow = () => invoke<boolean>('toggle_main_window', {});
export const toggleRunningApp = (appId: string) => invoke<null>('toggle_running_app', { appId });
export const updateFloatingBallDrag = () => invoke<boolean>('update_floating_ball_drag', {});
