#include "dock/window_support.h"

#include <limits>

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"
#include "platform/win/win_text.h"

namespace dock {

base::Result<win::HWND> window_hwnd(const appshell::Window& window) {
  base::Result<std::uintptr_t> handle = appshell::native_handle(window);
  if (!handle) return base::err(std::move(handle).error());
  return reinterpret_cast<win::HWND>(*handle);
}

std::u16string window_class_name(win::HWND hwnd) {
  win::WCHAR buffer[64] = {};
  const int n = win::GetClassNameW(hwnd, buffer, 64);
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n)) : std::u16string();
}

base::Status set_window_pos_checked(win::HWND hwnd, win::HWND insert_after, int x, int y, int cx, int cy,
                                    win::UINT flags) {
  win::SetLastError(0);
  if (win::SetWindowPos(hwnd, insert_after, x, y, cx, cy, flags)) return base::ok();
  const win::DWORD code = win::GetLastError();
  if (code == 0) return base::ok();
  return base::err(win::text::windows_error_text(code));
}

base::Status set_window_position(win::HWND hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, win::UINT flags) {
  return set_window_pos_checked(hwnd, nullptr, x, y, width, height, flags);
}

bool is_taskbar_auto_hide() {
  base::Result<win::HWND> taskbar = shell::find_taskbar_window();
  if (!taskbar) return false;
  win::APPBARDATA data;
  data.cbSize = 48;
  data.hWnd = *taskbar;
  const win::UINT_PTR state = win::SHAppBarMessage(win::ABM_GETSTATE, &data);
  return (state & static_cast<win::UINT_PTR>(win::ABS_AUTOHIDE)) != 0;
}

std::int32_t saturate_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace dock
