// Shell file actions of the launcher on one path: reveal in Explorer, run as administrator, the
// properties dialog, copying the file to the clipboard, renaming an application's shortcut, and
// creating a uniquely named folder. Texts: `LaunchError` (files/errors.h), and `DesktopFileError` for
// create_unique_folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace files {

base::Status reveal_in_explorer(std::string_view path);
base::Status run_as_administrator(std::string_view path);
base::Status show_properties(std::string_view path);
base::Status copy_file_to_clipboard(std::string_view path);
// The new name must be one plain component Windows accepts; the old extension is kept.
base::Result<std::string> rename_shortcut(std::string_view path, std::string_view new_name);
// "name", else "name 2", "name 3" … inside the parent folder. Answers the folder as made: Windows
// drops a name's trailing dots and blanks ("trail. " makes "trail").
base::Result<std::string> create_unique_folder(std::string_view parent, std::string_view name);

// Windows' rules for one file name: not empty, no character Windows forbids, no trailing dot or
// blank, not a reserved device name.
bool is_valid_file_name(std::string_view name);

}  // namespace files
