// Whole-file reads and atomic file replacement for state files: the new contents go to a temporary
// sibling, are flushed to disk and renamed over the target, so readers see the old or the new file,
// never a torn one. Errors are I/O error texts ("No such file or directory (os error 2)").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Replaces `path` with `contents`; on failure the target is untouched and no temporary is left.
// The parent folder must exist. `durable` false skips the flushes (caches that only need readers
// never to see a torn file).
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, bool durable = true);

// Reads the whole file as bytes (as below, without a limit).
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file when it holds at most `max_bytes`; a bigger one (by its size, or by what reading
// it gives, for a device or a file that grows) fails with "File too large (os error 27)" after at most
// `max_bytes` + 1 bytes. Opening never waits for a writer (a FIFO reads as empty).
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace base
