/*
 * Moves the main window between shown and hidden, guarding the delayed steps with numbered slots.
 * A show of a hidden window stores a new generation in `pending_show` and sends it to the page;
 * the page's answer and the fall-back thread both end in the same finishing function, and
 * whichever comes first empties the slot and shows the window. Cancelling empties the slot, so an
 * answer still on its way finds nothing to match. The lock covers only the slot changes and is
 * released before the finishing function runs, as that takes it again.
 */
#include "dock/main_window_transitions.h"

#include <memory>
#include <utility>

#include "app/records/events.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

// Whether a step was pending (and is now cancelled), or the lock's text.
base::Result<bool> cancel_pending_main_hide();
base::Result<bool> cancel_pending_main_show();
// Creates `main` when missing, maximises a hidden one that is or was saved maximised, shows and
// restores it and brings it to the front.
base::Status ensure_main_window(const appshell::AppHandle& app);
// With input attached to the foreground thread; when the system refuses, through TOPMOST/NOTOPMOST.
void force_main_to_foreground(win::HWND hwnd);
// Saves the geometry (its result dropped) and hides `main`; a missing `main` is no error.
base::Status hide_main_window_now(const appshell::AppHandle& app);
// Sleeps 120 ms, then posts the finishing of `generation` to the UI thread (results dropped).
void main_show_fallback_thread(const appshell::AppHandle& app, std::uint64_t generation);

using appshell::AppHandle;

// The module's process-wide state. The start-up thread reads the flag and tests the count without the lock.
struct MainWindowTransitions {
  base::Guarded<MainWindowTransitionState> steps;
  std::atomic<bool> hidden_by_user{false};
  std::atomic<std::uint64_t> fallbacks_answered{0};
};

MainWindowTransitions& transitions() {
  static MainWindowTransitions t;
  return t;
}

std::optional<appshell::Window> main_window(const AppHandle& app) { return appshell::get_window(app, kMainLabel); }

// A failed query counts as false.
bool query(const base::Result<bool>& answer) { return answer && *answer; }

// The session's handle of `main`; none when the window is not one of the session's.
std::optional<win::HWND> main_hwnd(const appshell::Window& window) {
  base::Result<std::uintptr_t> handle = appshell::native_handle(window);
  if (!handle) return std::nullopt;
  auto hwnd = reinterpret_cast<win::HWND>(*handle);
  // The stored handle may outlive its window. Without a usable handle, callers fall back on the
  // window layer's own focus calls.
  if (!win::IsWindow(hwnd)) return std::nullopt;
  return hwnd;
}

// Without registered ports this returns a fresh object whose functions are empty, which is why
// callers test each function before calling it.
std::shared_ptr<MainWindowPorts> ports_of(const AppHandle& app) {
  std::shared_ptr<MainWindowPorts> ports = appshell::state<MainWindowPorts>(app);
  return ports ? ports : std::make_shared<MainWindowPorts>();
}

using records::EventId;

win::HWND self_or(win::HWND ancestor, win::HWND window) { return ancestor ? ancestor : window; }

// The foreground window is `main` itself or shares its root or its root owner.
bool in_front(win::HWND main) {
  win::HWND fg = win::GetForegroundWindow();
  if (!fg) return false;
  if (fg == main) return true;
  if (self_or(win::GetAncestor(fg, win::GA_ROOT), fg) == self_or(win::GetAncestor(main, win::GA_ROOT), main)) return true;
  // GA_ROOT follows parents only, while GA_ROOTOWNER follows owners too, so a dialog owned by
  // `main` counts as `main` being in front.
  return self_or(win::GetAncestor(fg, win::GA_ROOTOWNER), fg) == self_or(win::GetAncestor(main, win::GA_ROOTOWNER), main);
}

bool main_in_front(const appshell::Window& window) {
  if (std::optional<win::HWND> hwnd = main_hwnd(window)) return in_front(*hwnd);
  return query(appshell::is_focused(window));
}

// The steps of a hide by the user: both pending steps cancelled, the flag set, `main` hidden.
base::Status hide_by_user(const AppHandle& app) {
  // The cancels come first: a show answer arriving after the hide would otherwise bring the window
  // back. If the lock fails, the flag and the window stay untouched.
  if (base::Result<bool> c = cancel_pending_main_hide(); !c) return base::err(c.error());
  if (base::Result<bool> c = cancel_pending_main_show(); !c) return base::err(c.error());
  main_hidden_by_user().store(true);
  return hide_main_window_now(app);
}

// A pending show is cancelled: `main` stays hidden and the handshake's answers do nothing.
base::Result<bool> cancel_show_by_user() {
  if (base::Result<bool> c = cancel_pending_main_show(); !c) return base::err(c.error());
  // Recorded as a hide by the user, so the automatic start-up show does not undo the cancel.
  main_hidden_by_user().store(true);
  return false;
}

