// The error texts of the files subsystem that the commands answer unchanged: `LaunchError` (launching
// and the shell file actions) and `DesktopFileError` (listing and folder creation). I/O texts are
// "<system message> (os error N)", Windows texts "<system message> (0xXXXXXXXX)".
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace files {

// LaunchError
std::string launch_io_error(std::string_view io_text);       // "启动失败: " + text
std::string launch_shell_error(long long shell_execute_result);  // "启动失败: ShellExecuteW 返回 " + n
std::string launch_windows_error(win::HRESULT hr);           // "Windows 操作失败: " + Windows error text
// The I/O error made from a message of the program's own: "路径不存在: " + the path as given.
std::string path_not_found(std::string_view path);

// DesktopFileError
inline constexpr std::string_view kDesktopNotFound = "无法定位桌面目录";
inline constexpr std::string_view kNotAFolder = "目标路径不是文件夹";
inline constexpr std::string_view kInvalidFolderName = "文件夹名称无效";
std::string desktop_io_error(std::string_view io_text);  // "读取桌面目录失败: " + text

}  // namespace files
