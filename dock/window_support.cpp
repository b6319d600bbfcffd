/*
 * Moves or resizes a window by its handle and tells whether the Windows taskbar hides itself.
 */
#include "dock/window_support.h"

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"

namespace dock {

base::Status set_window_position(win::HWND hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, win::UINT flags) {
  return set_window_pos_checked(hwnd, nullptr, x, y, width, height, flags);
}

bool is_taskbar_auto_hide() {
  base::Result<win::HWND> taskbar = shell::find_taskbar_window();
  if (!taskbar) return false;
  win::APPBARDATA data;
  // SHAppBarMessage needs the structure's size here; APPBARDATA takes 48 bytes with 64-bit
  // pointers.
  data.cbSize = 48;
  data.hWnd = *taskbar;
  const win::UINT_PTR state = win::SHAppBarMessage(win::ABM_GETSTATE, &data);
  // The state is a bit mask, so other bits may be set.
  return (state & static_cast<win::UINT_PTR>(win::ABS_AUTOHIDE)) != 0;
}

}  // namespace dock