// True means the show was accepted; the window may still be waiting for the page's answer.
base::Result<bool> show_and_answer(const AppHandle& app) {
  if (base::Status s = show_main_from_floating_ball(app); !s) return base::err(s.error());
  return true;
}

// Empties the chosen slot and reports whether it held a step. With `pending_show` and
// `latest_generation` both 5, a cancel leaves the slot empty and the counter at 6; a late answer
// for 5 matches nothing, and the next show gets 7. An empty slot leaves the counter alone.
template <class F>
base::Result<bool> cancel_slot(F slot) {
  auto held = main_window_transition_state().lock(kTransitionLockPoisoned);
  if (!held) return base::err(held.error());
  std::optional<std::uint64_t>& pending = slot(**held);
  const bool had = pending.has_value();
  pending.reset();
  if (had) ++(*held)->latest_generation;
  return had;
}

template <class F>
bool slot_pending(F slot) {
  auto held = main_window_transition_state().lock(kTransitionLockPoisoned);
  return held && slot(**held).has_value();
}

// The written return type makes these selectors return a reference into the state; without it they
// would return a copy and a reset would be lost. The reference may be used only while the lock is
// held.
auto hide_slot = [](MainWindowTransitionState& s) -> std::optional<std::uint64_t>& { return s.pending_hide; };
auto show_slot = [](MainWindowTransitionState& s) -> std::optional<std::uint64_t>& { return s.pending_show; };

// Empties the slot when it holds `generation` (the counter is not changed); false for a stale answer.
template <class F>
base::Result<bool> take_matching(F slot, std::uint64_t generation) {
  auto held = main_window_transition_state().lock(kTransitionLockPoisoned);
  if (!held) return base::err(held.error());
  std::optional<std::uint64_t>& pending = slot(**held);
  // An empty optional differs from every number, so a cancelled or already answered step also ends
  // here.
  if (pending != generation) return false;
  pending.reset();
  return true;
}

}  // namespace

base::Guarded<MainWindowTransitionState>& main_window_transition_state() { return transitions().steps; }

std::atomic<bool>& main_hidden_by_user() { return transitions().hidden_by_user; }

appshell::WindowConfig main_window_config() {
  appshell::WindowConfig c;
  c.label = kMainLabel;
  c.url = "/";
  c.title = "桌面";
  c.size = {1180, 760};
  c.min_size = appshell::LogicalSize{980, 640};
  c.resizable = true;
  // Created hidden, so that ensure_main_window can maximise or move the window before it is first
  // seen.
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  c.center = true;
  return c;
}

namespace {

base::Result<bool> cancel_pending_main_hide() { return cancel_slot(hide_slot); }

base::Result<bool> cancel_pending_main_show() { return cancel_slot(show_slot); }

// A poisoned lock answers false.
bool is_main_hide_pending() { return slot_pending(hide_slot); }

bool is_main_show_pending() { return slot_pending(show_slot); }

}  // namespace

// Takes one of three ways: a visible window is brought forward at once, a show already pending is
// left to finish, and otherwise a new handshake starts. Calling it also withdraws the user's
// earlier hide.
base::Status show_main_from_floating_ball(const AppHandle& app) {
  std::optional<appshell::Window> window = main_window(app);
  const bool visible = window && query(appshell::is_visible(*window));
  base::Result<bool> hide_was_pending = cancel_pending_main_hide();
  if (!hide_was_pending) return base::err(hide_was_pending.error());
  main_hidden_by_user().store(false);

  if (visible) {
    if (base::Status s = ensure_main_window(app); !s) return s;
    // The animation is asked for only when a waiting hide was just cancelled; a window that was
    // simply visible needs none.
    if (*hide_was_pending) (void)appshell::emit_event(app, records::event<EventId::main_window_show_animation_requested>());
    return base::ok();
  }
  // The pending handshake finishes the show.
  if (is_main_show_pending()) return base::ok();

  std::uint64_t generation = 0;
  {
    // The number is drawn and stored under one lock and before the event goes out, so even an
    // immediate answer finds its generation in the slot.
    auto held = main_window_transition_state().lock(kTransitionLockPoisoned);
    if (!held) return base::err(held.error());
    generation = ++(*held)->latest_generation;
    (*held)->pending_hide.reset();
    (*held)->pending_show = generation;
  }
  // If the event cannot be sent, no answer will come from the page, so the show is finished
  // directly with the same number.
  if (!appshell::emit_event(app, records::event<EventId::main_window_show_animation_prepare_requested>(generation))) {
    return finish_main_window_show_animation_preparation(app, generation);
  }
  // The closure copies the handle and the number because the thread outlives this call. With
  // generation 1, the page's answer and the thread both carry 1: the first empties the slot and
  // the second does nothing.
  base::Result<base::Thread> fallback =
      base::spawn_thread([app, generation] { main_show_fallback_thread(app, generation); }, 0, "main-show-fb");
  if (!fallback) {
    // Nothing would answer for a page that stays silent: finish the show now.
    return finish_main_window_show_animation_preparation(app, generation);
  }
  // Nobody waits for the thread; if the page answered in time, its late finish is stale and
  // harmless.
  fallback->detach();
  return base::ok();
}

