/*
 * Replaces files through a temporary and a rename, and reads whole files under a byte limit. The
 * write overloads all end in replace_file, which creates the temporary, lets the callback fill it,
 * flushes, renames and then syncs the folder; each early return leaves the cleanup to the
 * destructors of `TempFile` and the file. Both bounded readers differ only in how they open and
 * read, and share the loop in read_upto.
 */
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
    // A negative value stands for a failed open or a released descriptor, so there is nothing to
    // close.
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

// ".<name>.tmp-<pid>-<n>": a leftover names the process that wrote it (see remove_stale_temporaries).
std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  // Shared by all threads of the process, so two writes of the same target at once get different
  // names: in process 42 the first write of a.json uses ".a.json.tmp-42-0", the next one ends in
  // "-1".
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
  // Staying in the target's folder matters because rename cannot move a file to another file
  // system.
  return path.parent_path() / name;
}

AtomicWriteError failure(AtomicWriteStep step, int os_error) { return {step, os_error, io_error_text(os_error)}; }

}  // namespace

std::optional<AtomicWriteError> replace_file(const std::filesystem::path& path,
                                             const std::function<Status(File&)>& fill,
                                             const AtomicWriteOptions& options) {
  const bool named = !options.temp.empty();
  TempFile temp{named ? options.temp : temp_sibling(path)};
  int open_error = 0;
  const FileMode mode = named ? FileMode::truncate : options.owner_only ? FileMode::create_private : FileMode::create_new;
  Result<File> file = File::open(temp.path, mode, open_error);
  if (!file) {
    temp.armed = false;  // nothing was created
    return failure(AtomicWriteStep::create, open_error);
  }
  if (Status filled = fill(*file); !filled) {
    const int e = file->last_os_error();
    return AtomicWriteError{AtomicWriteStep::write, e, filled.error()};
  }
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on a file whose data was never written.
  if (options.durable && !file->sync()) return failure(AtomicWriteStep::flush, file->last_os_error());
  // A named temporary is renamed while still open: another writer of the same name that empties it
  // meanwhile cannot slip in between the flush and the replace.
  if (!named && !file->close()) return failure(AtomicWriteStep::write, file->last_os_error());
  // Swaps the target in one step. On failure `temp` is still armed, so the temporary is removed on
  // return.
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return failure(AtomicWriteStep::replace, errno);
  // The temporary's name no longer belongs to this write; an unlink now could delete a file that
  // another writer has since made under the same named path.
  temp.armed = false;
  (void)file->close();
  if (!options.durable) return std::nullopt;
  // Make the rename itself durable; a folder that cannot be synced does not undo the write.
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  Fd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir_fd.fd >= 0) ::fsync(dir_fd.fd);
  return std::nullopt;
}

Status write_file_atomic(const std::filesystem::path& path, const std::function<Status(File&)>& fill,
                         const AtomicWriteOptions& options) {
  if (std::optional<AtomicWriteError> failed = replace_file(path, fill, options)) return err(std::move(failed->text));
  return ok();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                         const AtomicWriteOptions& options) {
  return write_file_atomic(path, [&](File& f) { return f.write(contents); }, options);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, bool durable) {
  return write_file_atomic(path, contents, AtomicWriteOptions{.durable = durable, .temp = {}});
}

namespace {

// Everything `read` gives up to its end, or "File too large" after at most `max_bytes` + 1 bytes.
template <class Read>
Result<std::string> read_upto(Read&& read, std::size_t max_bytes, std::size_t expected) {
  std::string out;
  out.reserve(std::min(expected, max_bytes));
  char buf[65536];
  for (;;) {
    // Asks for one byte more than the limit allows, to tell a full file from one that is too big.
    // With `max_bytes` 10 and 8 bytes read, room is 3: getting all 3 makes 11 and fails. At
    // exactly 10, room is 1 and a read of 0 bytes ends the loop well.
    const size_t room = max_bytes - std::min(max_bytes, out.size()) + 1;
    const Result<std::size_t> n = read(buf, std::min(sizeof buf, room));
    if (!n) return err(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > max_bytes) return err(io_error_text(EFBIG));
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return err(last_io_error_text());
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return err(last_io_error_text());
  const bool regular = S_ISREG(st.st_mode);
  // Only a regular file's size is compared up front; for anything else read_upto enforces the
  // limit by counting.
  if (regular && static_cast<std::uintmax_t>(st.st_size) > max_bytes) return err(io_error_text(EFBIG));
  return read_upto(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        for (;;) {
          const ssize_t n = ::read(file.fd, buf, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          // A read interrupted by a signal before it got any data is simply tried again.
          if (errno != EINTR) return err(last_io_error_text());
        }
      },
      max_bytes, regular ? static_cast<std::size_t>(st.st_size) : 0);
}

Result<std::string> read_stored_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<File> file = File::open(path, FileMode::read);
  if (!file) return err(file.error());
  const Result<std::uint64_t> size = file->size();
  if (!size) return err(size.error());
  // Refuses early by size; read_upto still counts, since the file may grow after this check.
  if (*size > max_bytes) return err(io_error_text(EFBIG));
  return read_upto([&](char* buf, std::size_t n) { return file->read(buf, n); }, max_bytes,
                   static_cast<std::size_t>(*size));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // One below the maximum because read_upto adds 1 to the room left: with the maximum itself that
  // sum would wrap to 0, the first read would ask for 0 bytes, and every file would seem empty.
  return read_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

}  // namespace base
