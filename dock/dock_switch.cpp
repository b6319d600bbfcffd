/*
 * Switches the dock on or off as an ordered sequence over the shared flags, the window, the stored
 * configuration, the taskbar and the visibility event. Switching on picks a position, moves the
 * window there and stores that position. Switching off restores the taskbar before it touches the
 * dock, then hides the window, stores its last place, releases the reserved strip and closes it.
 * In both directions the event goes out last, so listeners hear of a change only once the window
 * steps have succeeded.
 */
#include "dock/dock_switch.h"

#include "app/records/events.h"
#include "app/settings/program_settings.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_state.h"
#include "dock/dock_window.h"
#include "shell/window_calls.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/user32.h"
#include "shell/system_state_guard.h"

namespace dock {

namespace {

base::Status hide_dock_window(const appshell::Window& dock);

// Unreadable settings give the bottom edge, and snapping takes the configured edge whatever was
// saved. Without snapping a saved position counts only if both coordinates are present, and it
// must still fall on a monitor; otherwise the default place is used.
base::Result<Position> switch_on_target(const appshell::AppHandle& app, const appshell::Window& dock,
                                        const DockWindowConfig& saved) {
  base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  if (!s) return dock_snapped_position_for_window(dock, DockEdge::Bottom);
  if (s->dockSnapToEdge) return dock_snapped_position_for_window(dock, dock_edge(s->dockPosition));
  if (saved.position_x && saved.position_y) return dock_saved_or_default_position(dock, {*saved.position_x, *saved.position_y});
  return dock_default_position(dock);
}

base::Status switch_on(const appshell::AppHandle& app) {
  dock_flags().dock_shown.store(true);
  DockWindowConfig config = read_dock_window_config(app).value_or(DockWindowConfig{});
  config.enabled = true;
  base::Result<appshell::Window> dock = ensure_dock_window(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> target = switch_on_target(app, *dock, config);
  if (!target) return base::err(std::move(target).error());
  if (base::Status placed = appshell::set_position(*dock, *target); !placed) return placed;
  // The place really used replaces the saved one. A position left over from a monitor that is gone
  // therefore gives way to the default in the file too.
  config.position_x = target->x;
  config.position_y = target->y;
  (void)write_dock_window_config(app, config);  // logged
  (void)appshell::emit_event(app, records::event<records::EventId::dock_window_visibility_changed>(true));
  return base::ok();
}

base::Status switch_off(const appshell::AppHandle& app) {
  // Loaded before anything changes, so unreadable settings leave the taskbar and the dock as they
  // were.
  base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  if (!s) return base::err(std::move(s).error());
  if (auto shown = shell::set_taskbar_visible_guarded(true); !shown) return base::err(std::move(shown).error());
  if (s->hideSystemTaskbar) {
    // If the setting cannot be cleared, the taskbar is hidden again, so that screen and stored
    // setting still agree, and the dock stays on.
    if (base::Status cleared = settings::clear_hide_system_taskbar(app); !cleared) {
      (void)shell::set_taskbar_visible_guarded(false);
      return cleared;
    }
  }
  DockFlags& flags = dock_flags();
  // Cleared only after the taskbar steps that can refuse the switch, and before the window is
  // hidden: from here on raise_dock_window does nothing.
  flags.dock_shown.store(false);
  flags.dock_auto_hidden.store(false);

  DockWindowConfig config = read_dock_window_config(app).value_or(DockWindowConfig{});
  config.enabled = false;
  base::Status hidden = base::ok();
  if (std::optional<appshell::Window> dock = find_dock_window(app)) {
    // The position has to be read while the window still exists. If it cannot be read, the
    // coordinates already in the file are kept.
    if (base::Result<Position> at = appshell::outer_position(*dock)) {
      config.position_x = at->x;
      config.position_y = at->y;
    }
    // The result is held back so that the file is written and the strip released even when hiding
    // fails.
    hidden = hide_dock_window(*dock);
  }
  (void)write_dock_window_config(app, config);  // logged

  DockReservation release;
  release.enabled = false;
  release.edge = "bottom";
  release.thickness = 1;
  (void)set_dock_reserved_space(app, release);
  if (!hidden) return hidden;

  // Looked up again after the release; a window that is already gone needs no closing. A failure
  // in here returns before the event is sent.
  if (std::optional<appshell::Window> dock = find_dock_window(app)) {
    if (base::Status again = hide_dock_window(*dock); !again) return again;
    if (base::Status closed = appshell::close(*dock); !closed) return closed;
  }
  (void)appshell::emit_event(app, records::event<records::EventId::dock_window_visibility_changed>(false));
  return base::ok();
}

base::Status hide_dock_window(const appshell::Window& dock) {
  base::Result<win::HWND> hwnd = shell::window_hwnd(dock);
  if (!hwnd) return base::err(std::move(hwnd).error());
  // ShowWindow returns the earlier visibility, not success, so its result is not checked.
  win::ShowWindow(*hwnd, win::SW_HIDE);
  return base::ok();
}

}  // namespace

base::Status apply_dock_window_visible(const appshell::AppHandle& app, bool visible) {
  return visible ? switch_on(app) : switch_off(app);
}

}  // namespace dock
