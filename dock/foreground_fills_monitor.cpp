/*
 * Compares the root of the foreground window with the monitor that holds the labelled window.
 * Windows that cannot count, such as this program's own, hidden ones and the shell's, are dropped
 * first; then a maximized state or the window's rectangle decides.
 */
#include "dock/foreground_fills_monitor.h"

#include <string>

#include "dock/window_support.h"
#include "platform/appshell/window.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace dock {

namespace {

// Edges lying beyond the area pass as well. For an area of 1920 by 1080 at the origin, a window
// from (2, 2) to (1918, 1078) passes, while a left edge at 3 fails.
bool within_two(const win::RECT& r, const win::RECT& area) {
  return r.left <= area.left + 2 && r.top <= area.top + 2 && r.right >= area.right - 2 && r.bottom >= area.bottom - 2;
}

// The desktop and the taskbars are recognised by class name, since GetShellWindow returns just one
// window.
bool is_shell_surface(win::HWND root) {
  if (root == win::GetShellWindow()) return true;
  const std::u16string cls = window_class_name(root);
  return cls == u"Shell_SecondaryTrayWnd" || cls == u"Shell_TrayWnd" || cls == u"Progman" || cls == u"WorkerW";
}

// Within 2 pixels of every edge of the work area or of the whole monitor.
bool covers_monitor(const win::RECT& window, const win::RECT& work, const win::RECT& monitor) {
  return within_two(window, work) || within_two(window, monitor);
}

}  // namespace

base::Result<bool> is_foreground_app_maximized_or_fullscreen(const appshell::AppHandle& app, std::string_view label) {
  std::optional<appshell::Window> reference = appshell::get_window(app, label);
  if (!reference) return base::err(std::string(label) + " window is not available");
  base::Result<win::HWND> own = window_hwnd(*reference);
  if (!own) return base::err(std::move(own).error());

  const win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return false;
  win::HWND root = win::GetAncestor(foreground, win::GA_ROOT);
  if (!root) root = foreground;

  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(root, &pid);
  if (pid == win::GetCurrentProcessId()) return false;
  win::HWND own_root = win::GetAncestor(*own, win::GA_ROOT);
  if (root == (own_root ? own_root : *own)) return false;
  if (!win::IsWindowVisible(root) || win::IsIconic(root)) return false;
  if (is_shell_surface(root)) return false;

  win::RECT rect{};
  if (!win::GetWindowRect(root, &rect)) return base::err(win::text::last_windows_error_text());
  const bool maximized = win::IsZoomed(root);

  const win::HMONITOR monitor = win::MonitorFromWindow(root, win::MONITOR_DEFAULTTONEAREST);
  // A window on another monitor does not count, even when maximized.
  if (monitor != win::MonitorFromWindow(*own, win::MONITOR_DEFAULTTONEAREST)) return false;
  win::MONITORINFO info{};
  // GetMonitorInfoW requires the structure's size to be set before the call.
  info.cbSize = sizeof info;
  if (!win::GetMonitorInfoW(monitor, &info)) return false;
  if (maximized) return true;
  return covers_monitor(rect, info.rcWork, info.rcMonitor);
}

}  // namespace dock
