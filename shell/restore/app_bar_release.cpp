#include "shell/restore/app_bar_release.h"

#include "platform/win/shell32.h"
#include "platform/win/user32.h"

namespace shell::restore {

bool release_app_bars_of_ended_windows(const std::vector<std::int64_t>& windows) {
  bool all = true;
  for (std::int64_t value : windows) {
    auto hwnd = reinterpret_cast<win::HWND>(static_cast<win::LONG_PTR>(value));
    if (!hwnd || win::IsWindow(hwnd)) continue;
    win::APPBARDATA data;
    data.cbSize = 48;
    data.hWnd = hwnd;
    // Explorer answers every removal it takes, of a registered bar or not.
    all = win::SHAppBarMessage(win::ABM_REMOVE, &data) != 0 && all;
  }
  return all;
}

}  // namespace shell::restore
