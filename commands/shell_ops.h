// Shell operations of the commands kept with the command layer: the rule for web addresses that
// open_url hands to the launcher, and the two file pickers, through platform/win.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace commands {

// Only http, https and mailto addresses (without control characters) may be opened; anything else is
// refused with "启动失败: 只能打开 http、https 或 mailto 地址".
base::Status check_openable_url(const std::string& url);

// The system's file-open dialog; none when the user cancels.
base::Result<std::optional<std::string>> select_file();
// An image chosen by the user as a data URL; its size is checked before it is read.
base::Result<std::optional<std::string>> select_icon_image();

inline constexpr std::size_t kMaxIconImageBytes = 524288;

}  // namespace commands
