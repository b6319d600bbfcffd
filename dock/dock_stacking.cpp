/*
 * Changes the dock's z-order, its click-through styles and its drag state, and answers whether the
 * pointer can reach it. The window is looked up afresh on every call, so no handle outlives a
 * closed dock. A raise first passes the shown flag, then repairs a lost screen reservation,
 * restacks the window and ends with the top bar's placement rule, whose status becomes the result.
 * The shared dock flags decide whether a raise does anything and how far a sink goes, and they
 * mark a drag from its start until its finish.
 */
#include "dock/dock_stacking.h"

#include "base/sync.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_state.h"
#include "dock/dock_window.h"
#include "platform/win/window_class.h"
#include "shell/window_calls.h"
#include "platform/appshell/window.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"
#include "shell/tray_overflow.h"
#include "platform/win/win_text.h"

namespace dock {

namespace {

// The module's state. Never destroyed: a raise on the UI thread may still read it at exit.
struct StackingState {
  TopBarPlacementSync top_bar_sync;  // copied out before it runs: it moves windows
};

base::Guarded<StackingState>& stacking_state() {
  static auto* s = new base::Guarded<StackingState>;
  return *s;
}

// The zeros passed as position and size are ignored under these flags, and restacking does not
// take the focus from the window in use.
constexpr win::UINT kKeepPlace = win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE;

struct DockHandle {
  appshell::Window window;
  win::HWND hwnd = nullptr;
};

// Fails with kDockNotAvailable when no dock window exists, or with the lookup's own error when its
// native handle cannot be had.
base::Result<DockHandle> dock_handle(const appshell::AppHandle& app) {
  std::optional<appshell::Window> dock = find_dock_window(app);
  if (!dock) return base::err(kDockNotAvailable);
  base::Result<win::HWND> hwnd = shell::window_hwnd(*dock);
  if (!hwnd) return base::err(std::move(hwnd).error());
  return DockHandle{*dock, *hwnd};
}

// Whether the strip the last request asked for is no longer kept free on the dock's monitor.
bool reservation_lost(const appshell::AppHandle& app, const DockAppBarRequest& request) {
  // Without a registration no strip can be held. The failed lookups below also count as lost, so
  // doubt leads to a repeated reservation.
  if (!dock_flags().dock_app_bar_registered.load()) return true;
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return true;
  const win::HMONITOR monitor = win::MonitorFromWindow(dock->hwnd, win::MONITOR_DEFAULTTONEAREST);
  if (!monitor) return true;
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!win::GetMonitorInfoW(monitor, &info)) return true;
  // The area as it would be without the dock's strip: the whole monitor if the request hid the
  // taskbar and it is still hidden by us, otherwise the monitor less its visible taskbars.
  const win::RECT area = (request.taskbar_hidden && shell::taskbar_hidden_by_us()) ? info.rcMonitor
                                                                                  : dock_effective_work_area(info.rcMonitor);
  const win::RECT& work = info.rcWork;
  // Widened to 64 bits so that adding it to an edge cannot overflow. Example for the bottom edge:
  // with area.bottom 1040 and thickness 80, a kept strip leaves work.bottom at 960 or less; a
  // value of 1040 means the strip is gone.
  const std::int64_t t = request.thickness;
  switch (dock_edge_of_code(request.edge_code)) {
    case DockEdge::Left: return work.left < area.left + t;
    case DockEdge::Top: return work.top < area.top + t;
    case DockEdge::Right: return work.right > area.right - t;
    case DockEdge::Bottom: break;
  }
  return work.bottom > area.bottom - t;
}

void repair_lost_reservation(const appshell::AppHandle& app) {
  if (!forget_stale_dock_app_bar()) return;
  std::optional<DockAppBarRequest> request = last_dock_app_bar_request();
  if (!request || !reservation_lost(app, *request)) return;
  (void)repeat_dock_reservation(app, std::nullopt, false);
}

// GetAncestor answers null for a handle that is no longer valid; the handle itself then stands in,
// so callers can compare without a null check.
win::HWND root_of(win::HWND hwnd) {
  win::HWND root = win::GetAncestor(hwnd, win::GA_ROOT);
  return root ? root : hwnd;
}

}  // namespace

void set_top_bar_placement_sync(TopBarPlacementSync sync) {
  if (auto held = stacking_state().lock()) (*held)->top_bar_sync = std::move(sync);
}

base::Status raise_dock_window(const appshell::AppHandle& app) {
  // A dock that is switched off is left where it is, and that counts as success.
  if (!dock_flags().dock_shown.load()) return base::ok();
  repair_lost_reservation(app);
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return base::err(std::move(dock).error());

  // SetWindowPos puts a window directly below the one it is given. While the tray overflow is in
  // the foreground and visible, the dock goes under it instead of covering it.
  win::HWND above = win::HWND_TOPMOST;
  if (shell::is_tray_overflow_foreground()) {
    base::Result<win::HWND> flyout = shell::find_tray_overflow_window();
    if (flyout && win::IsWindowVisible(*flyout)) above = *flyout;
  }
  // The dock leaves the topmost band and is then inserted anew, so its place does not depend on
  // where it stood in that band. A failure in either call ends the raise before the top bar's rule
  // runs.
  if (base::Status st = shell::set_window_pos_checked(dock->hwnd, win::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace); !st) return st;
  if (base::Status st = shell::set_window_pos_checked(dock->hwnd, above, 0, 0, 0, 0, kKeepPlace); !st) return st;

  if (!appshell::get_window(app, "top-bar")) return base::ok();
  TopBarPlacementSync sync;
  // The lock is released at the end of this statement, so the rule runs unlocked and may itself
  // replace the stored one.
  if (auto held = stacking_state().lock()) sync = (*held)->top_bar_sync;
  return sync ? sync(app) : base::ok();
}

