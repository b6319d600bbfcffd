// Copying, cutting and pasting files through the Windows clipboard in Explorer's formats: CF_HDROP
// with the file-drop block, and "Preferred DropEffect" (1 copy, 2 move). The clipboard is opened
// without an owner (5 attempts, 10 ms apart) and always closed before an operation returns; the file
// operation of a paste runs after it is closed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/win/types.h"

namespace records {

// The pasted paths as a JSON array.
std::string write_json(const std::vector<std::string>& v);

}  // namespace records

namespace files {

base::Status set_files_clipboard(const std::vector<std::string>& paths, bool cut);
base::Result<std::vector<std::string>> paste_files_to_directory(std::string_view target);
base::Result<std::vector<std::string>> paste_files_to_desktop();

// The file-drop block: the 20-byte header (pFiles 20, pt 0,0, fNC 0, fWide 1), each path in UTF-16
// with its NUL, one more NUL.
std::string file_drop_block(const std::vector<std::u16string>& paths);

// OpenClipboard(no owner) up to 5 times, waiting 10 ms after each failure; a failure with last error
// 0 counts as opened. False with the last attempt's error as the thread's last error.
bool open_clipboard_with_retries();

// Moves the file-drop block into movable global memory; null (last error set) on failure.
win::HGLOBAL global_copy(std::string_view bytes);

}  // namespace files
