#include "shell/recovery_log.h"

#include <cstdio>
#include <mutex>

#include "platform/win/kernel32.h"
#include "shell/win_file.h"

namespace shell {

namespace {

std::u16string twin_of(std::u16string_view file) {
  std::u16string out(file);
  constexpr std::u16string_view ext = u".log";
  if (out.ends_with(ext)) out.resize(out.size() - ext.size());
  return out + u".previous.log";
}

void rotate_if_full(const std::u16string& file) {
  auto size = windows_file_size(file);
  if (!size || *size < kLogRotateBytes) return;
  std::u16string twin = twin_of(file);
  win::DeleteFileW(twin.c_str());
  // Without REPLACE_EXISTING a twin that could not be deleted makes this fail: keep appending.
  win::MoveFileExW(file.c_str(), twin.c_str(), 0);
}

std::mutex& desktop_icon_log_lock() {
  static std::mutex lock;
  return lock;
}

struct DesktopIconLogCell {
  std::once_flag once;
  std::u16string path;
  bool set = false;
};

DesktopIconLogCell& desktop_icon_log_cell() {
  static DesktopIconLogCell cell;
  return cell;
}

void desktop_icon_fallback(std::string_view context, std::string_view message) {
  std::string line = "[" + std::string(context) + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t now_seconds() { return log_seconds(std::chrono::system_clock::now()); }

}  // namespace

std::string sanitize_log_message(std::string_view message) {
  std::string out(message);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::uint64_t log_seconds(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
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
  std::u16string folder = windows_parent_folder(marker_path);
  if (folder.empty()) return {};
  return windows_join(windows_join(folder, u"logs"), u"system-state-recovery.log");
}

void write_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message) {
  // One line at a time within this process: an append is a read to the end and a write.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::u16string file = recovery_log_path(marker_path);
  if (file.empty() || !create_windows_folders(windows_parent_folder(file))) return;
  rotate_if_full(file);
  append_to_windows_file(file, format_recovery_log_line(now_seconds(), tag, message));
}

base::Result<std::u16string> init_desktop_icon_log(std::u16string_view app_data_dir) {
  std::u16string folder = windows_join(app_data_dir, u"logs");
  if (!create_windows_folders(folder)) return base::err(last_windows_error_text());
  std::u16string file = windows_join(folder, u"desktop-icon.log");
  auto& cell = desktop_icon_log_cell();
  std::call_once(cell.once, [&] {
    std::lock_guard guard(desktop_icon_log_lock());
    cell.path = file;
    cell.set = true;
  });
  return file;
}

void log_desktop_icon_event(std::string_view level, std::string_view context, std::string_view message) {
  auto& cell = desktop_icon_log_cell();
  std::unique_lock guard(desktop_icon_log_lock());
  if (!cell.set) {
    guard.unlock();
    desktop_icon_fallback(context, message);
    return;
  }
  rotate_if_full(cell.path);
  if (!append_to_windows_file(cell.path, format_desktop_icon_log_line(now_seconds(), level, context, message))) {
    guard.unlock();
    desktop_icon_fallback(context, message);
  }
}

}  // namespace shell
