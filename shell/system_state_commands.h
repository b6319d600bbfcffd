// Bodies of the page commands around the system state: `set_system_taskbar_visible`,
// `set_desktop_icon_visible` and `get_desktop_icon_state`. Each returns the reply's compact JSON or the
// error text; the dock and top-bar steps around the taskbar change are handed in, so this module needs
// neither of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

struct TaskbarCommandSteps {
  // The dock's edge when it was moved to its hidden position before the change, or the error text.
  std::function<base::Result<std::optional<std::string>>()> reset_dock_after_taskbar_change;
  std::function<base::Status()> reposition_top_bar;
  std::function<base::Status()> sync_top_bar_placement;
  std::function<void(const std::string& edge)> schedule_dock_reposition;
  std::function<void()> spawn_top_bar_worker;
  std::function<base::Status()> reapply_dock_after_taskbar_change;
  // Sends an event with a JSON payload to the window `top-bar`.
  std::function<void(std::string_view event, const std::string& payload_json)> emit_to_top_bar;
};

// Runs off the UI thread (blocking pool); missing steps are skipped.
base::Result<std::string> set_system_taskbar_visible_command(bool visible, const TaskbarCommandSteps& steps);
base::Result<std::string> set_desktop_icon_visible_command(bool visible);
std::string get_desktop_icon_state_command();
// The answer of `get_desktop_icon_state` when its blocking work itself failed: the command never fails.
std::string desktop_icon_state_after_failed_read(std::string_view failure);

}  // namespace shell
