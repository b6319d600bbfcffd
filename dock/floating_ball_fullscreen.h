// The floating ball's full-screen auto-hide: the shell's foreground watch (`shell/foreground_window`)
// follows the foreground window and the moves of its family; the full-screen rule decides whether the
// foreground program fills the ball's monitor; the answer is kept in `foreground_fullscreen` (read by the dock's
// command) and, while the setting allows it, keeps the ball hidden. The ball's window is changed
// only by a posted sync, of which at most one is pending: an event storm folds into it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"
#include "shell/foreground_window.h"

namespace dock {

using shell::kForegroundHookFailed;
using shell::kLocationHookFailed;

// Setup hook (UI thread): reads the switch, takes the first full-screen answer, joins the foreground watch.
base::Status start_floating_ball_fullscreen_monitor(const appshell::AppHandle& app);
// Exit: the foreground watch's hooks removed.
void remove_floating_ball_fullscreen_hooks();
// The setting `floatingBallAutoHideFullscreen`; posts a sync when the ball's window exists.
void set_floating_ball_fullscreen_auto_hide(const appshell::AppHandle& app, bool enabled);

// Whether the foreground program (or, for a window of its family, that window) is full screen on the
// ball's monitor (on any monitor while the ball has no window).
base::Result<bool> foreground_is_fullscreen(std::optional<win::HWND> window);
// The same on the monitor of `reference` (null: any monitor).
base::Result<bool> foreground_is_fullscreen_on(std::optional<win::HWND> window, win::HWND reference);
// The command: whether the foreground program is full screen on the dock's monitor; the ball's last
// answer while the dock has no window.
bool is_foreground_app_fullscreen(const appshell::AppHandle& app);
// How many posted syncs have run so far (for tests and measurements).
std::uint64_t floating_ball_fullscreen_syncs();

}  // namespace dock
