// The window snapshot: which top-level windows count as windows of a running application, each
// described by a `RunningWindowInfo` whose identity key groups it with the other windows of its
// application. The latest snapshot is kept whole (the window snapshot cache) for the cheap lookups of
// the actions; `live_running_windows` re-validates it against the desktop.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "dock/running_window.h"
#include "platform/win/propsys.h"
#include "platform/win/types.h"

namespace dock {

// Excluded by executable file name, ASCII case ignored.
inline constexpr std::string_view kExcludedProcessNames[] = {
    "searchhost.exe", "StartMenuExperienceHost.exe", "ShellExperienceHost.exe", "orvelane-tideglass.exe"};

// The program's own `main` window, as `get_running_apps` last recorded it (null before).
std::atomic<win::HWND>& main_window_handle();

// The clock of the badge cache, the emitter and the preview's hide timer (the real one unless a test
// sets another).
base::Clock running_apps_clock();
void set_running_apps_clock(base::Clock clock);

// In EnumWindows order, identities alias-resolved; replaces the window snapshot cache.
std::vector<RunningWindowInfo> snapshot_top_level_windows();
// The cache, in its order, without windows that closed, hid or were cloaked since; the flags fresh.
std::vector<RunningWindowInfo> live_running_windows();

// GA_ROOTOWNER of both (each itself when it has none) compared; false when either is null.
bool same_root_owner(win::HWND a, win::HWND b);
// Of a file or shortcut, through its property store.
std::optional<std::string> file_app_user_model_id(std::string_view path);

}  // namespace dock
