// The recovery marker `system-state-recovery.json`: what this run changed in Windows and must be put
// back after a crash. Owns the records, their compact JSON form, the main program's reader and the
// crash-safe writer (temporary file, flush, replacing move).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

struct DesktopIconRecovery {
  bool original_visible = true;

  bool operator==(const DesktopIconRecovery&) const = default;
};

struct TaskbarWindowRecoveryState {
  std::int64_t hwnd = 0;
  std::int32_t ex_style = 0;
  std::uint32_t layered_color = 0;
  std::uint8_t layered_alpha = 255;
  std::uint32_t layered_flags = 0;
  bool had_layered_attributes = false;

  bool operator==(const TaskbarWindowRecoveryState&) const = default;
};

struct TaskbarRecoverySnapshot {
  std::uint32_t appbar_state = 0;
  std::vector<TaskbarWindowRecoveryState> windows;

  bool operator==(const TaskbarRecoverySnapshot&) const = default;
};

struct RecoveryMarker {
  std::uint32_t version = 1;
  std::string session_id;
  std::uint32_t parent_pid = 0;
  std::optional<DesktopIconRecovery> desktop_icons;
  std::optional<TaskbarRecoverySnapshot> taskbar;

  bool operator==(const RecoveryMarker&) const = default;
};

inline constexpr std::uint32_t kRecoveryMarkerVersion = 1;
inline constexpr const char* kRecoveryMarkerFileName = "system-state-recovery.json";

// Compact JSON, every key present in its fixed order, absent parts as null.
std::string write_recovery_marker_json(const RecoveryMarker& marker);

// The main program's reader: "version", "sessionId" and "parentPid" required, duplicates rejected,
// parts null or absent, unknown keys skipped, values outside their widths rejected.
base::Result<RecoveryMarker> read_recovery_marker_json(std::string_view text);

// `system-state-recovery.json.tmp` beside the marker (Windows paths of the session).
std::u16string recovery_marker_temp_path(std::u16string_view marker_path);

// Replaces the marker whole; a failed write leaves the previous marker in force.
base::Status write_recovery_marker(std::u16string_view marker_path, const RecoveryMarker& marker);

}  // namespace shell
