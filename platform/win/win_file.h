// Small helpers over platform/win for programs' own small files with Windows paths (markers, logs):
// path splitting, folders, whole-file reads, true appends, and command lines quoted for
// CommandLineToArgvW. Shared by the main program and the watchdog, which links nothing else of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/result.h"

namespace win::file {

// The folder part before the last "\" or "/" ("C:\" for "C:\x"); empty when the path has none.
std::u16string parent_folder(std::u16string_view path);
// One "\" between the two, unless the folder is empty or already ends with a separator.
std::u16string join(std::u16string_view folder, std::u16string_view name);

// The session's Windows form of a folder of this machine (Z:\home\…); a path that already starts
// with a drive letter is taken as a Windows path.
std::u16string windows_path_of_host(const std::string& host_path);
// The Windows path the session gives a file of this machine: inside the session folder its drive's
// ("C:\Users\…"), elsewhere Z:.
std::u16string session_path_of_host(const std::string& host_path);

// Creates the folder with every missing parent; true when it exists as a folder afterwards.
bool create_folders(std::u16string_view folder);
bool exists(std::u16string_view path);  // a file or a folder
bool is_folder(std::u16string_view path);
std::optional<std::uint64_t> size(std::u16string_view path);

// The whole text written at the end of the file (created when missing) through append-only access,
// so writers in several processes never overwrite each other's lines. A folder, device or pipe in the
// file's place takes nothing (ERROR_INVALID_FUNCTION), and the open never waits for a pipe.
bool append(std::u16string_view path, std::string_view bytes);

// Why a bounded read gave nothing.
struct ReadRefusal {
  enum class Kind { Unreadable, NotAFile, TooLong };
  Kind kind = Kind::Unreadable;
  std::uint32_t windows_error = 0;  // Unreadable only
};
// A file this program did not just write: read whole only when it is a plain file (no folder, device
// or pipe, which is opened without waiting for its other end) of at most `max_bytes`.
base::Result<std::string, ReadRefusal> read_bounded(std::u16string_view path, std::uint64_t max_bytes);

// Moves a damaged file (or whatever stands in its place) aside as "<path>.corrupt-<UTC time>"
// ("-2", "-3" … when taken), so a new one can be written and the damage is kept once; its new path.
std::optional<std::u16string> keep_aside(std::u16string_view path);

// Replaces the file with `bytes` through the temporary file `temp` (emptied first when it is there),
// flushed before it is renamed over the target, so readers see the old file or the new one. On
// failure the step that failed, with the thread's last error telling why; the target is untouched.
std::optional<base::AtomicWriteStep> replace(std::u16string_view path, std::u16string_view temp,
                                             std::string_view bytes);

// Adds one argument to a command line, quoted the way CommandLineToArgvW reads it back.
void append_argument(std::u16string& line, std::u16string_view arg);

}  // namespace win::file
