/*
 * Stores the marker through a temporary file and a replacing move, writing the marker itself
 * before its backup copy and deleting the two in the opposite order. JSON conversion is passed
 * straight to the records codec.
 */
#include "shell/recovery_marker.h"

#include "shell/restore/marker_file.h"

#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

RecoveryMarker fresh_recovery_marker(std::string session_id, std::uint32_t parent_pid) {
  RecoveryMarker m;
  m.version = kRecoveryMarkerVersion;
  m.sessionId = std::move(session_id);
  m.parentPid = parent_pid;
  return m;
}

std::string write_recovery_marker_json(const RecoveryMarker& marker) { return records::write_recovery_marker(marker); }

base::Result<RecoveryMarker> read_recovery_marker_json(std::string_view text) {
  return records::parse_recovery_marker(text);
}

std::u16string recovery_marker_temp_path(std::u16string_view marker_path) {
  std::u16string tmp(marker_path);
  auto dot = tmp.find_last_of(u'.');
  auto sep = tmp.find_last_of(u"\\/");
  // A dot before the last separator belongs to a folder: C:\a.b\marker gives
  // C:\a.b\marker.json.tmp, while marker.json gives marker.json.tmp.
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return tmp + u".json.tmp";
  return tmp.substr(0, dot) + u".json.tmp";
}

base::Status write_recovery_marker(std::u16string_view marker_path, const RecoveryMarker& marker) {
  const std::string bytes = write_recovery_marker_json(marker);
  std::optional<base::AtomicWriteStep> failed =
      win::file::replace(marker_path, recovery_marker_temp_path(marker_path), bytes);
  if (!failed) {
    const std::u16string backup = restore::marker_backup_path(marker_path);
    (void)win::file::replace(backup, recovery_marker_temp_path(backup), bytes);
    return base::ok();
  }
  // The message ends with the last Windows error, so no other system call may come between the
  // failed replace and the return.
  const char* what = *failed == base::AtomicWriteStep::create    ? "创建系统状态恢复临时标记失败: "
                     : *failed == base::AtomicWriteStep::replace ? "提交系统状态恢复标记失败: "
                                                                 : "写入系统状态恢复标记失败: ";
  return base::err(what + win::text::last_windows_error_text());
}

void delete_recovery_marker(std::u16string_view marker_path) {
  // Interrupted between the two calls, this leaves the full marker to restore from rather than a
  // lone copy.
  win::DeleteFileW(restore::marker_backup_path(marker_path).c_str());
  win::DeleteFileW(std::u16string(marker_path).c_str());
}

}  // namespace shell
