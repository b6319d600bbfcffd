#include "shell/app_bar.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/recovery_session.h"
#include "shell/system_state_guard.h"

namespace shell {

namespace {

// Tries again every strip of this process still held; true when none is held any more.
bool give_back_held_app_bars();
// The windows of this process whose strips are registered or held now.
std::vector<win::HWND> app_bar_windows_in_use();

// The bars of this process that ever registered, for the exit's second try. Never destroyed.
using KnownBars = base::Guarded<std::vector<AppBar*>>;

KnownBars& known_bars() {
  static auto* k = new KnownBars;
  return *k;
}

void remember(AppBar& bar) {
  // A list of pointers is never left half changed: even a poisoned lock keeps it whole.
  auto bars = known_bars().lock_ignoring_poison();
  if (std::find(bars->begin(), bars->end(), &bar) != bars->end()) return;
  bars->push_back(&bar);
  // From the first known bar on, the restore gives back what is held and keeps naming what is in use.
  set_own_app_bars(OwnAppBars{give_back_held_app_bars, app_bar_windows_in_use});
}

// Also the lock of every registration and removal, so a bar's flags change with the shell's record:
// a removal on one thread between another's ABM_NEW and its flags would leave a registration the
// bar no longer knows of, and every later ABM_NEW refused. Recursive: a call to the shell may run a
// notice of the same bar on this thread.
struct Registrations {
  std::recursive_mutex mu;
  bool ended = false;
};
Registrations& registrations() {
  static auto* r = new Registrations;
  return *r;
}

win::HWND current_taskbar() { return win::FindWindowW(u"Shell_TrayWnd", nullptr); }

win::UINT_PTR app_bar_call(AppBar& bar, win::DWORD message, win::HWND window, win::UINT edge, win::RECT& rc) {
  win::APPBARDATA data;
  data.cbSize = 48;
  data.hWnd = window;
  data.uCallbackMessage = message == win::ABM_REMOVE ? 0 : bar.callback.load();
  data.uEdge = message == win::ABM_REMOVE ? 0 : edge;
  data.rc = message == win::ABM_REMOVE ? win::RECT{} : rc;
  data.lParam = 0;
  const win::UINT_PTR result = win::SHAppBarMessage(message, &data);
  rc = data.rc;
  return result;
}

// The answer to a notice, posted to the bar's window once while one waits.
void post_answer(AppBar& bar, win::HWND window) {
  if (bar.reassert_posted.exchange(true)) return;
  if (!win::PostMessageW(window, bar.reassert_message, 0, 0)) bar.reassert_posted.store(false);
}

void tell_neighbours(const AppBar& moved) {
  for (AppBar* other : *known_bars().lock_ignoring_poison()) {
    if (other == &moved || !other->registered.load()) continue;
    if (const win::HWND window = other->window.load()) post_answer(*other, window);
  }
}

// The placement's monitor still stands where it did, at the scale the strip was computed for.
bool placement_current(const AppBarPlacement& placement) {
  const win::HMONITOR monitor = win::MonitorFromRect(&placement.bounds, win::MONITOR_DEFAULTTONULL);
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return false;
  const win::RECT& m = info.rcMonitor;
  const win::RECT& b = placement.bounds;
  if (m.left != b.left || m.top != b.top || m.right != b.right || m.bottom != b.bottom) return false;
  if (placement.scale <= 0) return true;
  win::UINT dpi = 0, unused = 0;
  if (win::GetDpiForMonitor(monitor, win::MDT_EFFECTIVE_DPI, &dpi, &unused) != 0 || dpi == 0) return true;
  return std::abs(dpi / 96.0 - placement.scale) < 1e-6;
}

}  // namespace

bool app_bar_taskbar_changed(AppBar& bar) {
  if (!bar.registered.load() || bar.taskbar.load() == current_taskbar()) return false;
  bool was = true;
  return bar.registered.compare_exchange_strong(was, false);  // another thread may have noticed first
}

base::Result<void, AppBarError> register_app_bar(AppBar& bar, win::HWND window, const AppBarPlacement& placement) {
  std::lock_guard ending(registrations().mu);
  if (registrations().ended) return base::err(AppBarError{AppBarFailure::Ended, "AppBar registration ended: the program is quitting"});
  const win::HWND taskbar = current_taskbar();
  if (!taskbar) {
    bar.registered.store(false);
    return base::err(AppBarError{AppBarFailure::NoTaskbar, {}});
  }
  const win::UINT message = win::RegisterWindowMessageW(bar.message_name);
  if (message == 0) return base::err(AppBarError{AppBarFailure::NoMessage, {}});
  bar.callback.store(message);
  remember(bar);
  if (bar.registered.load()) return {};
  record_app_bar_window(window);  // a run that dies leaves the strip reserved: the restore removes it
  win::RECT rc = placement.bounds;
  if (app_bar_call(bar, win::ABM_NEW, window, placement.edge, rc) == 0) return base::err(AppBarError{AppBarFailure::NewRefused, {}});
  bar.window.store(window);
  bar.taskbar.store(taskbar);
  bar.held.store(false);
  bar.registered.store(true);
  if (placement.registered) {
    if (base::Status noted = placement.registered(taskbar); !noted)
      return base::err(AppBarError{AppBarFailure::OwnStep, std::move(noted).error()});
  }
  return {};
}

base::Result<win::RECT, AppBarError> position_app_bar(AppBar& bar, win::HWND window, AppBarPlacement placement) {
  win::RECT rc = placement.bounds;
  (void)app_bar_call(bar, win::ABM_QUERYPOS, window, placement.edge, rc);
  if (placement.strip) rc = placement.strip(rc);
  if (app_bar_call(bar, win::ABM_SETPOS, window, placement.edge, rc) == 0) {
    (void)remove_app_bar(bar, window);
    return base::err(AppBarError{AppBarFailure::SetPosRefused, {}});
  }
  base::Status moved = placement.move_window ? placement.move_window(rc) : base::ok();
  if (auto held = bar.last.lock()) **held = std::move(placement);
  bool changed = true;
  if (auto held = bar.set.lock()) {
    const std::optional<win::RECT> before = std::exchange(**held, rc);
    changed = !before || before->left != rc.left || before->top != rc.top || before->right != rc.right || before->bottom != rc.bottom;
  }
  if (changed) tell_neighbours(bar);
  if (!moved) return base::err(AppBarError{AppBarFailure::OwnStep, std::move(moved).error()});
  return rc;
}

base::Result<win::RECT, AppBarError> place_app_bar(AppBar& bar, win::HWND window, AppBarPlacement placement) {
  if (auto registered = register_app_bar(bar, window, placement); !registered) return base::err(std::move(registered).error());
  return position_app_bar(bar, window, std::move(placement));
}

base::Result<std::optional<win::RECT>> reassert_app_bar(AppBar& bar) {
  const win::HWND window = bar.window.load();
  if (!window || !bar.registered.load() || app_bar_taskbar_changed(bar)) return std::optional<win::RECT>();
  std::optional<AppBarPlacement> last;
  if (auto held = bar.last.lock()) last = **held;
  if (!last || !placement_current(*last)) return std::optional<win::RECT>();
  if (last->move_on_notice) last->move_window = last->move_on_notice;
  base::Result<win::RECT, AppBarError> placed = position_app_bar(bar, window, std::move(*last));
  if (!placed) return base::err(placed.error().text.empty() ? "AppBar" : placed.error().text);
  return std::optional<win::RECT>(*placed);
}

void end_app_bar_registrations() {
  std::lock_guard ending(registrations().mu);
  registrations().ended = true;
}

void resume_app_bar_registrations() {
  std::lock_guard ending(registrations().mu);
  registrations().ended = false;
}

bool remove_app_bar(AppBar& bar, win::HWND window) {
  std::lock_guard steps(registrations().mu);
  const bool was_registered = bar.registered.exchange(false);
  win::RECT none{};
  const bool removed = app_bar_call(bar, win::ABM_REMOVE, window, 0, none) != 0;
  bar.taskbar.store(nullptr);
  if (auto held = bar.set.lock()) (**held).reset();
  if (removed) {
    bar.held.store(false);
    win::HWND mine = window;
    bar.window.compare_exchange_strong(mine, nullptr);
  } else if (was_registered) {
    bar.held.store(true);  // Explorer did not answer: the strip stays reserved until a removal gets through
  }
  return removed || !was_registered;
}

bool release_app_bar(AppBar& bar) {
  const win::HWND window = bar.window.load();
  if (!window) return true;
  // The window keeps a registration until a removal got through, whatever the flag says now (a lost
  // strip, a restarted Explorer): an unanswered removal counts as a held strip.
  bar.registered.store(true);
  return remove_app_bar(bar, window);
}

namespace {

bool give_back_held_app_bars() {
  const std::vector<AppBar*> bars = *known_bars().lock_ignoring_poison();
  bool all = true;
  for (AppBar* bar : bars) {
    if (bar->held.load()) all = release_app_bar(*bar) && all;
  }
  return all;
}

std::vector<win::HWND> app_bar_windows_in_use() {
  std::vector<win::HWND> out;
  for (AppBar* bar : *known_bars().lock_ignoring_poison()) {
    const win::HWND window = bar->window.load();
    if (window && (bar->registered.load() || bar->held.load())) out.push_back(window);
  }
  return out;
}

}  // namespace

bool app_bar_notice(AppBar& bar, win::HWND window, win::UINT message, win::WPARAM wparam) {
  const win::UINT callback = bar.callback.load();
  if (callback == 0 || message != callback) return false;
  if (wparam == win::ABN_POSCHANGED) post_answer(bar, window);
  return true;
}

bool app_bar_answer_due(AppBar& bar, win::UINT message) {
  if (message != bar.reassert_message) return false;
  bar.reassert_posted.store(false);
  return true;
}

void hear_app_bar_notices(AppBar& bar, win::HWND window, win::WNDPROC proc) {
  const auto now = reinterpret_cast<win::WNDPROC>(win::GetWindowLongPtrW(window, win::GWLP_WNDPROC));
  if (!now || now == proc) return;
  bar.subclassed_from.store(now);
  win::SetWindowLongPtrW(window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(proc));
}

win::LRESULT app_bar_previous_proc(AppBar& bar, win::HWND window, win::UINT message, win::WPARAM wparam,
                                   win::LPARAM lparam) {
  if (win::WNDPROC previous = bar.subclassed_from.load()) return win::CallWindowProcW(previous, window, message, wparam, lparam);
  return win::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace shell
