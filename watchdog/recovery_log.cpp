#include "watchdog/recovery_log.h"

#include "platform/win/kernel32.h"
#include "watchdog/files.h"

namespace watchdog {

namespace {
constexpr std::uint64_t kRotateBytes = 524288;
}

std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view tag,
                            std::string_view message) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = std::to_string(secs < 0 ? 0 : secs);
  line += " [";
  line += tag;
  line += "] ";
  for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void append_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message) {
  std::u16string folder = parent_folder(marker_path);
  if (folder.empty()) return;
  std::u16string logs = join_path(folder, u"logs");
  if (!create_folders(logs)) return;
  std::u16string log = join_path(logs, u"system-state-recovery.log");
  if (auto size = file_size(log); size && *size >= kRotateBytes) {
    std::u16string previous = join_path(logs, u"system-state-recovery.previous.log");
    win::DeleteFileW(previous.c_str());
    win::MoveFileExW(log.c_str(), previous.c_str(), 0);
  }
  append_to_file(log, format_log_line(std::chrono::system_clock::now(), tag, message));
}

}  // namespace watchdog