// Without a reserved strip the dock drops below the other windows, which may then cover it.
base::Status sink_dock_window(const appshell::AppHandle& app) {
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return base::err(std::move(dock).error());
  // With its strip reserved the dock only leaves the topmost band.
  const win::HWND after = dock_flags().dock_app_bar_registered.load() ? win::HWND_NOTOPMOST : win::HWND_BOTTOM;
  return shell::set_window_pos_checked(dock->hwnd, after, 0, 0, 0, 0, kKeepPlace);
}

// Unlike sink_dock_window, this goes to the bottom even while a strip is reserved. HWND_BOTTOM
// also takes away topmost status.
base::Status sink_dock_window_behind_foreground(const appshell::AppHandle& app) {
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return base::err(std::move(dock).error());
  return shell::set_window_pos_checked(dock->hwnd, win::HWND_BOTTOM, 0, 0, 0, 0, kKeepPlace);
}

// Equal handles give true if the window is met, and false is also the answer when neither is
// found. The step limit ends the walk even if the order changes under it and the chain keeps
// leading back.
bool is_window_above(win::HWND a, win::HWND b) {
  win::HWND w = win::GetTopWindow(nullptr);
  for (int steps = 0; w && steps < 4096; ++steps) {
    if (w == a) return true;
    if (w == b) return false;
    w = win::GetWindow(w, win::GW_HWNDNEXT);
  }
  return false;
}

// True when the pointer is over the dock, over the desktop, or over a window that lies below the
// dock. The dock's rectangle is not tested, so over the desktop the answer is true wherever the
// pointer stands.
base::Result<bool> is_dock_cursor_exposed(const appshell::AppHandle& app) {
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return base::err(std::move(dock).error());
  win::POINT cursor{};
  if (!win::GetCursorPos(&cursor)) return base::err(win::text::last_windows_error_text());
  const win::HWND under = win::WindowFromPoint(cursor);
  if (!under) return false;
  // WindowFromPoint may return a nested child, so top-level roots are compared as well as the
  // handles themselves.
  const win::HWND dock_root = root_of(dock->hwnd);
  const win::HWND under_root = root_of(under);
  if (under == dock->hwnd || under_root == dock_root || win::IsChild(dock_root, under)) return true;
  const win::HWND shell_window = win::GetShellWindow();
  if (shell_window && (under == shell_window || under_root == shell_window)) return true;
  // The desktop can be drawn by a WorkerW window that is not the one GetShellWindow returns, hence
  // the check by class name.
  const std::u16string cls = win::window_class_name(under_root);
  if (cls == u"Progman" || cls == u"WorkerW") return true;
  return is_window_above(dock_root, under_root);
}

base::Status set_dock_window_ignore_cursor_events(const appshell::AppHandle& app, bool ignore) {
  base::Result<DockHandle> dock = dock_handle(app);
  if (!dock) return base::err(std::move(dock).error());
  const win::LONG style = win::GetWindowLongW(dock->hwnd, win::GWL_EXSTYLE);
  // The two bits are set and cleared together: a layered window that is also transparent lets
  // mouse input through to what lies beneath.
  constexpr win::LONG bits = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
  const win::LONG wanted = ignore ? (style | bits) : (style & ~bits);
  if (wanted == style) return base::ok();
  win::SetWindowLongW(dock->hwnd, win::GWL_EXSTYLE, wanted);
  // Windows caches some style data, and SWP_FRAMECHANGED makes the new styles take effect; the
  // other flags keep place, size, order and focus.
  return shell::set_window_pos_checked(dock->hwnd, nullptr, 0, 0, 0, 0,
                                win::SWP_FRAMECHANGED | win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOZORDER |
                                    win::SWP_NOACTIVATE);
}

base::Status start_dock_window_drag(const appshell::AppHandle& app) {
  std::optional<appshell::Window> dock = find_dock_window(app);
  if (!dock) return base::err(kDockNotAvailable);
  // Set before the drag begins so that readers of the flag see it from the first movement. It is
  // taken back if the drag cannot start; otherwise it stays until finish_dock_window_drag.
  dock_flags().dock_dragging.store(true);
  base::Status started = appshell::start_dragging(*dock);
  if (!started) dock_flags().dock_dragging.store(false);
  return started;
}

// With no dock window there is no position to store, which counts as success.
base::Status store_dock_position_after_drag(const appshell::AppHandle& app) {
  if (std::optional<appshell::Window> dock = find_dock_window(app)) return save_dock_position(app, *dock);
  return base::ok();
}

base::Status finish_dock_window_drag(const appshell::AppHandle& app) {
  // Cleared ahead of the write, so a failed save does not leave the dock marked as being dragged.
  dock_flags().dock_dragging.store(false);
  return store_dock_position_after_drag(app);
}

}  // namespace dock
