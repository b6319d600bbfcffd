// The recovery marker as the watchdog reads it: "version" and "sessionId" required, "parentPid" and
// unknown keys skipped, each record as an object (keys in any order, no key twice) or as an array of
// all its fields in order; values outside their integer widths are rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/restore/taskbar_restore.h"

namespace watchdog {

struct DesktopIconRecovery {
  bool original_visible = true;
};

// Read straight into the look the shared taskbar restore takes.
using TaskbarWindowRecoveryState = shell::restore::WindowLook;

struct TaskbarRecoverySnapshot {
  std::uint32_t appbar_state = 0;
  std::vector<TaskbarWindowRecoveryState> windows;
};

struct RecoveryMarker {
  std::uint32_t version = 0;
  std::string session_id;
  std::optional<DesktopIconRecovery> desktop_icons;
  std::optional<TaskbarRecoverySnapshot> taskbar;
  // "appBarWindows" (object form only; absent in older markers): windows whose AppBar strips the
  // ended program held.
  std::vector<std::int64_t> app_bar_windows;
};

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view text);

}  // namespace watchdog
