// Showing and hiding the main desktop surface, and the process-wide flag `main_hidden_by_user`.
// Plain show and hide for now; the dock subsystem's animated transitions (pending show/hide and
// their generation) take these functions over when they are built.
#pragma once

#include <atomic>

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace app {

// True while the user has hidden the main window; the delayed start-up shows respect it.
std::atomic<bool>& main_hidden_by_user();

// Clears the flag and shows, restores and focuses the main window.
base::Status show_main_from_floating_ball(const appshell::AppHandle& app);
// Nothing while the flag is set or the window is already visible; otherwise as above.
base::Status show_main_window_unless_hidden(const appshell::AppHandle& app);
// Saves the geometry (result dropped) and hides the window; a missing window is no error.
base::Status hide_main_window(const appshell::AppHandle& app);
// Hides the main window when it has the focus; shows it otherwise. (Windows it owns count once the
// dock subsystem's version, which asks the session for the foreground window, takes over.)
base::Status toggle_main_from_shortcut(const appshell::AppHandle& app);

}  // namespace app
