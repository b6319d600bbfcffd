// Windows-path helpers for the shell's own small files (the marker and the logs): path splitting,
// folder creation, whole-file reads, single-write appends and Windows error texts, all through
// platform/win so the session's path mapping applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/win/types.h"

namespace shell {

// The folder part before the last "\" or "/"; empty when the path has none.
std::u16string windows_parent_folder(std::u16string_view path);
std::u16string windows_join(std::u16string_view folder, std::u16string_view name);

// The session's Windows form of a folder of this machine (Z:\home\…); a path that already starts
// with a drive letter is taken as a Windows path.
std::u16string windows_path_of_host(const std::string& host_path);

// Creates the folder with every missing parent; true when it exists as a folder afterwards.
bool create_windows_folders(std::u16string_view folder);
bool windows_path_exists(std::u16string_view path);
std::optional<std::uint64_t> windows_file_size(std::u16string_view path);

// One WriteFile of the whole text at the end of the file (created when missing).
bool append_to_windows_file(std::u16string_view path, std::string_view bytes);
base::Result<std::string> read_windows_file(std::u16string_view path);

// "message (0x0000XXXX)", or the code alone in that form when the system has no message.
std::string windows_error_text(win::DWORD code);
// The same for the thread's last error.
std::string last_windows_error_text();

}  // namespace shell
