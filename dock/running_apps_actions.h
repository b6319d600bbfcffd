// Acting on running applications by id: bringing a window to the front, toggling an application
// between front and minimised, closing it, and focusing the running instance of a pinned item
// instead of starting a second one. The lookups try the window snapshot cache first and a fresh
// snapshot when it has nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dock/running_apps_snapshot.h"
#include "platform/appshell/handle.h"

namespace dock {

inline constexpr const char* kRunningAppGone = "运行应用已关闭或不再可用";
inline constexpr const char* kRunningWindowGone = "运行窗口已关闭或不再可用";
inline constexpr const char* kCloseNotPosted = "无法向运行窗口发送关闭请求";

std::optional<RunningWindowInfo> find_window_by_id(const std::vector<RunningWindowInfo>& windows, std::string_view id);
std::size_t post_close_to_windows(const std::vector<RunningWindowInfo>& windows);

// The running-app id a launch path belongs to (remembered in the path identity cache), or none.
std::optional<std::string> resolve_running_app_identity(std::string_view path);

// Blocking pool.
base::Status open_or_focus_app(const appshell::AppHandle& app, std::string_view path,
                               const std::optional<std::string>& target_path, bool toggle_if_active);
// UI thread.
base::Status toggle_running_app(const appshell::AppHandle& app, std::string_view app_id);
base::Status close_running_app(std::string_view app_id);
base::Status activate_running_window(std::string_view window_id);

}  // namespace dock
