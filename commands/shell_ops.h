// Shell operations of the commands kept with the command layer: opening a web address, revealing,
// elevating, inspecting and copying a path, and the two file pickers, through platform/win.
// Failures carry the launcher's texts: "启动失败: …", "启动失败: ShellExecuteW 返回 N", "Windows 操作失败: …".
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace commands {

// Only http, https and mailto addresses are handed to the shell; anything else is refused.
base::Status open_url(const std::string& url);
base::Status reveal_in_explorer(const std::string& path);
base::Status run_as_administrator(const std::string& path);
base::Status show_properties(const std::string& path);
base::Status copy_file_to_clipboard(const std::string& path);

// The system's file-open dialog; none when the user cancels.
base::Result<std::optional<std::string>> select_file();
// An image chosen by the user as a data URL; its size is checked before it is read.
base::Result<std::optional<std::string>> select_icon_image();

inline constexpr std::size_t kMaxIconImageBytes = 524288;
// "data:" + the MIME type of the file name's extension + ";base64," + the bytes.
std::string image_data_url(const std::string& file_name, const std::string& bytes);

}  // namespace commands
