/*
 * Appends one-line entries to a log in a "logs" folder beside the marker file, creating the folder
 * when needed. Before each append the log's size decides whether it is first moved aside, so one
 * earlier log is kept. Nothing is reported to the caller; without a usable folder the entry is
 * dropped.
 */
#include "watchdog/recovery_log.h"

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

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
  // Each CR or LF becomes a space, so a message cannot split its entry: "a\r\nb" is logged with
  // two spaces between a and b.
  for (char c : base::escape_ill_formed_utf8(message)) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void append_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message) {
  std::u16string folder = win::file::parent_folder(marker_path);
  if (folder.empty()) return;
  std::u16string logs = win::file::join(folder, u"logs");
  if (!win::file::create_folders(logs)) return;
  std::u16string log = win::file::join(logs, u"system-state-recovery.log");
  // Size is checked before the write, so the log can pass the limit by its last entry. With no
  // size available, rotation is skipped.
  if (auto size = win::file::size(log); size && *size >= kRotateBytes) {
    std::u16string previous = win::file::join(logs, u"system-state-recovery.previous.log");
    // With flags 0 MoveFileExW does not replace an existing file, so the older log must go first.
    win::DeleteFileW(previous.c_str());
    win::MoveFileExW(log.c_str(), previous.c_str(), 0);
  }
  win::file::append(log, format_log_line(std::chrono::system_clock::now(), tag, message));
}

}  // namespace watchdog
