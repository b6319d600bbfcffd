#include "shell/top_bar.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/records/events.h"
#include "app/settings/program_settings.h"
#include "base/sync.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/ui_thread_op.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/app_bar.h"
#include "shell/foreground_window.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "shell/window_calls.h"

namespace shell {

namespace {

base::Status register_top_bar_app_bar(const appshell::Window& window);
base::Status remove_top_bar_app_bar(const appshell::Window& window);

struct ReadyGate {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
};

// The bar's process-wide state. Never destroyed: settle threads and the follow-up thread (which may
// still wait on the gate) can reach it when the process exits.
// Carries a notice of the shell to the bar's next pump: WM_APP + 0x342.
constexpr win::UINT kTopBarReassertMessage = 0x8000 + 0x342;

struct TopBarState {
  // The AppBar registration: single atomic values, no lock (the UI thread, settle threads and the
  // follow-up all read and write them). The window it names gets its strip back at every exit.
  std::atomic<bool> registered{false};
  AppBar app_bar{u"OrvelaneTopBarAppBarMessage", kTopBarReassertMessage, registered};
  ReadyGate gate;  // set once, never cleared
};

TopBarState& bar_state() {
  static auto* s = new TopBarState;
  return *s;
}

struct BarMonitor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// The monitor the shell reports for the bar, else the primary one.
base::Result<BarMonitor> bar_monitor(const appshell::Window& window) {
  base::Result<std::optional<appshell::Monitor>> current = appshell::current_monitor(window);
  if (!current) return base::err(std::move(current).error());
  std::optional<appshell::Monitor> m = *current;
  if (!m) {
    base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(window.app);
    if (primary) m = *primary;
  }
  if (!m) return base::err(kTopBarMonitorUnknown);
  return BarMonitor{m->position.x, m->position.y, m->size.width, m->size.height, m->scale_factor};
}

// A different (or no) taskbar than the one the registration was made with: Explorer restarted and
// the registration is gone. Its new taskbar shows until the taskbar keeper hides it again, and the
// bar's page, which holds its notification-area buttons still while the taskbar is hidden, hears so
// and reads the new ones; otherwise it keeps offering buttons of the old Explorer that no click can reach.
void forget_registration_after_explorer_restart(const appshell::AppHandle& app) {
  if (!app_bar_taskbar_changed(bar_state().app_bar)) return;
  TaskbarVisibilityState now;
  now.supported = true;
  now.visible = !taskbar_hidden_by_us();
  (void)appshell::emit_event(app, records::event<records::EventId::taskbar_visibility_changed>(now));
}

std::int32_t monitor_width(const BarMonitor& m) { return saturate_i32(m.width); }

base::Status place_on_top_strip(win::HWND hwnd, win::HWND insert_after, const BarMonitor& m, win::UINT flags) {
  return set_window_pos_checked(hwnd, insert_after, m.x, m.y, monitor_width(m), top_bar_height(m.scale), flags);
}

appshell::WindowConfig top_bar_config() {
  appshell::WindowConfig c;
  c.label = kTopBarLabel;
  c.url = "/?view=top-bar";
  c.title = "顶部栏";
  c.size = {1200, 30};
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
  c.visible = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = false;
  c.focused = false;
  c.focusable = false;
  c.skip_taskbar = true;
  c.always_on_top = false;
  return c;
}

base::Result<appshell::Window> ensure_top_bar_window(const appshell::AppHandle& app) {
  if (std::optional<appshell::Window> existing = appshell::get_window(app, kTopBarLabel)) {
    if (base::Status st = appshell::set_focusable(*existing, false); !st) return base::err(std::move(st).error());
    if (base::Status st = appshell::set_resizable(*existing, false); !st) return base::err(std::move(st).error());
    return *existing;
  }
  return appshell::create_window(app, top_bar_config());
}

base::Status show_top_bar(const appshell::AppHandle& app) {
  base::Result<appshell::Window> window = ensure_top_bar_window(app);
  if (!window) return base::err(std::move(window).error());
  if (base::Status st = register_top_bar_app_bar(*window); !st) return st;
  if (base::Status st = appshell::show_inactive(*window); !st) return st;
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  win::ShowWindow(*hwnd, win::SW_SHOWNOACTIVATE);
  return apply_top_bar_placement(app);
}

base::Status hide_top_bar(const appshell::AppHandle& app) {
  std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel);
  if (!window) return base::ok();
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  win::ShowWindow(*hwnd, win::SW_HIDE);
  return remove_top_bar_app_bar(*window);
}

// The work area of a visible bar's monitor still starts below the strip.
bool strip_still_reserved(win::HWND hwnd, const appshell::Window& window) {
  base::Result<double> scale = appshell::scale_factor(window);
  const std::int32_t reserved = scale ? top_bar_height(*scale) : 30;
  const win::HMONITOR monitor = win::MonitorFromWindow(hwnd, win::MONITOR_DEFAULTTONEAREST);
  if (!monitor) return false;
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!win::GetMonitorInfoW(monitor, &info)) return false;
  return std::int64_t{info.rcWork.top} >= std::int64_t{info.rcMonitor.top} + reserved;
}

