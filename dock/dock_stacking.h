// The dock's place in the z-order, whether it lets the pointer through, whether it is exposed under the
// pointer, and its drags. Synchronous commands: they run on the UI thread.
#pragma once

#include <functional>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace dock {

// The top bar's placement rule, run after the dock was raised while a `top-bar` window exists. Set by the
// top bar when it is built; while it is empty the raise ends with the dock's own steps.
using TopBarPlacementSync = std::function<base::Status(const appshell::AppHandle&)>;
void set_top_bar_placement_sync(TopBarPlacementSync sync);

base::Status raise_dock_window(const appshell::AppHandle& app);
base::Status sink_dock_window(const appshell::AppHandle& app);
base::Status sink_dock_window_behind_foreground(const appshell::AppHandle& app);
base::Result<bool> is_dock_cursor_exposed(const appshell::AppHandle& app);
// Whether `a` comes before `b` walking the top-level z-order from the top (at most 4,096 windows).
bool is_window_above(win::HWND a, win::HWND b);
base::Status set_dock_window_ignore_cursor_events(const appshell::AppHandle& app, bool ignore);
base::Status start_dock_window_drag(const appshell::AppHandle& app);
// The command: clears the dragging flag, then stores the position; a failed write is its error.
base::Status finish_dock_window_drag(const appshell::AppHandle& app);
// The body alone, as the exit sequence runs it (a drag in progress at exit still stores its position).
base::Status store_dock_position_after_drag(const appshell::AppHandle& app);

}  // namespace dock
