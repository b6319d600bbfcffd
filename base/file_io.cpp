/*
 * Wraps a POSIX descriptor in a move-only handle whose failures come back as I/O error texts.
 * Opening picks flags by mode, refuses what is not a regular file and then makes the descriptor
 * blocking again; the other operations work on that descriptor. Most failures pass through fail(),
 * which also records errno for last_os_error(); size() is const and returns the text without
 * recording it.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error_text.h"

namespace base {

// The source is left at -1, so its destructor closes nothing; the error number is copied and stays
// in both handles.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File::~File() { (void)close(); }

Result<File> File::open(const std::filesystem::path& path, FileMode mode) {
  int os_error = 0;
  return open(path, mode, os_error);
}

Result<File> File::open(const std::filesystem::path& path, FileMode mode, int& os_error) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case FileMode::read: flags |= O_RDONLY; break;
    case FileMode::create_new:
    case FileMode::create_private: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    // Opened for reading too, so read_at works on the handle that appends.
    case FileMode::append: flags |= O_RDWR | O_CREAT | O_APPEND; break;
    case FileMode::truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  // These are upper limits: the process's umask may clear bits from them when the file is created.
  const mode_t permissions = mode == FileMode::create_private ? 0600 : mode == FileMode::create_new ? 0666 : 0644;
  auto failed = [&](int e) -> Result<File> {
    os_error = e;
    return err(io_error_text(e));
  };
  const int fd = ::open(path.c_str(), flags, permissions);
  // A FIFO without a reader (or a device without its unit) refuses a write-only open that does not wait.
  if (fd < 0) return failed(errno == ENXIO ? EINVAL : errno);
  // From here the handle owns the descriptor, so each early return below closes it, after the
  // error text has been built from errno.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Only the open was not to wait: a regular file's reads and writes go as usual.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return failed(errno);
  os_error = 0;
  return file;
}

// Call it directly after the failing system call, while errno still holds that call's error.
Status File::fail() {
  error_ = errno;
  return err(io_error_text(error_));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(fail().error());
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(fail().error());
  }
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(last_io_error_text());
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::write(std::string_view bytes) {
  // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
  // remaining 6. EINTR retries with the same bytes.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status File::sync() {
  if (::fsync(fd_) != 0) return fail();
  return ok();
}

void File::start_writeback() {
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status File::truncate(std::uint64_t size) {
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return ok();
    if (errno != EINTR) return fail();
  }
}

Status File::close() {
  if (fd_ < 0) return ok();
  // The member becomes -1 before the result is known, so a failed close is not repeated by the
  // destructor on a number the system may have given to another file.
  if (::close(std::exchange(fd_, -1)) != 0) return fail();
  return ok();
}

// Compares whole texts, so it recognises only what io_error_text(int) builds for these codes.
// ENOTDIR arises when a file stands where the path needs a folder.
bool is_missing_file_error(std::string_view error) {
  return error == io_error_text(ENOENT) || error == io_error_text(ENOTDIR);
}

bool is_not_a_file_error(std::string_view error) {
  return error == io_error_text(EISDIR) || error == io_error_text(EINVAL);
}

}  // namespace base
