// The floating ball's full-screen auto-hide: two WinEvent hooks owned by the UI thread follow the
// foreground window and the moves of its family; one exact test decides whether the foreground
// program fills its monitor; the answer is kept in `foreground_fullscreen` (read by the dock's
// command) and, while the setting allows it, keeps the ball hidden. The ball's window is changed
// only by a posted sync, of which at most one is pending: an event storm folds into it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char* kForegroundHookFailed = "unable to register foreground window events";
inline constexpr const char* kLocationHookFailed = "unable to register window location events";

// Setup hook (UI thread): reads the switch, takes the first full-screen answer, installs the hooks.
base::Status start_floating_ball_fullscreen_monitor(const appshell::AppHandle& app);
// Exit: each hook taken from the module's record under its lock and removed.
void remove_floating_ball_fullscreen_hooks();
// The setting `floatingBallAutoHideFullscreen`; posts a sync when the ball's window exists.
void set_floating_ball_fullscreen_auto_hide(const appshell::AppHandle& app, bool enabled);

// The callback of both hooks.
void floating_ball_foreground_event_proc(win::HWINEVENTHOOK hook, win::DWORD event, win::HWND window, win::LONG object,
                                         win::LONG child, win::DWORD thread, win::DWORD time);
// Whether the foreground program (or, for a window of its family, that window) fills its monitor.
base::Result<bool> foreground_is_fullscreen(std::optional<win::HWND> window);
// The command: the last answer of the test.
bool is_foreground_app_fullscreen();
// How many posted syncs have run so far (for tests and measurements).
std::uint64_t floating_ball_fullscreen_syncs();

}  // namespace dock
