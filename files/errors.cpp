/*
 * Builds each message from a fixed prefix and a detail, which only launch_windows_error has to
 * look up itself.
 */
#include "files/errors.h"

#include "platform/win/win_text.h"

namespace files {

std::string launch_io_error(std::string_view io_text) { return "启动失败: " + std::string(io_text); }
std::string launch_shell_error(long long result) { return "启动失败: ShellExecuteW 返回 " + std::to_string(result); }
std::string launch_windows_error(win::HRESULT hr) {
  // The cast keeps the bits of the signed code: -2147024894 becomes 0x80070002.
  return "Windows 操作失败: " + win::text::hresult_text(static_cast<std::uint32_t>(hr));
}
std::string path_not_found(std::string_view path) { return "路径不存在: " + std::string(path); }
std::string desktop_io_error(std::string_view io_text) { return "读取桌面目录失败: " + std::string(io_text); }

}  // namespace files
