// Showing or hiding the Explorer desktop icons, shared by the main program and the watchdog: finding
// the desktop's list view (under Progman or another top-level window), Explorer's own menu command,
// and the attempts that fall back to showing or hiding the list view directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/win/types.h"

namespace shell::restore {

struct IconError {
  enum class Kind { NotFound, ControlFailed, NotSwitched };
  Kind kind = Kind::NotFound;
  std::string windows_error;  // ControlFailed only
};

// The "SysListView32" inside the window's "SHELLDLL_DefView", or none.
base::Result<win::HWND, IconError> locate_desktop_list_view();
// Explorer's toggle command to the list view's desktop view (500 ms, SMTO_ABORTIFHUNG).
base::Status toggle_desktop_icons_by_menu(win::HWND list_view);

// The wait after each command, for Explorer's change to show before the next look.
inline constexpr win::DWORD kIconSettleMs = 80;

struct IconSwitch {
  // Each attempt looks the list view up again through this.
  base::Result<win::HWND, IconError> (*find)();
  // The wait before the next attempt when the list view found is no window any more.
  win::DWORD gone_wait_ms;
  // The main program shows asynchronously, so a hung Explorer never holds its worker; the watchdog
  // shows directly, and only once Explorer answers (it retries later instead).
  bool show_async;
};

// At most 6 attempts, each the menu command first and then the direct show or hide.
base::Result<void, IconError> switch_desktop_icons(bool visible, const IconSwitch& how);

}  // namespace shell::restore
