// The recovery marker `system-state-recovery.json`: what this run changed in Windows and must be put
// back after a crash. The records and their JSON form are the records codec's; this module owns the
// crash-safe writer (temporary file, flush, replacing move).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/recovery_marker.h"
#include "base/result.h"

namespace shell {

using records::DesktopIconRecovery;
using records::RecoveryMarker;
using records::TaskbarRecoverySnapshot;
using records::TaskbarWindowRecoveryState;

inline constexpr std::uint32_t kRecoveryMarkerVersion = 1;
inline constexpr const char* kRecoveryMarkerFileName = "system-state-recovery.json";

// A marker of this session with nothing recorded yet.
RecoveryMarker fresh_recovery_marker(std::string session_id, std::uint32_t parent_pid);

// Compact JSON, every key present in its fixed order, absent parts as null.
std::string write_recovery_marker_json(const RecoveryMarker& marker);

// The main program's reader: "version", "sessionId" and "parentPid" required, duplicates rejected,
// parts null or absent, unknown keys skipped, values outside their widths rejected.
base::Result<RecoveryMarker> read_recovery_marker_json(std::string_view text);

// `system-state-recovery.json.tmp` beside the marker (Windows paths of the session).
std::u16string recovery_marker_temp_path(std::u16string_view marker_path);

// Replaces the marker whole, then its copy; a failed write leaves the previous marker in force (a
// failed copy costs only the copy).
base::Status write_recovery_marker(std::u16string_view marker_path, const RecoveryMarker& marker);
// Deletes the marker's copy, then the marker (failures ignored).
void delete_recovery_marker(std::u16string_view marker_path);

}  // namespace shell
