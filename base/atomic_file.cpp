#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "base/error_text.h"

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

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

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

}  // namespace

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
