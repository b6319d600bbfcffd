#include "base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "base/error_text.h"
#include "base/leftover_files.h"

namespace base {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Removes the temporary unless the rename consumed it.
struct TempFile {
  std::filesystem::path path;
  bool armed = true;
  ~TempFile() {
    if (armed) ::unlink(path.c_str());
  }
};

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_io_error_text());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// ".<name>.tmp-<pid>-<n>": a leftover names the process that wrote it (see remove_stale_temporaries).
std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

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

// "20250304T050607Z": the time in UTC, as one name part that sorts in time order.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
  return out;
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

Status keep_damaged_file(const std::filesystem::path& path,
                         const std::function<bool(const std::filesystem::path&)>& loads) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(st)) return ok();
  if (loads(path)) return ok();
  const std::string base_name = path.filename().string() + kDamagedFileInfix + utc_stamp(std::chrono::system_clock::now());
  std::filesystem::path kept = path.parent_path() / base_name;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(kept, ec)); ++n) {
    if (n > 1000) return err(io_error_text(EEXIST));
    kept = path.parent_path() / (base_name + "-" + std::to_string(n));
  }
  std::filesystem::rename(path, kept, ec);
  if (ec) return err(io_error_text(ec.value()));
  return ok();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, bool durable) {
  TempFile temp{temp_sibling(path)};
  Fd file{::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (file.fd < 0) {
    temp.armed = false;  // nothing was created
    return err(last_io_error_text());
  }
  if (auto written = write_all(file.fd, contents); !written) return written;
  if (durable && ::fsync(file.fd) != 0) return err(last_io_error_text());
  if (::close(file.release()) != 0) return err(last_io_error_text());
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return err(last_io_error_text());
  temp.armed = false;
  if (!durable) return ok();
  // Make the rename itself durable; a folder that cannot be synced does not undo the write.
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  Fd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir_fd.fd >= 0) ::fsync(dir_fd.fd);
  return ok();
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return err(last_io_error_text());
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return err(last_io_error_text());
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes) return err(io_error_text(EFBIG));
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const size_t room = max_bytes - std::min(max_bytes, out.size()) + 1;
    const ssize_t n = ::read(file.fd, buf, std::min(sizeof buf, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_io_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return err(io_error_text(EFBIG));
  }
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  return read_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

}  // namespace base