base::Status finish_main_window_show_animation_preparation(const AppHandle& app, std::uint64_t generation) {
  // The slot is emptied before the window is touched, so a repeated answer does nothing even when
  // showing the window fails.
  base::Result<bool> matched = take_matching(show_slot, generation);
  if (!matched) return base::err(matched.error());
  if (!*matched) return base::ok();
  if (base::Status s = ensure_main_window(app); !s) return s;
  (void)appshell::emit_event(app, records::event<EventId::main_window_show_animation_requested>());
  return base::ok();
}

// Hides only if this generation is still the pending hide; a show started meanwhile has emptied
// the slot, and the answer is then dropped with success.
base::Status finish_main_window_hide_animation(const AppHandle& app, std::uint64_t generation) {
  base::Result<bool> matched = take_matching(hide_slot, generation);
  if (!matched) return base::err(matched.error());
  if (!*matched) return base::ok();
  return hide_main_window_now(app);
}

namespace {

base::Status ensure_main_window(const AppHandle& app) {
  std::optional<appshell::Window> window = main_window(app);
  if (!window) {
    base::Result<appshell::Window> created = appshell::create_window(app, main_window_config());
    if (!created) return base::err(created.error());
    window = *created;
  }
  // The three states are read before anything changes, since maximising or showing the window
  // would alter later answers.
  const bool visible = query(appshell::is_visible(*window));
  const bool minimized = query(appshell::is_minimized(*window));
  const bool maximized = query(appshell::is_maximized(*window));
  std::shared_ptr<MainWindowPorts> ports = ports_of(app);
  bool maximizing = maximized;
  if (!visible) {
    // The saved state is asked for only when the window is hidden and not already maximised. A
    // visible window that the user has restored to normal size is therefore not maximised again.
    maximizing = maximizing || (ports->saved_maximized && ports->saved_maximized(app));
    if (maximizing) {
      if (base::Status s = appshell::maximize(*window); !s) return s;
    }
  }
  // A window placed before the top bar or the dock took their strips would start under them.
  if (!maximizing && !minimized && ports->keep_inside_work_area) ports->keep_inside_work_area(app);
  if (base::Status s = appshell::show(*window); !s) return s;
  if (minimized) {
    if (base::Status s = appshell::unminimize(*window); !s) return s;
  }
  if (std::optional<win::HWND> hwnd = main_hwnd(*window)) {
    force_main_to_foreground(*hwnd);
    return base::ok();
  }
  return appshell::set_focus(*window);
}

// Windows may refuse SetForegroundWindow to a process that is not in front. Sharing the input
// state of the foreground thread for a moment makes the call more likely to succeed.
void force_main_to_foreground(win::HWND hwnd) {
  const win::DWORD current = win::GetCurrentThreadId();
  win::HWND foreground = win::GetForegroundWindow();
  const win::DWORD foreground_thread = foreground ? win::GetWindowThreadProcessId(foreground, nullptr) : 0;
  const win::DWORD target_thread = win::GetWindowThreadProcessId(hwnd, nullptr);
  const bool attach_foreground = foreground_thread != 0 && foreground_thread != current;
  // Skips a thread that is already attached or is the calling one. With current 10 and both
  // foreground and target on 20, thread 20 is attached once, as the foreground thread.
  const bool attach_target = target_thread != 0 && target_thread != current && target_thread != foreground_thread;
  if (attach_foreground) win::AttachThreadInput(current, foreground_thread, win::TRUE);
  if (attach_target) win::AttachThreadInput(current, target_thread, win::TRUE);

  win::BringWindowToTop(hwnd);
  // A success result alone is not trusted; the window must really be the foreground one, or the
  // second way is tried.
  if (!win::SetForegroundWindow(hwnd) || win::GetForegroundWindow() != hwnd) {
    constexpr win::UINT flags = win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_SHOWWINDOW;
    // Topmost lifts the window over the ordinary ones, and the later NOTOPMOST ends that state so
    // it does not stay above other programs. The zeros are ignored because of the no-size and
    // no-move flags.
    win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 0, 0, flags);
    win::BringWindowToTop(hwnd);
    win::SetForegroundWindow(hwnd);
    win::SetWindowPos(hwnd, win::HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  }

  // Undoes exactly the attachments made above, in reverse order; left in place, the threads would
  // go on sharing their input state.
  if (attach_target) win::AttachThreadInput(current, target_thread, win::FALSE);
  if (attach_foreground) win::AttachThreadInput(current, foreground_thread, win::FALSE);
}

base::Status hide_main_window_now(const AppHandle& app) {
  std::optional<appshell::Window> window = main_window(app);
  if (!window) return base::ok();
  std::shared_ptr<MainWindowPorts> ports = ports_of(app);
  // The geometry is saved before hiding, while the window still has its on-screen state, and a
  // failed save does not stop the hide.
  if (ports->save_geometry) (void)ports->save_geometry(app);
  return appshell::hide(*window);
}

}  // namespace

