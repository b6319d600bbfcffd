/*
 * Builds and appends the lines of the recovery log. append_recovery_log derives the path from the
 * marker, makes the folder, rotates a full log and only then writes, so the new line opens the
 * fresh file after a rotation.
 */
#include "shell/restore/recovery_log.h"

#include <mutex>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"

namespace shell::restore {

namespace {

// "system-state-recovery.log" becomes "system-state-recovery.previous.log"; a name without ".log"
// just gets the ending added.
std::u16string twin_of(std::u16string_view log) {
  std::u16string out(log);
  constexpr std::u16string_view ext = u".log";
  if (out.ends_with(ext)) out.resize(out.size() - ext.size());
  return out + u".previous.log";
}

}  // namespace

std::string sanitize_log_message(std::string_view message) {
  std::string out = base::escape_ill_formed_utf8(message);
  // Going byte by byte is sound because CR and LF never occur inside a multi-byte UTF-8 character.
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::uint64_t log_seconds(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Only the message is sanitized; a line break in the tag would split the line.
std::string format_recovery_log_line(std::uint64_t seconds, std::string_view tag, std::string_view message) {
  std::string line = std::to_string(seconds);
  line += " [";
  line += tag;
  line += "] ";
  line += sanitize_log_message(message);
  line += '\n';
  return line;
}

std::u16string recovery_log_path(std::u16string_view marker_path) {
  std::u16string folder = win::file::parent_folder(marker_path);
  if (folder.empty()) return {};
  return win::file::join(win::file::join(folder, u"logs"), u"system-state-recovery.log");
}

void rotate_log_if_full(const std::u16string& log) {
  auto size = win::file::size(log);
  // A log of 524287 bytes stays, one of 524288 is moved; a size that cannot be read, as before the
  // first line, means no rotation.
  if (!size || *size < kLogRotateBytes) return;
  std::u16string twin = twin_of(log);
  win::DeleteFileW(twin.c_str());
  // Without REPLACE_EXISTING a twin that could not be deleted makes this fail: keep appending.
  win::MoveFileExW(log.c_str(), twin.c_str(), 0);
}

void append_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message) {
  static std::mutex one_line_at_a_time;
  // Held over the size check, the move and the write: otherwise two threads could both find the
  // log full, and the second would delete the twin the first had just made.
  std::lock_guard guard(one_line_at_a_time);
  std::u16string log = recovery_log_path(marker_path);
  if (log.empty() || !win::file::create_folders(win::file::parent_folder(log))) return;
  rotate_log_if_full(log);
  win::file::append(log, format_recovery_log_line(log_seconds(std::chrono::system_clock::now()), tag, message));
}

}  // namespace shell::restore
