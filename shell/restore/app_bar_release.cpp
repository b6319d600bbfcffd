#include "shell/restore/app_bar_release.h"

#include "platform/win/shell32.h"
#include "platform/win/user32.h"

namespace shell::restore {

void release_app_bars_of_ended_windows(const std::vector<std::int64_t>& windows) {
  for (std::int64_t value : windows) {
    auto hwnd = reinterpret_cast<win::HWND>(static_cast<win::LONG_PTR>(value));
    if (!hwnd || win::IsWindow(hwnd)) continue;
    win::APPBARDATA data;
    data.cbSize = 48;
    data.hWnd = hwnd;
    win::SHAppBarMessage(win::ABM_REMOVE, &data);
  }
}

}  // namespace shell::restore
