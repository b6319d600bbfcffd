/*
 * Looks up the overflow flyout's window and compares it with the foreground window, afresh on each
 * call.
 */
#include "shell/tray_overflow.h"

#include "platform/win/user32.h"

namespace shell {

// FindWindowW matches hidden windows too, so success means the flyout exists, not that it is open.
base::Result<win::HWND> find_tray_overflow_window() {
  if (win::HWND w = win::FindWindowW(u"TopLevelWindowForOverflowXamlIsland", nullptr)) return w;
  if (win::HWND w = win::FindWindowW(u"NotifyIconOverflowWindow", nullptr)) return w;
  return base::err(kTrayOverflowNotFound);
}

bool is_tray_overflow_foreground() {
  const win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return false;
  base::Result<win::HWND> flyout = find_tray_overflow_window();
  if (!flyout || !win::IsWindowVisible(*flyout)) return false;
  return foreground == *flyout || win::GetAncestor(foreground, win::GA_ROOT) == *flyout ||
         win::IsChild(*flyout, foreground);
}

}  // namespace shell
