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
// DWMWA_CLOAKED is non-zero; a failing query counts as not cloaked.
bool is_cloaked(win::HWND hwnd);
// Still a visible, uncloaked window.
bool is_live_window(win::HWND hwnd);
bool is_excluded_process_image(std::string_view path);
std::optional<std::string> window_app_user_model_id(win::HWND hwnd);
// Of a file or shortcut, through its property store.
std::optional<std::string> file_app_user_model_id(std::string_view path);
// PKEY_AppUserModel_ID through a 512-unit buffer, trimmed; none when missing, empty or longer.
std::optional<std::string> read_app_user_model_id(win::IPropertyStore* store);
// The app-id key when given, else "exe:" + the canonical path when given, else none.
std::optional<std::string> compose_window_identity(const std::optional<std::string>& app_id_key,
                                                   const std::optional<std::string>& executable_path);

}  // namespace dock
