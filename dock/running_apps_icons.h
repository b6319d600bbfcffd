// One icon per running application: asked of its windows (WM_GETICON at 40 ms each, then the class
// icons), else its executable's file icon. Two caches: the running icon cache by identity key, which
// remembers absence too and which window events empty; the executable icon cache by canonical path,
// kept for the program's life. No lock is held while a window or a file is asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dock/running_apps_snapshot.h"
#include "platform/appshell/handle.h"

namespace dock {

inline constexpr unsigned kIconQueryTimeoutMs = 40;

std::optional<std::string> running_window_icon(const appshell::AppHandle& app, const std::string& identity,
                                               const std::vector<RunningWindowInfo>& windows);
// The icon a window answers WM_GETICON with for one size (ICON_*), within 40 ms; null otherwise.
win::HICON window_icon(win::HWND hwnd, win::UINT size);
// Empties the running icon cache (window created, destroyed or hidden).
void clear_running_icon_cache();
// Both caches forgotten (for tests and benchmarks only: the executable cache is never emptied otherwise).
void reset_running_icon_caches();

}  // namespace dock
