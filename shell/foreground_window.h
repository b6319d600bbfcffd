// The foreground window as the full-screen rule (`shell/full_screen.h`) sees it: its facts read from the
// session, the dock's and the top bar's test (whether the foreground application fills the monitor of
// one of this program's windows), and the one pair of WinEvent hooks that follows the foreground and
// the moves of its family for every part that reacts to it (the floating ball, the top bar).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"
#include "shell/full_screen.h"

namespace shell {

inline constexpr const char* kForegroundHookFailed = "unable to register foreground window events";
inline constexpr const char* kLocationHookFailed = "unable to register window location events";

// The facts of `window` for the rule, measured against the monitor of `reference` (none: any monitor).
// None when its monitor cannot be read; a rectangle that cannot be read is the system error's text.
base::Result<std::optional<WindowCover>> read_window_cover(win::HWND window, win::HWND reference);

// `window` is the foreground window, or shares its root or its root owner.
bool same_foreground_family(win::HWND window, win::HWND foreground);

// Whether the foreground application (visible, not minimised, of another process, not the desktop or a
// taskbar) is maximised or covers the monitor or work area of the window labelled `label`. A missing
// window fails with "<label> window is not available".
base::Result<bool> is_foreground_app_maximized_or_fullscreen(const appshell::AppHandle& app, std::string_view label);

// ---- the foreground watch (UI thread) ----
// Called with the event's window on every foreground change and every window-level move of the
// foreground family; without one when nothing is in front.
using ForegroundListener = std::function<void(std::optional<win::HWND>)>;
// Adds `listener` under `name` (replacing one of that name) and installs the hooks when they are not
// yet installed (their failures above).
base::Status watch_foreground(std::string_view name, ForegroundListener listener);
// Removes both hooks and every listener (exit).
void stop_watching_foreground();
// The callback of both hooks.
void foreground_event_proc(win::HWINEVENTHOOK hook, win::DWORD event, win::HWND window, win::LONG object,
                           win::LONG child, win::DWORD thread, win::DWORD time);

}  // namespace shell
