/*
 * Formats desktop-icon events and appends them to one file whose path the start-up fixes. Until
 * init_desktop_icon_log has succeeded, and whenever an append fails, the event goes to stderr
 * instead. One mutex covers the path, the rotation and the append, and is released before stderr
 * is written.
 */
#include "shell/desktop_icon_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/win/win_file.h"
#include "platform/win/win_text.h"
#include "shell/restore/recovery_log.h"

namespace shell {

namespace {

// `once` lets the first path win, while `set` tells the logging side that `path` can be used; both
// `path` and `set` are accessed under the log mutex.
struct DesktopIconLogCell {
  std::once_flag once;
  std::u16string path;
  bool set = false;
};

// The writer's process-wide state: one line (and a rotation) at a time.
struct LogState {
  std::mutex desktop_icon_log;
  DesktopIconLogCell desktop_icon_path;  // set once, by the start-up
};

// Built on first use, so an event logged before the start-up finds a valid, unset cell.
LogState& log_state() {
  static LogState s;
  return s;
}

void desktop_icon_fallback(std::string_view context, std::string_view message) {
  std::string line = "[" + std::string(context) + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t now_seconds() { return restore::log_seconds(std::chrono::system_clock::now()); }

}  // namespace

// For example, 1700000000, "ERROR", "set_visible" and "failed" give "1700000000 [ERROR]
// [set_visible] failed" and a newline. Only the message is sanitised, so level and context should
// be plain words without line breaks.
std::string format_desktop_icon_log_line(std::uint64_t seconds, std::string_view level,
                                         std::string_view context, std::string_view message) {
  std::string line = std::to_string(seconds);
  line += " [";
  line += level;
  line += "] [";
  line += context;
  line += "] ";
  line += restore::sanitize_log_message(message);
  line += '\n';
  return line;
}

base::Result<std::u16string> init_desktop_icon_log(std::u16string_view app_data_dir) {
  std::u16string folder = win::file::join(app_data_dir, u"logs");
  // A failure here returns before call_once, so a later call can still set the path.
  if (!win::file::create_folders(folder)) return base::err(win::text::last_windows_error_text());
  std::u16string file = win::file::join(folder, u"desktop-icon.log");
  auto& cell = log_state().desktop_icon_path;
  std::call_once(cell.once, [&] {
    // call_once orders only the callers of init; log_desktop_icon_event doesn't go through it, so
    // the write needs the mutex too.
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
    guard.unlock();
    desktop_icon_fallback(context, message);
    return;
  }
  // Rotation and append share one lock hold, so no other thread here can write between the size
  // check and the new line.
  restore::rotate_log_if_full(cell.path);
  if (!win::file::append(cell.path, format_desktop_icon_log_line(now_seconds(), level, context, message))) {
    guard.unlock();
    desktop_icon_fallback(context, message);
  }
}

}  // namespace shell