void keep_main_window_clear_of_strips(const AppHandle& app) {
  std::optional<appshell::Window> window = main_window(app);
  if (!window || !query(appshell::is_visible(*window))) return;
  // A maximized or minimized window is left alone, because moving it would disturb a placement the
  // system manages.
  if (query(appshell::is_maximized(*window)) || query(appshell::is_minimized(*window))) return;
  if (std::shared_ptr<MainWindowPorts> ports = ports_of(app); ports->keep_inside_work_area) ports->keep_inside_work_area(app);
}

base::Result<bool> toggle_main_from_shortcut(const AppHandle& app) {
  // Pending steps are looked at before the window, whose state does not show them yet. A press
  // during a waiting show therefore cancels it instead of starting another.
  if (is_main_hide_pending()) return show_and_answer(app);
  if (is_main_show_pending()) return cancel_show_by_user();
  std::optional<appshell::Window> window = main_window(app);
  if (!window) return show_and_answer(app);
  // Being visible is not enough to hide: a `main` covered by another program is brought forward,
  // and only the next press, with it in front, hides it.
  if (!main_in_front(*window)) return show_and_answer(app);
  if (base::Status s = hide_by_user(app); !s) return base::err(s.error());
  return false;
}

base::Result<bool> toggle_main_window(const AppHandle& app) {
  if (is_main_hide_pending()) return show_and_answer(app);
  if (is_main_show_pending()) return cancel_show_by_user();
  std::optional<appshell::Window> window = main_window(app);
  if (!window) return show_and_answer(app);
  // Unlike the shortcut, this looks at visibility and not at the foreground, so a visible `main`
  // behind other windows is asked to minimise.
  if (!query(appshell::is_visible(*window)) || query(appshell::is_minimized(*window))) return show_and_answer(app);
  // The page plays its animation and answers with minimize_main_window.
  if (base::Status s = appshell::emit_event(app, records::event<EventId::main_window_minimize_requested>()); !s)
    return base::err(s.error());
  return false;
}

// Leaves the user's hide flag and the pending steps alone: a minimised window does not count as
// hidden by the user.
base::Status minimize_main_window(const AppHandle& app) {
  std::optional<appshell::Window> window = main_window(app);
  if (!window) return base::err(kMainWindowUnavailable);
  return appshell::minimize(*window);
}

base::Status focus_main_from_floating_ball(const AppHandle& app) {
  if (base::Status s = show_main_from_floating_ball(app); !s) return s;
  // The show may have only begun its handshake when it returns, so this event can reach the page
  // before the window is visible.
  return appshell::emit_event(app, records::event<EventId::floating_ball_clicked>());
}

base::Status show_main_window_unless_hidden(const AppHandle& app) {
  // The flag has to be tested before the show routine is called, because that routine clears it.
  if (main_hidden_by_user().load()) return base::ok();
  std::optional<appshell::Window> window = main_window(app);
  if (window && query(appshell::is_visible(*window))) return base::ok();
  return show_main_from_floating_ball(app);
}

base::Status hide_main_window(const AppHandle& app) { return hide_by_user(app); }

namespace {

void main_show_fallback_thread(const AppHandle& app, std::uint64_t generation) {
  // The wait happens on this thread, so the UI thread stays free to handle the page's answer. The
  // temporary ports pointer lives until the call ends and keeps the clock alive during the sleep.
  ports_of(app)->clock.sleep_for(kMainShowFallbackDelay);
  (void)appshell::run_on_ui_thread(app, [app, generation] {
    (void)finish_main_window_show_animation_preparation(app, generation);
    // Counts stale finishes too, and only after the finish has run, so a reader who sees the new
    // count knows the work is over.
    transitions().fallbacks_answered.fetch_add(1);
  });
}

}  // namespace

std::uint64_t main_show_fallbacks_answered() { return transitions().fallbacks_answered.load(); }

}  // namespace dock
