// A script of the dock window page's commands for the scripted shell: every placement, z-order, preview
// and running-app action succeeds; the settings and running applications are the caller's.
import type { Script } from './scripted-shell';

const ok = { value: null };
const ACTIONS = [
  'set_dock_reserved_space', 'resize_dock_window', 'reveal_dock_window', 'raise_dock_window', 'sink_dock_window',
  'sink_dock_window_behind_foreground', 'set_dock_window_ignore_cursor_events', 'snap_dock_window_to_edge',
  'show_running_app_preview', 'hide_running_app_preview', 'toggle_running_app', 'close_running_app',
  'start_dock_window_drag', 'wait_for_primary_mouse_button_release', 'finish_dock_window_drag',
];

export function dockScript(settings: Record<string, unknown>, running: unknown[], over: Script = {}): Script {
  return {
    ...Object.fromEntries(ACTIONS.map((c) => [c, ok])),
    load_settings: { value: settings },
    get_dock_window_visible: { value: true },
    get_running_apps: { value: running },
    resolve_running_app_identity: { value: null },
    is_dock_cursor_exposed: { value: true },
    is_foreground_app_maximized_or_fullscreen: { value: false },
    is_foreground_app_fullscreen: { value: false },
    get_system_sound_state: { value: { muted: false, volumePercent: 40 } },
    get_taskbar_pinned_apps: { value: { apps: [], missingApps: [] } },
    get_local_file_icon: { value: null },
    get_website_favicon_cached: { value: null },
    ...over,
  };
}
