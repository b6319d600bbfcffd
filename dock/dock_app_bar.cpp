/*
 * Reserves a strip along a monitor edge for the dock through the Windows app bar protocol, with a
 * hidden host window as the registered bar, and keeps the dock placed inside it. Requests are
 * applied on the UI thread by reserve_on_ui_thread, which registers the host, has the strip set
 * and then moves the dock. The last request, the placement and the taskbar window are recorded, so
 * that a request can be repeated and the host's window procedure can answer later notices. Where
 * locks nest, the placement lock is taken first, then the request or shell lock.
 */
#include "dock/dock_app_bar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dock/dock_moves.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/ui_thread_op.h"
#include "shell/window_calls.h"
#include "platform/appshell/window.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/app_bar.h"
#include "shell/taskbar.h"
#include "shell/top_bar.h"
#include "platform/win/win_text.h"

namespace dock {

namespace {

base::Status dock_app_bar_remove(win::HWND host);
// Where the dock stands inside its strip: flush against the edge of `work`, centred along it.
Position dock_position_in_strip(const win::RECT& work, DockEdge edge, std::int64_t w, std::int64_t h);
// The strip for the edge from the work area, the thickness and the rectangle the shell's query gave.
win::RECT dock_strip(const win::RECT& work, DockEdge edge, std::int64_t thickness, const win::RECT& queried);

// The module's state. Never destroyed: the host's window procedure may still run at exit. Each record
// keeps its own lock, created on first use; the window procedure reads the atomics without a lock.
struct AppBarState {
  LazyGuarded<DockAppBarHost> host;
  LazyGuarded<std::optional<DockAppBarRequest>> request;
  LazyGuarded<std::optional<DockAppBarShell>> shell;
  std::atomic<win::HWND> dock_window{nullptr};  // the dock the strip was last laid out for
  // The host's registration; its reposition message waits on the UI thread at most once.
  shell::AppBar app_bar{kAppBarMessageName, kRepositionMessage, dock_flags().dock_app_bar_registered};
  // Null until set_dock_strip_step_aside stores a function; a reservation then skips that step.
  std::atomic<StepAsideFn> step_aside{nullptr};
};

AppBarState& app_bar_state() {
  static auto* s = new AppBarState;
  return *s;
}

// The top bit of the returned short means the key is down now, which makes the value negative.
bool left_button_down() { return win::GetAsyncKeyState(win::VK_LBUTTON) < 0; }

// Scales are floating-point numbers that may come from different calculations, so they are
// compared with a small tolerance, while the pixel sizes must match exactly.
bool same_layout(const DockLayout& a, const DockLayout& b) {
  return a.width == b.width && a.height == b.height && std::abs(a.scale - b.scale) < 1e-6;
}

bool same_rect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Creates the never-shown host on first use.
base::Result<win::HWND> ensure_host() {
  // The lock covers both the check and the creation, so two callers cannot each make a host.
  // Window creation already sends messages to dock_app_bar_host_proc, which therefore must not
  // take this lock.
  auto held = app_bar_state().host.get().lock(kHostLockFailed);
  if (!held) return base::err(std::move(held).error());
  DockAppBarHost& host = **held;
  // A host the system no longer knows (its session ended) is made again.
  if (host.created && win::IsWindow(host.hwnd)) return host.hwnd;
  // A null module is judged by the last error, so a code left over from an earlier call has to be
  // cleared first.
  win::SetLastError(0);
  const win::HMODULE module = win::GetModuleHandleW(nullptr);
  if (!module && win::GetLastError() != 0) return base::err(win::text::last_windows_error_text());
  win::WNDCLASSW wc;
  wc.style = 0;
  wc.lpfnWndProc = dock_app_bar_host_proc;
  wc.hInstance = module;
  wc.lpszClassName = kHostClass;
  (void)win::RegisterClassW(&wc);
  // The result of registering the class is dropped: when a lost host is made again the class
  // already exists, and a real failure shows up here as a failed creation. The tool window style
  // keeps the host off the taskbar, and without WS_VISIBLE it stays hidden.
  const win::HWND hwnd = win::CreateWindowExW(static_cast<win::DWORD>(win::WS_EX_TOOLWINDOW), kHostClass, kHostTitle,
                                              static_cast<win::DWORD>(win::WS_POPUP), 0, 0, 1, 1, nullptr, nullptr,
                                              module, nullptr);
  if (!hwnd) return base::err(std::string(kHostCreateFailed) + win::text::last_windows_error_text());
  host.created = true;
  host.hwnd = hwnd;
  return hwnd;
}

// Makes a record absent when its lock exists; a poisoned lock answers its text.
template <class T>
base::Status clear_if_created(LazyGuarded<std::optional<T>>& record, const char* poisoned) {
  // A lock that was never created means the record was never written, so there is nothing to clear
  // and no reason to create one.
  base::Guarded<std::optional<T>>* lock = record.if_created();
  if (!lock) return base::ok();
  auto held = lock->lock(poisoned);
  if (!held) return base::err(std::move(held).error());
  (**held).reset();
  return base::ok();
}

// The whole monitor only while the taskbar really is hidden by this program, whatever the caller says.
win::RECT reservation_work_area(const win::RECT& monitor, bool taskbar_hidden) {
  if (taskbar_hidden && shell::taskbar_hidden_by_us()) return monitor;
  return dock_effective_work_area(monitor);
}

// Gives the strip back for good. The request is cleared as well, so a later
// repeat_dock_reservation finds nothing to repeat; release_dock_app_bar, in contrast, keeps the
// request. The outcome of the removal is returned only at the end, so a refusal by the shell still
// leaves the records cleared.
base::Status release_reservation(win::HWND host) {
  auto placement = dock_app_bar_placement_lock().lock(kPlacementLockFailed);
  if (!placement) return base::err(std::move(placement).error());
  base::Status removed = dock_app_bar_remove(host);
  app_bar_state().dock_window.store(nullptr);
  app_bar_state().app_bar.reassert_posted.store(false);
  (**placement).reset();
  if (base::Status cleared = clear_if_created(app_bar_state().request, kRequestLockFailed); !cleared) return cleared;
  return removed;
}

// Steps under the placement lock: register when needed, ask, set the strip, move the host onto it.
// The area the dock is then laid out in: inside the strip the shell set.
base::Result<win::RECT> reserve_strip(win::HWND host, const win::RECT& monitor, const win::RECT& work,
                                      const DockReservation& request) {
  // Held until the function returns, so other threads see the earlier placement or the finished
  // one, never a half-filled record.
  auto placement = dock_app_bar_placement_lock().lock(kPlacementLockFailed);
  if (!placement) return base::err(std::move(placement).error());
  std::optional<DockAppBarPlacement>& record = **placement;
  // A registration for another monitor is removed before the new one is made; if that fails, the
  // old record stays as it was.
  if (record && !same_rect(record->monitor, monitor)) {
    if (base::Status removed = dock_app_bar_remove(host); !removed) return base::err(std::move(removed).error());
    record.reset();
  }
  // The strip is empty and the edge code a placeholder until the shell has answered. Readers must
  // look at the code only when the strip is set, as reposition_dock_in_strip and
  // dock_reserved_strip do.
  record = DockAppBarPlacement{monitor, work, std::nullopt, 3};

  const DockEdge edge = dock_edge(request.edge);
  // A thickness of 0 would give an empty strip, so it is raised to one pixel.
  const std::uint32_t thickness = std::max<std::uint32_t>(request.thickness, 1);
  shell::AppBarPlacement bar;
  bar.edge = static_cast<win::UINT>(edge);
  bar.bounds = monitor;
  if (request.layout) bar.scale = request.layout->scale;
  // Everything is captured by value, because the description is moved into position_app_bar below
  // and these functions may be called after this one has returned, for instance when the strip is
  // asked for again.
  bar.strip = [work, edge, thickness](const win::RECT& queried) { return dock_strip(work, edge, thickness, queried); };
  bar.move_window = [host](const win::RECT& strip) {
    const std::int32_t w = std::max<std::int32_t>(strip.right - strip.left, 1);
    const std::int32_t h = std::max<std::int32_t>(strip.bottom - strip.top, 1);
    return shell::set_window_pos_checked(host, nullptr, strip.left, strip.top, w, h, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  };
  // The taskbar window found at registration is kept so that forget_stale_dock_app_bar can later
  // tell whether it is still the same one.
  bar.registered = [](win::HWND found) -> base::Status {
    auto shell_held = app_bar_state().shell.get().lock(kShellLockFailed);
    if (!shell_held) return base::err(std::move(shell_held).error());
    **shell_held = DockAppBarShell{found};
    return base::ok();
  };
  shell::AppBar& app_bar = app_bar_state().app_bar;
  if (auto registered = shell::register_app_bar(app_bar, host, bar); !registered) {
    // Three kinds of failure have fixed texts of this module; the others pass on the text they
    // came with.
    switch (registered.error().kind) {
      case shell::AppBarFailure::NoTaskbar: return base::err(kTaskbarNotReady);
      case shell::AppBarFailure::NoMessage: return base::err(kMessageNotRegistered);
      case shell::AppBarFailure::NewRefused: return base::err(kRegisterFailed);
      default: return base::err(std::move(registered).error().text);
    }
  }
  {
    // Recorded before the strip is set and left in place if that fails, so repeat_dock_reservation
    // can try the same request again. The inner block releases the request lock before the shell
    // is asked for a position.
    auto request_held = app_bar_state().request.get().lock(kRequestLockFailed);
    if (!request_held) return base::err(std::move(request_held).error());
    **request_held = DockAppBarRequest{bar.edge, thickness, request.taskbar_hidden, request.layout};
  }
  // Copied now, because the next statement moves the description away.
  const win::UINT edge_code = bar.edge;
  base::Result<win::RECT, shell::AppBarError> placed = shell::position_app_bar(app_bar, host, std::move(bar));
  // Without a strip the registration is of no use, so it is undone and the record dropped; the
  // error then reported is the one from positioning, not one from the removal.
  if (!placed) {
    (void)dock_app_bar_remove(host);
    record.reset();
    if (placed.error().kind == shell::AppBarFailure::SetPosRefused) return base::err(kSetPosFailed);
    return base::err(std::string(kHostMoveFailed) + placed.error().text);
  }
  record->strip = *placed;
  record->edge_code = edge_code;
  return area_inside_strip(work, *placed, edge);
}

// Scales a thickness from one monitor scale to another and rounds it: 65 from 1.0 to 1.25 is
// 81.25, hence 81. The clamp keeps at least one pixel and makes the cast well defined. The old
// scale must be above zero, which the caller checks.
std::uint32_t carried_thickness(std::uint32_t thickness, double from_scale, double to_scale) {
  const double carried = std::round(thickness * to_scale / from_scale);
  return static_cast<std::uint32_t>(std::clamp(carried, 1.0, double{std::numeric_limits<std::int32_t>::max()}));
}

// Must run on the UI thread; both callers get here through on_ui_thread. A success does not prove
// that a strip was set: a hidden dock, a drag, a held button or an outdated layout all end the
// call early with ok.
base::Status reserve_on_ui_thread(const appshell::AppHandle& app, const DockReservation& request) {
  DockFlags& flags = dock_flags();
  // A held button may be a drag starting: nothing changes, and the request still succeeds.
  const bool held = !request.ignore_button && left_button_down();
  // Only reservations stop here. A release goes on even with the button held or the dock hidden.
  if (request.enabled && (!flags.dock_shown.load() || flags.dock_dragging.load() || held)) return base::ok();
  base::Result<win::HWND> host = ensure_host();
  if (!host) return base::err(std::move(host).error());
  // Has to come before registering: after a taskbar restart the flag would still claim a
  // registration that the new taskbar knows nothing of.
  if (base::Status fresh = forget_stale_dock_app_bar(); !fresh) return fresh;
  const win::HWND taskbar = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  // Without a taskbar no registration can be in force, so the flag is cleared before the error is
  // returned.
  if (!taskbar) {
    flags.dock_app_bar_registered.store(false);
    return base::err(kTaskbarNotReady);
  }
  // Windows gives the same number for the same name each time, and 0 on failure. It is stored
  // before the host is registered, so the window procedure has it when the first notice arrives.
  const win::UINT message = win::RegisterWindowMessageW(kAppBarMessageName);
  if (message == 0) return base::err(kMessageNotRegistered);
  app_bar_state().app_bar.callback.store(message);

  if (!request.enabled) return release_reservation(*host);
  if (!flags.dock_shown.load()) return base::ok();

  std::optional<appshell::Window> dock = find_dock_window(app);
  if (!dock) return base::err(kDockNotAvailable);
  base::Result<win::HWND> dock_hwnd = shell::window_hwnd(*dock);
  if (!dock_hwnd) return base::err(std::move(dock_hwnd).error());
  app_bar_state().dock_window.store(*dock_hwnd);
  std::optional<Position> kept;
  // Read before the strip is taken, so that it is the position from before the steps below can
  // move anything.
  if (request.keep_window_position) {
    base::Result<Position> now = appshell::outer_position(*dock);
    if (!now) return base::err(std::move(now).error());
    kept = *now;
  }
  base::Result<ScaledMonitor> scaled = primary_or_dock_monitor_scaled(*dock);
  if (!scaled) return base::err(std::move(scaled).error());
  const win::RECT& monitor = scaled->rect;
  // The differences are taken in 64 bits, so that extreme coordinates cannot overflow.
  const DockLayout on_screen{static_cast<std::uint32_t>(std::int64_t{monitor.right} - monitor.left),
                             static_cast<std::uint32_t>(std::int64_t{monitor.bottom} - monitor.top), scaled->scale};
  DockReservation applied = request;
  // The thickness is in pixels of the layout the request was made for. If the screen has changed
  // since, a plain request is dropped with success, while a repeated one is converted: 60 at scale
  // 1.0 becomes 90 at 1.5. If only the resolution changed, the thickness stays the same.
  if (request.layout && !same_layout(*request.layout, on_screen)) {
    if (!request.carry_over || request.layout->scale <= 0) return base::ok();
    applied.thickness = carried_thickness(request.thickness, request.layout->scale, on_screen.scale);
  }
  // The record then carries the layout the thickness now fits, so a later repeat scales from the
  // right starting point.
  applied.layout = on_screen;
  const win::RECT work = reservation_work_area(monitor, request.taskbar_hidden);
  (void)shell::claim_top_bar_strip(app);  // the monitor's top is the top bar's, whoever asks first

  base::Result<win::RECT> reserved = reserve_strip(*host, monitor, work, applied);
  if (!reserved) return base::err(std::move(reserved).error());
  // Other windows make room only once the strip has been set, since until then there is nothing
  // settled to keep clear of.
  if (StepAsideFn step_aside = app_bar_state().step_aside.load()) step_aside(app);
  keep_main_window_clear_of_strips(app);

  // A drag may have begun while the steps above ran. The strip then stays reserved, but the dock
  // is not pulled from under the pointer.
  if (flags.dock_dragging.load()) return base::ok();
  if (!request.ignore_button && left_button_down()) return base::ok();

  // Only a starting value; both branches below replace it.
  base::Result<Position> target = base::err("");
  if (kept) {
    target = dock_saved_or_default_position(*dock, *kept);
  } else {
    // The outer size is used, because the whole window with its frame has to be centred in the
    // strip.
    base::Result<appshell::PhysicalSize> size = appshell::outer_size(*dock);
    if (!size) return base::err(std::move(size).error());
    target = dock_position_in_strip(*reserved, dock_edge(request.edge), size->width, size->height);
  }
  if (!target) return base::err(std::move(target).error());
  base::Result<bool> moved = move_dock_unless_auto_hidden(app, *dock_hwnd, *target);
  if (!moved) return base::err(std::move(moved).error());
  // The position is saved only if the dock was really moved, so one that was left alone does not
  // overwrite the saved place. A failed save does not fail the request.
  if (*moved) (void)save_dock_position(app, *dock);  // logged
  return base::ok();
}

// The strip asked for again as the last request placed it, where the shell now narrows it (a
// neighbour took or moved its strip), and kept as the placement's.
void reassert_dock_strip() {
  DockFlags& flags = dock_flags();
  if (!flags.dock_shown.load() || flags.dock_dragging.load()) return;
  PlacementLock* placement_lock = dock_app_bar_placement_lock_if_created();
  if (!placement_lock) return;
  // An empty record means that no strip is held. If the shell refuses or has nothing new, the
  // recorded strip stays; the edge code is untouched, since only the strip's extent can change
  // here.
  auto held = placement_lock->lock(kPlacementLockFailed);
  if (!held || !**held) return;
  base::Result<std::optional<win::RECT>> again = shell::reassert_app_bar(app_bar_state().app_bar);
  if (again && *again) (**held)->strip = **again;
}

// Puts the dock back in its strip after Explorer moved the bars around.
void reposition_dock_in_strip() {
  DockFlags& flags = dock_flags();
  // An auto-hidden dock is left where it is, although reassert_dock_strip still keeps its strip up
  // to date.
  if (!flags.dock_shown.load() || flags.dock_dragging.load() || flags.dock_auto_hidden.load()) return;
  const win::HWND dock = app_bar_state().dock_window.load();
  // The stored handle can outlive its window, so it is checked before use.
  if (!dock || !win::IsWindow(dock)) return;
  PlacementLock* placement_lock = dock_app_bar_placement_lock_if_created();
  if (!placement_lock) return;
  // Both records are copied out one after the other, so no lock is held when the dock is moved
  // below.
  std::optional<DockAppBarRequest> request = last_dock_app_bar_request();
  if (!request) return;
  std::optional<DockAppBarPlacement> placement = dock_app_bar_placement();
  if (!placement) return;
  const DockEdge edge = dock_edge_of_code(request->edge_code);
  win::RECT work = (shell::taskbar_hidden_by_us() || shell::taskbar_auto_hides()) ? placement->monitor
                                                                             : dock_effective_work_area(placement->monitor);
  // The two copies come from separate locks and may belong to different requests. The strip is
  // used only if its edge matches the requested one; otherwise the dock is laid out in the plain
  // work area.
  if (placement->strip && dock_edge_of_code(placement->edge_code) == edge) work = area_inside_strip(work, *placement->strip, edge);
  win::RECT rect{};
  if (!win::GetWindowRect(dock, &rect)) return;
  std::int64_t w = std::int64_t{rect.right} - rect.left;
  std::int64_t h = std::int64_t{rect.bottom} - rect.top;
  // An empty or inverted rectangle is treated as one pixel, so the centring works with a positive
  // size.
  if (w < 2) w = 1;
  if (h < 2) h = 1;
  // Only the position matters in the following call: SWP_NOSIZE makes it ignore the zero width and
  // height.
  const Position p = dock_position_in_strip(work, edge, w, h);
  (void)shell::set_window_pos_checked(dock, nullptr, p.x, p.y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

}  // namespace

// These three create the lock if it does not exist yet, unlike the readers below, which treat a
// missing lock as no record.
base::Guarded<DockAppBarHost>& dock_app_bar_host_lock() { return app_bar_state().host.get(); }
base::Guarded<std::optional<DockAppBarRequest>>& dock_app_bar_request_lock() { return app_bar_state().request.get(); }
base::Guarded<std::optional<DockAppBarShell>>& dock_app_bar_shell_lock() { return app_bar_state().shell.get(); }

namespace {

Position dock_position_in_strip(const win::RECT& work, DockEdge edge, std::int64_t w, std::int64_t h) {
  return snapped_position_in(work, edge, w, h);
}

// Left and right strips take their vertical span from the overlap of the shell's answer and the
// work area; top and bottom strips use the full work width and ignore the answer. With work {0, 0,
// 1920, 1040} and thickness 60, the bottom strip is {0, 980, 1920, 1040}, and a left one with an
// answer from 40 to 1080 is {0, 40, 60, 1040}. Sums are made in 64 bits and then saturated.
win::RECT dock_strip(const win::RECT& work, DockEdge edge, std::int64_t t, const win::RECT& q) {
  switch (edge) {
    case DockEdge::Left:
      return win::RECT{work.left, std::max(q.top, work.top), shell::saturate_i32(work.left + t), std::min(work.bottom, q.bottom)};
    case DockEdge::Top:
      return win::RECT{work.left, work.top, work.right, shell::saturate_i32(work.top + t)};
    case DockEdge::Right:
      return win::RECT{shell::saturate_i32(work.right - t), std::max(q.top, work.top), work.right, std::min(work.bottom, q.bottom)};
    case DockEdge::Bottom:
      break;
  }
  return win::RECT{work.left, shell::saturate_i32(work.bottom - t), work.right, work.bottom};
}

}  // namespace

void set_dock_strip_step_aside(StepAsideFn step_aside) { app_bar_state().step_aside.store(step_aside); }

base::Status set_dock_reserved_space(const appshell::AppHandle& app, const DockReservation& request) {
  return appshell::on_ui_thread<base::Status>(app, [app, request] { return reserve_on_ui_thread(app, request); });
}

// The last request is read on the UI thread, where requests are applied: one the page made for the
// layout on screen while this repeat waited is repeated as it is, never carried over from an older one.
base::Status repeat_dock_reservation(const appshell::AppHandle& app, std::optional<bool> taskbar_hidden, bool ignore_button) {
  return appshell::on_ui_thread<base::Status>(app, [app, taskbar_hidden, ignore_button] {
    std::optional<DockAppBarRequest> last = last_dock_app_bar_request();
    // With no recorded request there is nothing to repeat, which counts as success.
    if (!last) return base::ok();
    DockReservation again;
    again.enabled = true;
    again.edge = edge_name(dock_edge_of_code(last->edge_code));
    again.thickness = last->thickness;
    // The caller may override the taskbar state; otherwise that of the last request applies.
    again.taskbar_hidden = taskbar_hidden.value_or(last->taskbar_hidden);
    again.ignore_button = ignore_button;
    again.layout = last->layout;
    again.carry_over = true;
    return reserve_on_ui_thread(app, again);
  });
}

namespace {

// The taskbar record is cleared even if the shell refused the removal, and the refusal is reported
// afterwards. A failed lock is reported first.
base::Status dock_app_bar_remove(win::HWND host) {
  const bool removed = shell::remove_app_bar(app_bar_state().app_bar, host);
  if (base::Status cleared = clear_if_created(app_bar_state().shell, kShellLockFailed); !cleared) return cleared;
  if (!removed) return base::err(kReleaseFailed);
  return base::ok();
}

}  // namespace

base::Status forget_stale_dock_app_bar() {
  DockFlags& flags = dock_flags();
  if (!flags.dock_app_bar_registered.load()) return base::ok();
  const win::HWND current = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  std::optional<DockAppBarShell> recorded;
  if (auto* lock = app_bar_state().shell.if_created()) {
    auto held = lock->lock(kShellLockFailed);
    if (!held) return base::err(std::move(held).error());
    recorded = **held;
  }
  // A restarted Explorer has a new taskbar window, so a different handle means the registration is
  // gone; a set flag without a record is treated alike. Only the flag changes here, and the next
  // registration overwrites the record.
  if (!recorded || recorded->taskbar != current) flags.dock_app_bar_registered.store(false);
  return base::ok();
}

// Drops the registration and the placement but keeps the last request, so repeat_dock_reservation
// can set the strip up again later. If no host was ever created, only the flags and the dock
// handle are reset.
base::Status release_dock_app_bar() {
  app_bar_state().dock_window.store(nullptr);
  app_bar_state().app_bar.reassert_posted.store(false);
  if (base::Guarded<DockAppBarHost>* lock = app_bar_state().host.if_created()) {
    // The handle is copied out so that the host lock is free again before the removal and the
    // placement lock follow.
    std::optional<win::HWND> host;
    {
      auto held = lock->lock(kHostLockFailed);
      if (!held) return base::err(std::move(held).error());
      if ((**held).created) host = (**held).hwnd;
    }
    if (host) {
      base::Status removed = dock_app_bar_remove(*host);
      if (PlacementLock* placement = dock_app_bar_placement_lock_if_created()) {
        auto held = placement->lock(kPlacementLockFailed);
        if (!held) return base::err(std::move(held).error());
        (**held).reset();
      }
      return removed;
    }
  }
  dock_flags().dock_app_bar_registered.store(false);
  return base::ok();
}

// Returns a copy that stays valid after the lock is released. A poisoned lock reads as no request,
// so callers need no error path.
std::optional<DockAppBarRequest> last_dock_app_bar_request() {
  auto* lock = app_bar_state().request.if_created();
  if (!lock) return std::nullopt;
  auto held = lock->lock(kRequestLockFailed);
  if (!held) return std::nullopt;
  return **held;
}

std::optional<DockAppBarPlacement> dock_app_bar_placement() {
  PlacementLock* lock = dock_app_bar_placement_lock_if_created();
  if (!lock) return std::nullopt;
  auto held = lock->lock(kPlacementLockFailed);
  if (!held) return std::nullopt;
  return **held;
}

// Prefers the strip the shell actually set. Before there is one, it is calculated from the
// recorded work area and the requested thickness, with the whole monitor standing in for the
// shell's answer.
std::optional<DockReservedStrip> dock_reserved_strip() {
  if (!dock_flags().dock_app_bar_registered.load()) return std::nullopt;
  std::optional<DockAppBarPlacement> placement = dock_app_bar_placement();
  std::optional<DockAppBarRequest> request = last_dock_app_bar_request();
  if (!placement || !request) return std::nullopt;
  const DockEdge edge = dock_edge_of_code(request->edge_code);
  if (placement->strip) return DockReservedStrip{*placement->strip, dock_edge_of_code(placement->edge_code)};
  return DockReservedStrip{dock_strip(placement->work, edge, request->thickness, placement->monitor), edge};
}

std::optional<win::HWND> dock_app_bar_host() {
  auto* lock = app_bar_state().host.if_created();
  if (!lock) return std::nullopt;
  auto held = lock->lock(kHostLockFailed);
  if (!held || !(**held).created) return std::nullopt;
  return (**held).hwnd;
}

win::LRESULT dock_app_bar_host_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  shell::AppBar& bar = app_bar_state().app_bar;
  if (shell::app_bar_notice(bar, hwnd, message, wparam)) return 0;
  // The dock's answer: its strip asked for again where the shell now puts it, the dock back into it.
  if (shell::app_bar_answer_due(bar, message)) {
    // The order matters: the first call may store a new strip, and the second reads it to place
    // the dock.
    reassert_dock_strip();
    reposition_dock_in_strip();
    return 0;
  }
  return win::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace dock
