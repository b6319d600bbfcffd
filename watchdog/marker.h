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

namespace watchdog {

struct DesktopIconRecovery {
  bool original_visible = true;
};

struct TaskbarWindowRecoveryState {
  std::int64_t hwnd = 0;
  std::int32_t ex_style = 0;
  std::uint32_t layered_color = 0;
  std::uint8_t layered_alpha = 255;
  std::uint32_t layered_flags = 0;
  bool had_layered_attributes = false;
};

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
