#include "base/leftover_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error_text.h"
#include "base/utc_time.h"

namespace base {
namespace {

// The decimal number the text starts with, and what follows it.
std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  if (n == 0 || value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return std::pair{static_cast<pid_t>(value), text.substr(n)};
}

// The writer's process id in a temporary's name, none for a name no writer of ours makes.
std::optional<pid_t> temporary_writer(std::string_view name, const std::vector<std::string>& streamed_names) {
  for (const std::string& streamed : streamed_names) {
    const std::string prefix = streamed + ".tmp-";
    if (!name.starts_with(prefix)) continue;
    auto pid = leading_pid(name.substr(prefix.size()));
    if (pid && pid->second.empty()) return pid->first;
  }
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at < 2) return std::nullopt;
  auto pid = leading_pid(name.substr(at + 5));
  if (!pid || pid->second.size() < 2 || pid->second[0] != '-') return std::nullopt;
  for (char c : pid->second.substr(1))
    if (c < '0' || c > '9') return std::nullopt;
  return pid->first;
}

// Still writing: this process, or a live one running this same program.
bool writer_running(pid_t pid) {
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  struct stat mine {}, theirs {};
  if (::stat("/proc/self/exe", &mine) != 0) return true;  // cannot tell: keep it
  // An ended process (a zombie has no image) or one of another user is no writer of ours.
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, const std::vector<std::string>& streamed_names) {
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> writer = temporary_writer(name, streamed_names);
    if (!writer || writer_running(*writer)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;  // only files our writers make
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<std::optional<std::filesystem::path>> keep_damaged_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::optional<std::filesystem::path>();
  // "20250304T050607Z": the time in UTC, as one name part that sorts in time order.
  const std::string base_name =
      path.filename().string() + kDamagedFileInfix + utc_time_text(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ");
  std::filesystem::path kept = path.parent_path() / base_name;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(kept, ec)); ++n) {
    if (n > 1000) return err(io_error_text(EEXIST));
    kept = path.parent_path() / (base_name + "-" + std::to_string(n));
  }
  std::filesystem::rename(path, kept, ec);
  if (ec) return err(io_error_text(ec.value()));
  return std::optional<std::filesystem::path>(std::move(kept));
}

Status keep_damaged_file(const std::filesystem::path& path,
                         const std::function<bool(const std::filesystem::path&)>& loads) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(st)) return ok();
  if (loads(path)) return ok();
  Result<std::optional<std::filesystem::path>> kept = keep_damaged_file(path);
  if (!kept) return err(kept.error());
  return ok();
}

}  // namespace base
