#include "shell/top_bar.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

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
// Carries a notice of the shell to the bar's next pump.
constexpr win::UINT kTopBarReassertMessage = win::WM_APP + 0x342;

struct TopBarState {
  // The AppBar registration: single atomic values, no lock (the UI thread, settle threads and the
  // follow-up all read and write them). The window it names gets its strip back at every exit.
  std::atomic<bool> registered{false};
  AppBar app_bar{u"OrvelaneTopBarAppBarMessage", kTopBarReassertMessage, registered};
  ReadyGate gate;  // set once, never cleared
  // The strip the shell set last, which the bar's window keeps to; none until then.
  base::Guarded<std::optional<win::RECT>> strip;
  base::Guarded<StripTakenFn> strip_taken;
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
// The primary monitor's: after another monitor was made primary the window still stands on the old
// one until it is placed, and a sync in between must not put it back there.
base::Result<BarMonitor> bar_monitor(const appshell::Window& window) {
  base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(window.app);
  std::optional<appshell::Monitor> m = primary ? *primary : std::nullopt;
  if (!m) {
    base::Result<std::optional<appshell::Monitor>> current = appshell::current_monitor(window);
    if (!current) return base::err(std::move(current).error());
    m = *current;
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

win::RECT monitor_rect(const BarMonitor& m) {
  return win::RECT{m.x, m.y, saturate_i32(std::int64_t{m.x} + m.width), saturate_i32(std::int64_t{m.y} + m.height)};
}

std::optional<win::RECT> placed_strip() {
  if (auto held = bar_state().strip.lock()) return **held;
  return std::nullopt;
}

void remember_strip(std::optional<win::RECT> strip) {
  if (auto held = bar_state().strip.lock()) **held = strip;
}

// The edge a visible taskbar holds on the monitor, when it reserves one (not hidden by this program,
// not auto-hiding), with its rectangle.
struct HeldEdge {
  win::UINT edge = win::ABE_BOTTOM;
  win::RECT taskbar{};
};
std::optional<HeldEdge> taskbar_edge_on(const win::RECT& monitor) {
  if (taskbar_hidden_by_us()) return std::nullopt;
  const win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (!primary) return std::nullopt;
  win::APPBARDATA data;
  data.cbSize = 48;
  data.hWnd = primary;
  if ((win::SHAppBarMessage(win::ABM_GETSTATE, &data) & static_cast<win::UINT_PTR>(win::ABS_AUTOHIDE)) != 0) return std::nullopt;
  std::vector<win::HWND> bars{primary};
  for (win::HWND w = win::FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr); w;
       w = win::FindWindowExW(nullptr, w, u"Shell_SecondaryTrayWnd", nullptr))
    bars.push_back(w);
  for (win::HWND bar : bars) {
    win::RECT t{};
    if (!win::IsWindowVisible(bar) || !win::GetWindowRect(bar, &t)) continue;
    if (!(t.right > monitor.left && t.left < monitor.right && t.bottom > monitor.top && t.top < monitor.bottom)) continue;
    const bool vertical = std::int64_t{t.right} - t.left < std::int64_t{t.bottom} - t.top;
    if (vertical) return HeldEdge{t.left > monitor.left ? win::ABE_RIGHT : win::ABE_LEFT, t};
    return HeldEdge{t.top > monitor.top ? win::ABE_BOTTOM : win::ABE_TOP, t};
  }
  return std::nullopt;
}

// The monitor's top strip, or, where the taskbar holds the top or a side, the strip the shell
// proposes next to it (never past the taskbar: another bar's place is not the top bar's).
win::RECT top_strip_for(const BarMonitor& m, std::int32_t height, const win::RECT& proposed) {
  const win::RECT monitor = monitor_rect(m);
  win::RECT r{monitor.left, monitor.top, monitor.right, saturate_i32(std::int64_t{monitor.top} + height)};
  const std::optional<HeldEdge> held = taskbar_edge_on(monitor);
  if (!held) return r;
  switch (held->edge) {
    case win::ABE_TOP:
      r.top = std::clamp(proposed.top, monitor.top, std::max(monitor.top, held->taskbar.bottom));
      r.bottom = saturate_i32(std::int64_t{r.top} + height);
      break;
    case win::ABE_LEFT: r.left = std::clamp(proposed.left, monitor.left, std::max(monitor.left, held->taskbar.right)); break;
    case win::ABE_RIGHT: r.right = std::clamp(proposed.right, std::min(monitor.right, held->taskbar.left), monitor.right); break;
    default: break;
  }
  return r;
}

// Where the bar's window goes: the strip the shell set, or the monitor's top strip before that.
win::RECT window_strip(const BarMonitor& m) {
  const std::int32_t height = top_bar_height(m.scale);
  if (bar_state().registered.load()) {
    if (std::optional<win::RECT> strip = placed_strip()) return win::RECT{strip->left, strip->top, strip->right, strip->top + height};
  }
  return win::RECT{m.x, m.y, saturate_i32(std::int64_t{m.x} + m.width), saturate_i32(std::int64_t{m.y} + height)};
}

base::Status place_on_top_strip(win::HWND hwnd, win::HWND insert_after, const BarMonitor& m, win::UINT flags) {
  const win::RECT r = window_strip(m);
  return set_window_pos_checked(hwnd, insert_after, r.left, r.top, std::max<std::int32_t>(r.right - r.left, 1),
                                top_bar_height(m.scale), flags);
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
  // Beside a taskbar on the top the strip ends lower than the bar's height.
  std::int64_t bottom = std::int64_t{info.rcMonitor.top} + reserved;
  if (std::optional<win::RECT> strip = placed_strip(); strip && bar_state().registered.load())
    bottom = std::max<std::int64_t>(bottom, strip->bottom);
  return std::int64_t{info.rcWork.top} >= bottom;
}

// None when the folder or the file cannot be read.
std::optional<settings::AppSettings> current_settings(const appshell::AppHandle& app) {
  base::Result<settings::AppSettings> loaded = settings::load_program_settings(app);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

bool placement_on_primary(AppBar& bar) {
  std::optional<win::RECT> bounds;
  if (auto held = bar.last.lock(); held && **held) bounds = (**held)->bounds;
  if (!bounds) return true;
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!win::GetMonitorInfoW(win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY), &info)) return true;
  const win::RECT& m = info.rcMonitor;
  return bounds->left == m.left && bounds->top == m.top && bounds->right == m.right && bounds->bottom == m.bottom;
}

// In front of the web view's own procedure: the shell's notices reach the bar's strip.
win::LRESULT top_bar_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  AppBar& bar = bar_state().app_bar;
  if (app_bar_notice(bar, hwnd, message, wparam)) return 0;
  if (app_bar_answer_due(bar, message)) {
    // A placement made for another layout would put the bar back where a monitor was; the display
    // change's own step places it on the new one.
    if (placement_on_primary(bar)) (void)reassert_app_bar(bar);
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

void set_top_bar_strip_taken(StripTakenFn taken) {
  if (auto held = bar_state().strip_taken.lock()) **held = std::move(taken);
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

  const BarMonitor m = *monitor;
  const win::HWND bar_window = *hwnd;
  AppBarPlacement placement;
  placement.edge = win::ABE_TOP;
  placement.bounds = monitor_rect(m);
  placement.scale = m.scale;
  // The monitor's top strip, unless the taskbar holds the edge (asked afresh: a notice may follow a
  // taskbar moved or hidden); the bottom saturates so it fits a RECT.
  placement.strip = [m, height](const win::RECT& proposed) { return top_strip_for(m, height, proposed); };
  placement.move_window = [bar_window, height](const win::RECT& set) {
    remember_strip(set);
    return set_window_pos_checked(bar_window, win::HWND_TOP, set.left, set.top, std::max<std::int32_t>(set.right - set.left, 1),
                                  height, win::SWP_NOACTIVATE);
  };
  // Answering the shell leaves the z-order to the placement rule.
  placement.move_on_notice = [bar_window, height](const win::RECT& set) {
    remember_strip(set);
    return set_window_pos_checked(bar_window, nullptr, set.left, set.top, std::max<std::int32_t>(set.right - set.left, 1),
                                  height, win::SWP_NOACTIVATE | win::SWP_NOZORDER);
  };
  hear_app_bar_notices(bar, bar_window, top_bar_proc);
  base::Result<win::RECT, AppBarError> placed = place_app_bar(bar, bar_window, std::move(placement));
  if (placed) {
    StripTakenFn taken;
    if (auto held = bar_state().strip_taken.lock()) taken = **held;
    if (taken) taken(window.app);
    return base::ok();
  }
  switch (placed.error().kind) {
    case AppBarFailure::NoTaskbar: return base::err(kTopBarShellNotReady);
    case AppBarFailure::NoMessage: return base::err(kTopBarMessageFailed);
    case AppBarFailure::NewRefused: return base::err(kTopBarNewFailed);
    case AppBarFailure::SetPosRefused: return base::err(kTopBarSetPosFailed);
    case AppBarFailure::OwnStep:
    case AppBarFailure::Ended: break;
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

base::Status claim_top_bar_strip(const appshell::AppHandle& app) {
  std::optional<appshell::Window> window = appshell::get_window(app, kTopBarLabel);
  if (!window) return base::ok();
  base::Result<win::HWND> hwnd = window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  if (!win::IsWindowVisible(*hwnd)) return base::ok();
  forget_registration_after_explorer_restart(app);
  if (bar_state().registered.load() && strip_still_reserved(*hwnd, *window)) return base::ok();
  bar_state().registered.store(false);
  return register_top_bar_app_bar(*window);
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
  remember_strip(std::nullopt);  // the strip the shell set named the old layout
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
