// Whole-file reads and atomic file replacement for state files: the new contents go to a temporary
// sibling, are flushed to disk and renamed over the target, so readers see the old or the new file,
// never a torn one. Errors are I/O error texts ("No such file or directory (os error 2)").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace base {

struct AtomicWriteOptions {
  // false skips the flushes (caches that only need readers never to see a torn file).
  bool durable = true;
  // Where the contents are written first; empty: a hidden sibling of this write alone
  // (".<name>.tmp-<pid>-<n>"). A named one that is already there is emptied first.
  std::filesystem::path temp;
  // The hidden sibling is made for the file's owner alone (a secret); a named temporary keeps its own.
  bool owner_only = false;
};

enum class AtomicWriteStep { create, write, flush, replace };
struct AtomicWriteError {
  AtomicWriteStep step = AtomicWriteStep::create;
  int os_error = 0;  // the system's error number, 0 when the contents' producer failed
  std::string text;
};

// Replaces `path` with what `fill` writes to the temporary file (a failure it returns ends the write);
// on failure the target is untouched and no temporary is left. The parent folder must exist.
std::optional<AtomicWriteError> replace_file(const std::filesystem::path& path,
                                             const std::function<Status(File&)>& fill,
                                             const AtomicWriteOptions& options = {});

// replace_file with `contents`, the failure as its text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, bool durable = true);
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                         const AtomicWriteOptions& options);
Status write_file_atomic(const std::filesystem::path& path, const std::function<Status(File&)>& fill,
                         const AtomicWriteOptions& options);

// Reads the whole file as bytes (as below, without a limit).
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file when it holds at most `max_bytes`; a bigger one (by its size, or by what reading
// it gives, for a device or a file that grows) fails with "File too large (os error 27)" after at most
// `max_bytes` + 1 bytes. Opening never waits for a writer (a FIFO reads as empty).
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The bounded read of a file this program stored: as above, and anything but a regular file (links
// followed) fails without a read: a folder with "Is a directory (os error 21)", a device, FIFO or
// socket with "Invalid argument (os error 22)".
Result<std::string> read_stored_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace base