// None when the folder or the file cannot be read.
std::optional<settings::AppSettings> current_settings(const appshell::AppHandle& app) {
  base::Result<settings::AppSettings> loaded = settings::load_program_settings(app);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

// In front of the web view's own procedure: the shell's notices reach the bar's strip.
win::LRESULT top_bar_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  AppBar& bar = bar_state().app_bar;
  if (app_bar_notice(bar, hwnd, message, wparam)) return 0;
  if (app_bar_answer_due(bar, message)) {
    (void)reassert_app_bar(bar);
    return 0;
  }
  return app_bar_previous_proc(bar, hwnd, message, wparam, lparam);
}

}  // namespace

std::int32_t top_bar_height(double scale) {
  const double h = std::round(30.0 * scale);  // halves away from zero
  if (!(h >= 1.0)) return 1;
  return h >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(h);
}

void mark_top_bar_ready() {
  ReadyGate& g = bar_state().gate;
  std::lock_guard lock(g.mu);
  if (g.ready) return;
  g.ready = true;
  g.cv.notify_all();
}

bool wait_top_bar_ready() {
  ReadyGate& g = bar_state().gate;
  std::unique_lock lock(g.mu);
  g.cv.wait(lock, [&] { return g.ready; });
  return true;
}

bool top_bar_ready() {
  ReadyGate& g = bar_state().gate;
  std::lock_guard lock(g.mu);
  return g.ready;
}

bool top_bar_app_bar_registered() { return bar_state().registered.load(); }

base::Status set_top_bar_window_visible(const appshell::AppHandle& app, bool visible) {
  return visible ? show_top_bar(app) : hide_top_bar(app);
}

namespace {

base::Status register_top_bar_app_bar(const appshell::Window& window) {
  base::Result<BarMonitor> monitor = bar_monitor(window);
  if (!monitor) return base::err(std::move(monitor).error());
  const std::int32_t height = top_bar_height(monitor->scale);
  base::Result<win::HWND> hwnd = window_hwnd(window);
  if (!hwnd) return base::err(std::move(hwnd).error());

  AppBar& bar = bar_state().app_bar;
  forget_registration_after_explorer_restart(window.app);
  if (!win::FindWindowW(u"Shell_TrayWnd", nullptr)) {
    bar_state().registered.store(false);
    return base::err(kTopBarShellNotReady);
  }
  if (!bar_state().registered.load() && bar.taskbar.load() != nullptr) (void)remove_top_bar_app_bar(window);

  const std::int64_t left = monitor->x, top = monitor->y;
  const BarMonitor m = *monitor;
  const win::HWND bar_window = *hwnd;
  AppBarPlacement placement;
  placement.edge = win::ABE_TOP;
  placement.bounds = win::RECT{m.x, m.y, saturate_i32(left + m.width), saturate_i32(top + m.height)};
  // The shell's proposal is not used; the bottom saturates so it fits a RECT.
  placement.strip = [m, left, top, height](const win::RECT&) {
    return win::RECT{m.x, m.y, saturate_i32(left + m.width), saturate_i32(top + height)};
  };
  placement.move_window = [bar_window, m, height](const win::RECT& set) {
    return set_window_pos_checked(bar_window, win::HWND_TOP, set.left, set.top, monitor_width(m), height, win::SWP_NOACTIVATE);
  };
  // Answering the shell leaves the z-order to the placement rule.
  placement.move_on_notice = [bar_window, m, height](const win::RECT& set) {
    return set_window_pos_checked(bar_window, nullptr, set.left, set.top, monitor_width(m), height,
                                  win::SWP_NOACTIVATE | win::SWP_NOZORDER);
  };
  hear_app_bar_notices(bar, bar_window, top_bar_proc);
  base::Result<win::RECT, AppBarError> placed = place_app_bar(bar, bar_window, std::move(placement));
  if (placed) return base::ok();
  switch (placed.error().kind) {
    case AppBarFailure::NoTaskbar: return base::err(kTopBarShellNotReady);
    case AppBarFailure::NoMessage: return base::err(kTopBarMessageFailed);
    case AppBarFailure::NewRefused: return base::err(kTopBarNewFailed);
    case AppBarFailure::SetPosRefused: return base::err(kTopBarSetPosFailed);
    case AppBarFailure::OwnStep: break;
  }
  return base::err(std::move(placed).error().text);
}

base::Status remove_top_bar_app_bar(const appshell::Window& window) {
  base::Result<win::HWND> hwnd = window_hwnd(window);
  if (!hwnd) {
    bar_state().registered.store(false);
    return base::err(std::move(hwnd).error());
  }
  if (!remove_app_bar(bar_state().app_bar, *hwnd)) return base::err(kTopBarRemoveFailed);
  return base::ok();
}

}  // namespace

base::Status release_top_bar_app_bar() {
  if (!release_app_bar(bar_state().app_bar)) return base::err(kTopBarRemoveFailed);
  return base::ok();
}

