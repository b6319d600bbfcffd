#include "shell/recovery_marker.h"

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
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return tmp + u".json.tmp";
  return tmp.substr(0, dot) + u".json.tmp";
}

base::Status write_recovery_marker(std::u16string_view marker_path, const RecoveryMarker& marker) {
  std::string bytes = write_recovery_marker_json(marker);
  std::u16string target(marker_path);
  std::u16string tmp = recovery_marker_temp_path(marker_path);
  win::HANDLE file = win::CreateFileW(tmp.c_str(), win::GENERIC_WRITE,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                      win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) {
    return base::err("创建系统状态恢复临时标记失败: " + win::text::last_windows_error_text());
  }
  struct Closer {
    win::HANDLE h;
    ~Closer() { win::CloseHandle(h); }
  } closer{file};
  win::DWORD written = 0;
  if (!win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return base::err("写入系统状态恢复标记失败: " + win::text::last_windows_error_text());
  }
  if (!win::FlushFileBuffers(file)) return base::err("写入系统状态恢复标记失败: " + win::text::last_windows_error_text());
  // Moved while still open, so no other writer can slip in between the flush and the replace.
  win::SetLastError(0);
  if (!win::MoveFileExW(tmp.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH) &&
      win::GetLastError() != 0) {
    return base::err("提交系统状态恢复标记失败: " + win::text::last_windows_error_text());
  }
  return base::ok();
}

}  // namespace shell
