/*
 * Builds one-line diagnostic entries and appends them to two log files, each with its own
 * process-wide mutex held across the rotation check and the append. The recovery writer derives
 * its file from the marker path on each call, so it needs no set-up. The desktop-icon writer
 * depends on init_desktop_icon_log having stored a path; until then, or when an append fails, its
 * text goes to stderr.
 */
#include "shell/recovery_log.h"

#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

namespace {

// Gives desktop-icon.previous.log for desktop-icon.log; a name without the exact lowercase ending
// just gets the suffix added.
std::u16string twin_of(std::u16string_view file) {
  std::u16string out(file);
  constexpr std::u16string_view ext = u".log";
  if (out.ends_with(ext)) out.resize(out.size() - ext.size());
  return out + u".previous.log";
}

void rotate_if_full(const std::u16string& file) {
  // The size is taken before the next line is added, so a file of 524287 bytes still grows past
  // the limit once and rotates on the following write. Without a size there is no rotation.
  auto size = win::file::size(file);
  if (!size || *size < kLogRotateBytes) return;
  std::u16string twin = twin_of(file);
  win::DeleteFileW(twin.c_str());
  // Without REPLACE_EXISTING a twin that could not be deleted makes this fail: keep appending.
  win::MoveFileExW(file.c_str(), twin.c_str(), 0);
}

struct DesktopIconLogCell {
  std::once_flag once;
  std::u16string path;
  bool set = false;
};

// The writers' process-wide state: each log writes one line (and a rotation) at a time.
struct LogState {
  std::mutex recovery_log;
  std::mutex desktop_icon_log;
  DesktopIconLogCell desktop_icon_path;  // set once, by the start-up
};

LogState& log_state() {
  static LogState s;
  return s;
}

void desktop_icon_fallback(std::string_view context, std::string_view message) {
  std::string line = "[" + std::string(context) + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t now_seconds() { return log_seconds(std::chrono::system_clock::now()); }

}  // namespace

std::string sanitize_log_message(std::string_view message) {
  std::string out = base::escape_ill_formed_utf8(message);
  // Working byte by byte is sound in UTF-8, where the values of CR and LF never occur inside a
  // multi-byte character.
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::uint64_t log_seconds(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Without the clamp a clock set before 1970 would wrap, -1 becoming a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_desktop_icon_log_line(std::uint64_t seconds, std::string_view level,
                                         std::string_view context, std::string_view message) {
  std::string line = std::to_string(seconds);
  line += " [";
  line += level;
  line += "] [";
  line += context;
  line += "] ";
  line += sanitize_log_message(message);
  line += '\n';
  return line;
}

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

void write_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message) {
  std::lock_guard guard(log_state().recovery_log);
  std::u16string file = recovery_log_path(marker_path);
  if (file.empty() || !win::file::create_folders(win::file::parent_folder(file))) return;
  rotate_if_full(file);
  win::file::append(file, format_recovery_log_line(now_seconds(), tag, message));
}

base::Result<std::u16string> init_desktop_icon_log(std::u16string_view app_data_dir) {
  std::u16string folder = win::file::join(app_data_dir, u"logs");
  // A failure here returns before call_once, so a later call can still set the path.
  if (!win::file::create_folders(folder)) return base::err(win::text::last_windows_error_text());
  std::u16string file = win::file::join(folder, u"desktop-icon.log");
  auto& cell = log_state().desktop_icon_path;
  std::call_once(cell.once, [&] {
    // The writer reads path and set under this mutex and does not go through the once flag, so the
    // flag alone would not protect it.
    std::lock_guard guard(log_state().desktop_icon_log);
    cell.path = file;
    cell.set = true;
  });
  return file;
}

void log_desktop_icon_event(std::string_view level, std::string_view context, std::string_view message) {
  auto& cell = log_state().desktop_icon_path;
  std::unique_lock guard(log_state().desktop_icon_log);
  if (!cell.set) {
    // Released first so that a slow stderr does not hold up other threads' log lines.
    guard.unlock();
    desktop_icon_fallback(context, message);
    return;
  }
  rotate_if_full(cell.path);
  if (!win::file::append(cell.path, format_desktop_icon_log_line(now_seconds(), level, context, message))) {
    guard.unlock();
    desktop_icon_fallback(context, message);
  }
}

}  // namespace shell
