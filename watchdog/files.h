// Windows-path file helpers of the watchdog (the marker and the recovery log), through platform/win
// so the session's path mapping applies. The watchdog links nothing of the main program, so it keeps
// its own small copy of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/win/types.h"

namespace watchdog {

std::u16string parent_folder(std::u16string_view path);  // empty when the path has none
std::u16string join_path(std::u16string_view folder, std::u16string_view name);
bool create_folders(std::u16string_view folder);
bool path_exists(std::u16string_view path);  // a file or a folder
std::optional<std::uint64_t> file_size(std::u16string_view path);
bool append_to_file(std::u16string_view path, std::string_view bytes);
// Errors are I/O error texts ("<message> (os error N)").
base::Result<std::string> read_whole_file(std::u16string_view path);
base::Status delete_file(std::u16string_view path);

std::string io_error_text(win::DWORD code);
std::string windows_error_text(win::DWORD code);  // "<message> (0x........)"

}  // namespace watchdog