base::Status reposition_top_bar(const appshell::AppHandle& app) {
  std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel);
  if (!window) return base::ok();
  base::Result<BarMonitor> monitor = bar_monitor(*window);
  if (!monitor) return base::err(std::move(monitor).error());
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  return place_on_top_strip(*hwnd, nullptr, *monitor, win::SWP_NOACTIVATE | win::SWP_NOZORDER);
}

base::Status follow_display_change(const appshell::AppHandle& app) {
  std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel);
  if (!window) return base::ok();
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  if (!win::IsWindowVisible(*hwnd)) return base::ok();
  base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(app);
  if (!primary) return base::err(std::move(primary).error());
  if (!*primary) return base::err(kTopBarMonitorUnknown);
  const appshell::Monitor& m = **primary;
  const BarMonitor bar{m.position.x, m.position.y, m.size.width, m.size.height, m.scale_factor};
  if (base::Status st = place_on_top_strip(*hwnd, nullptr, bar, win::SWP_NOACTIVATE | win::SWP_NOZORDER); !st) return st;
  if (base::Status st = register_top_bar_app_bar(*window); !st) return st;
  return apply_top_bar_placement(app);
}

base::Result<bool> sync_top_bar_placement(const appshell::AppHandle& app) {
  forget_registration_after_explorer_restart(app);
  if (std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel)) {
    base::Result<win::HWND> hwnd = window_hwnd(*window);
    if (!hwnd) return base::err(std::move(hwnd).error());
    if (!win::IsWindowVisible(*hwnd)) return false;  // a hidden bar is neither placed nor registered
    if (!strip_still_reserved(*hwnd, *window)) bar_state().registered.store(false);
    if (!bar_state().registered.load()) {
      if (base::Status st = register_top_bar_app_bar(*window); !st) return base::err(std::move(st).error());
    }
  }
  base::Result<bool> fills = is_foreground_app_maximized_or_fullscreen(app, kTopBarLabel);
  if (!fills) return fills;
  std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel);
  if (!window) return base::err(kTopBarWindowMissing);
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  if (*fills) {
    const win::UINT flags = win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOACTIVATE;
    if (base::Status st = set_window_pos_checked(*hwnd, win::HWND_NOTOPMOST, 0, 0, 0, 0, flags); !st)
      return base::err(std::move(st).error());
    if (base::Status st = set_window_pos_checked(*hwnd, win::HWND_BOTTOM, 0, 0, 0, 0, flags); !st)
      return base::err(std::move(st).error());
    return true;
  }
  base::Result<BarMonitor> monitor = bar_monitor(*window);
  if (!monitor) return base::err(std::move(monitor).error());
  if (base::Status st = place_on_top_strip(*hwnd, win::HWND_NOTOPMOST, *monitor, win::SWP_SHOWWINDOW | win::SWP_NOACTIVATE);
      !st)
    return base::err(std::move(st).error());
  return false;
}

base::Status apply_top_bar_placement(const appshell::AppHandle& app) {
  base::Result<bool> placed = sync_top_bar_placement(app);
  if (!placed) return base::err(std::move(placed).error());
  return base::ok();
}

void top_bar_settle_worker(const appshell::AppHandle& app, const base::Clock& clock) {
  using std::chrono::milliseconds;
  (void)reposition_top_bar(app);
  for (milliseconds pause : {milliseconds(16), milliseconds(24), milliseconds(40), milliseconds(80), milliseconds(120)}) {
    (void)sync_top_bar_placement(app);
    clock.sleep_for(pause);
    (void)reposition_top_bar(app);
  }
  (void)sync_top_bar_placement(app);
}

void spawn_top_bar_worker(const appshell::AppHandle& app) {
  base::Result<base::Thread> thread = base::spawn_thread([app] { top_bar_settle_worker(app); }, 0, "top-bar-settle");
  if (thread) thread->detach();
}

void taskbar_visibility_followup(const appshell::AppHandle& app, const TaskbarFollowupPorts& ports) {
  if (!wait_top_bar_ready()) return;
  const std::optional<settings::AppSettings> loaded = current_settings(app);
  const std::optional<bool> dock = ports.read_dock_enabled ? ports.read_dock_enabled() : std::nullopt;
  const bool hiding = loaded && loaded->hideSystemTaskbar && dock.value_or(true);
  if (hiding) (void)reposition_top_bar(app);
  base::Result<TaskbarVisibilityState> state = set_taskbar_visible_guarded(!hiding);
  if (!state) return;
  (void)appshell::emit_event(app, records::event<records::EventId::taskbar_visibility_changed>(*state));
  if (!hiding) return;
  base::Status restored = appshell::run_window_op_on_ui_thread<base::Status>(app, [](const appshell::AppHandle& a) {
    const std::optional<settings::AppSettings> now = current_settings(a);
    if (now && !now->topBarEnabled) return base::ok();
    if (base::Status shown = set_top_bar_window_visible(a, true); !shown) return shown;
    return apply_top_bar_placement(a);
  });
  if (!restored && ports.report) ports.report(std::string(kTopBarRestoreFailure) + restored.error() + "\n");
  spawn_top_bar_worker(app);
}

}  // namespace shell
