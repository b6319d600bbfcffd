#include "shell/recovery_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

namespace shell {
namespace fs = std::filesystem;

namespace {

// One write(2) of the whole line on an O_APPEND descriptor, so lines of two writers never interleave.
bool append_line(const fs::path& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t written = ::write(fd, line.data(), line.size());
  bool ok = written == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0) ok = false;
  return ok;
}

void rotate_if_full(const fs::path& file, const fs::path& twin) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size < kLogRotateBytes) return;
  fs::remove(twin, ec);
  fs::rename(file, twin, ec);  // fails when the twin could not be removed: keep appending
}

fs::path twin_of(const fs::path& file) {
  return file.parent_path() / (file.stem().string() + ".previous.log");
}

std::mutex& desktop_icon_log_lock() {
  static std::mutex lock;
  return lock;
}

struct DesktopIconLogCell {
  std::once_flag once;
  fs::path path;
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

std::string format_recovery_log_line(std::uint64_t seconds, std::string_view tag,
                                     std::string_view message) {
  std::string line = std::to_string(seconds);
  line += " [";
  line += tag;
  line += "] ";
  line += sanitize_log_message(message);
  line += '\n';
  return line;
}

fs::path recovery_log_path(const fs::path& marker_path) {
  return marker_path.parent_path() / "logs" / "system-state-recovery.log";
}

void write_recovery_log(const fs::path& marker_path, std::string_view tag, std::string_view message) {
  if (!marker_path.has_parent_path()) return;
  fs::path file = recovery_log_path(marker_path);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  rotate_if_full(file, twin_of(file));
  append_line(file, format_recovery_log_line(log_seconds(std::chrono::system_clock::now()), tag, message));
}

base::Result<fs::path> init_desktop_icon_log(const fs::path& app_data_dir) {
  fs::path file = app_data_dir / "logs" / "desktop-icon.log";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::err(ec.message());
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
  rotate_if_full(cell.path, twin_of(cell.path));
  auto line = format_desktop_icon_log_line(log_seconds(std::chrono::system_clock::now()), level, context, message);
  if (!append_line(cell.path, line)) {
    guard.unlock();
    desktop_icon_fallback(context, message);
  }
}

}  // namespace shell
