/*
 * Puts taskbar windows and desktop icons back and judges success by how things look afterwards,
 * not by what the calls return. Both taskbar paths first need a primary taskbar whose Explorer
 * answers, then handle the windows, send the appbar state and check the same window list again.
 * One path follows a snapshot; the other works without one and touches only windows found hidden.
 * Nothing is kept between calls, so a failed one can be repeated from the start.
 */
#include "watchdog/system_restore.h"

#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/restore/desktop_icon_restore.h"
#include "shell/restore/taskbar_restore.h"

namespace watchdog {

namespace {

namespace restore = shell::restore;

// Spent anew in each attempt: if every probe uses the full second, the default 250 ms pause and 20
// s budget allow 16 attempts.
constexpr win::UINT kExplorerTimeoutMs = 1000;
// Explorer may be creating its desktop window while the watchdog runs: look again soon.
constexpr win::DWORD kListViewGoneWaitMs = 30;

base::Result<win::HWND> find_answering_taskbar() {
  auto primary = restore::find_taskbar_window();
  if (!primary) return primary;
  if (!restore::explorer_answers(*primary, kExplorerTimeoutMs)) return base::err("Windows 资源管理器未响应");
  return primary;
}

// The calls of a restore ignore their results, as Windows gives them; what counts is how the taskbar looks.
base::Status verify_taskbar_shown(const std::vector<win::HWND>& windows) {
  for (win::HWND w : windows) {
    // A window destroyed since it was listed, as when Explorer restarts, is passed over and not
    // counted as still hidden.
    if (win::IsWindow(w) && restore::is_taskbar_window_hidden_look(w)) return base::err("系统任务栏仍处于隐藏状态");
  }
  return base::ok();
}

}  // namespace

base::Status restore_taskbar(const TaskbarRecoverySnapshot& snapshot) {
  auto primary = find_answering_taskbar();
  if (!primary) return base::err(primary.error());
  std::vector<win::HWND> windows = restore::find_secondary_taskbars(*primary);
  restore::restore_taskbar_windows(windows, snapshot.windows, restore::Unsaved::ByPositionThenShown);
  restore::send_appbar_state(*primary, restore::state_towards_visible(snapshot.appbar_state, restore::read_appbar_state(*primary)));
  return verify_taskbar_shown(windows);
}

bool any_taskbar_in_hidden_look() {
  win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  // No primary taskbar means false, not an error, so the caller skips its taskbar step without
  // waiting.
  if (!primary) return false;
  for (win::HWND w : restore::find_secondary_taskbars(primary)) {
    if (restore::is_taskbar_window_hidden_look(w)) return true;
  }
  return false;
}

base::Result<bool> restore_taskbar_conservatively() {
  auto primary = find_answering_taskbar();
  if (!primary) return base::err(primary.error());
  std::vector<win::HWND> windows = restore::find_secondary_taskbars(*primary);
  // Stays false when no window was hidden; the appbar state is then left alone and the call still
  // succeeds.
  bool any_hidden = false;
  for (win::HWND w : windows) {
    if (!restore::is_taskbar_window_hidden_look(w)) continue;
    any_hidden = true;
    restore::restore_taskbar_window(w, nullptr, restore::Unsaved::ByPositionThenShown);
  }
  if (any_hidden) {
    // Clears only the auto-hide bit: 3 (auto-hide 1 plus always-on-top 2) becomes 2.
    restore::send_appbar_state(*primary, restore::read_appbar_state(*primary) & ~static_cast<win::UINT>(win::ABS_AUTOHIDE));
  }
  if (auto shown = verify_taskbar_shown(windows); !shown) return base::err(shown.error());
  return any_hidden;
}

base::Status restore_conservatively() {
  // A taskbar failure returns before the icons are touched; a retry runs both parts again.
  if (auto shown = restore_taskbar_conservatively(); !shown) return base::err(shown.error());
  return restore_desktop_icons(true);
}

base::Status restore_desktop_icons(bool visible) {
  constexpr restore::IconSwitch kWatchdogSwitch{restore::locate_desktop_list_view, kListViewGoneWaitMs, false};
  auto switched = restore::switch_desktop_icons(visible, kWatchdogSwitch);
  if (switched) return base::ok();
  switch (switched.error().kind) {
    case restore::IconError::Kind::NotFound:
      return base::err("未找到 Windows 桌面图标窗口");
    case restore::IconError::Kind::ControlFailed:
      return base::err(switched.error().windows_error);
    case restore::IconError::Kind::NotSwitched:
      break;
  }
  return base::err("Windows Explorer 未能恢复桌面图标状态");
}

}  // namespace watchdog
