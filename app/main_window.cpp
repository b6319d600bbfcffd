/*
 * Shows, hides and toggles the main window, which it looks up by label on each call. One
 * process-wide flag records that the user hid the window: the shortcut sets it, an explicit show
 * clears it, and the conditional show gives way to it.
 */
#include "app/main_window.h"

#include <optional>

#include "app/main_window_state.h"
#include "platform/appshell/window.h"

namespace app {
namespace {

base::Status show_and_focus(const appshell::Window& window) {
  // The first failing call ends the sequence, so the focus is requested only for a window that was
  // shown and restored.
  if (base::Status s = appshell::show(window); !s) return s;
  if (base::Status s = appshell::unminimize(window); !s) return s;
  return appshell::set_focus(window);
}

}  // namespace

std::atomic<bool>& main_hidden_by_user() {
  static std::atomic<bool> flag{false};
  return flag;
}

base::Status show_main_from_floating_ball(const appshell::AppHandle& app) {
  main_hidden_by_user().store(false);
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::err("Main window is not available");
  return show_and_focus(*window);
}

base::Status show_main_window_unless_hidden(const appshell::AppHandle& app) {
  if (main_hidden_by_user().load()) return base::ok();
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::err("Main window is not available");
  base::Result<bool> visible = appshell::is_visible(*window);
  // A failed visibility query counts as not visible, so the window is shown rather than left
  // hidden.
  if (visible && *visible) return base::ok();
  return show_and_focus(*window);
}

base::Status hide_main_window(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::ok();
  (void)save_main_window_state(app);
  return appshell::hide(*window);
}

base::Status toggle_main_from_shortcut(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::err("Main window is not available");
  base::Result<bool> visible = appshell::is_visible(*window);
  base::Result<bool> focused = appshell::is_focused(*window);
  // A window that is visible but lacks the focus is brought forward, not hidden; a failed query
  // also leads to the show.
  if (visible && *visible && focused && *focused) {
    // Set before the hide, so that a conditional show running in between already finds the flag.
    main_hidden_by_user().store(true);
    return hide_main_window(app);
  }
  return show_main_from_floating_ball(app);
}

}  // namespace app
