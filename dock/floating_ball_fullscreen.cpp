/*
 * Judges whether the foreground window covers the ball's monitor and turns the answer into hiding
 * or showing the ball. Foreground events and the setting first write shared flags, then queue one
 * sync on the UI thread. The sync reads the flags when it runs, not when it was queued, so events
 * folded into it still take effect. The application handle has to be stored before the watch
 * begins, because the foreground callback receives only a window and finds the application through
 * the stored state.
 */
#include "dock/floating_ball_fullscreen.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/sync.h"
#include "dock/dock_state.h"
#include "dock/floating_ball.h"
#include "platform/appshell/app.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "shell/foreground_window.h"
#include "shell/window_calls.h"

namespace dock {

namespace {

// UI thread: hides the ball while `hidden_by_fullscreen`, else shows it on top.
base::Status sync_floating_ball_fullscreen_visibility(const appshell::AppHandle& app);

using appshell::AppHandle;

// The module's state. The lock is never held while a hook is set or removed or a sync is posted.
struct FullscreenMonitor {
  // The application the callback posts to: the first one stays (one whose shell has ended counts as gone).
  std::weak_ptr<appshell::Shell> app;
  bool sync_pending = false;  // at most one sync waits on the UI thread; events meanwhile fold into it
  std::uint64_t syncs_run = 0;
};

base::Guarded<FullscreenMonitor>& fullscreen_monitor() {
  static base::Guarded<FullscreenMonitor> monitor;
  return monitor;
}

// A weak pointer that was never assigned also counts as expired, so the first call stores the
// shell and later calls change nothing while that shell lives.
void store_app(const AppHandle& app) {
  if (auto held = fullscreen_monitor().lock(); held && (*held)->app.expired()) (*held)->app = app.shell;
}

std::optional<AppHandle> stored_handle() {
  auto held = fullscreen_monitor().lock();
  if (!held) return std::nullopt;
  // Holding a shared pointer in the returned handle keeps the shell alive for as long as the
  // caller uses it.
  std::shared_ptr<appshell::Shell> shell = (*held)->app.lock();
  if (!shell) return std::nullopt;
  return AppHandle{std::move(shell)};
}

win::HWND ancestor(win::HWND w, win::UINT kind) {
  win::HWND a = win::GetAncestor(w, kind);
  return a ? a : w;
}

// The ball's window, whose monitor alone counts; none while the ball has no window.
win::HWND ball_window() {
  std::optional<AppHandle> app = stored_handle();
  if (!app) return nullptr;
  std::optional<appshell::Window> window = appshell::get_window(*app, kFloatingBallLabel);
  if (!window) return nullptr;
  // A failed handle lookup is answered like a missing window, with null, so the full-screen test
  // then accepts any monitor.
  base::Result<win::HWND> hwnd = shell::window_hwnd(*window);
  return hwnd ? *hwnd : nullptr;
}

enum class Verdict { kFullscreen, kNot, kFailed };

// Rules out windows that can never count before it measures the rest against the monitor of
// `reference`. `error` is written only together with kFailed.
Verdict test_candidate(win::HWND c, win::HWND reference, std::string* error) {
  if (!win::IsWindowVisible(c) || win::IsIconic(c)) return Verdict::kNot;
  win::DWORD cloaked = 0;
  // A cloaked window is not drawn although IsWindowVisible still reports it visible. If the query
  // itself fails, the window is treated as not cloaked and the tests go on.
  if (win::SUCCEEDED(win::DwmGetWindowAttribute(c, win::DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked) {
    return Verdict::kNot;
  }
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(c, &pid);
  // Windows of this process never count, so the program's own windows in front do not hide the
  // ball.
  if (pid == win::GetCurrentProcessId()) return Verdict::kNot;

  win::HWND shell_window = win::GetShellWindow();
  const win::HWND root = ancestor(c, win::GA_ROOT);
  const win::HWND root_owner = ancestor(c, win::GA_ROOTOWNER);
  // The desktop fills the monitor too; without this test a click on it would pass for a
  // full-screen program. The null check matters because there may be no shell window.
  if (shell_window && (c == shell_window || root == shell_window || root_owner == shell_window)) return Verdict::kNot;

  win::DWORD shell_pid = 0;
  if (shell_window) win::GetWindowThreadProcessId(shell_window, &shell_pid);
  if (shell_pid != 0 && pid == shell_pid) {
    // The shell's own flyouts and menus never count.
    const win::LONG ex = win::GetWindowLongW(c, win::GWL_EXSTYLE);
    if (ex & (win::WS_EX_TOOLWINDOW | win::WS_EX_NOACTIVATE)) return Verdict::kNot;
  }

  base::Result<std::optional<shell::WindowCover>> cover = shell::read_window_cover(c, reference);
  if (!cover) {
    *error = std::move(cover).error();
    return Verdict::kFailed;
  }
  // An empty cover means "not full screen", unlike a failed read, which is reported above as an
  // error.
  return *cover && shell::is_full_screen(shell::cover_of(**cover)) ? Verdict::kFullscreen : Verdict::kNot;
}

void print_line(std::string_view prefix, const std::string& error) {
  // A string_view need not end in a null character, so its length is passed as the precision,
  // which printf takes as an int.
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(), error.c_str());
}

void schedule_sync(const AppHandle& app) {
  {
    // The inner scope releases the lock before posting. If five events arrive before the closure
    // runs, the first sets the flag and posts, the other four return here, and `syncs_run` grows
    // by one.
    auto held = fullscreen_monitor().lock();
    if (!held || (*held)->sync_pending) return;
    (*held)->sync_pending = true;
  }
  base::Status posted = appshell::run_on_ui_thread(app, [app] {
    // The flag is cleared before the sync reads anything. Cleared afterwards, an event arriving
    // during the sync would find it still set, post nothing, and its change could be missed.
    if (auto held = fullscreen_monitor().lock()) {
      (*held)->sync_pending = false;
      ++(*held)->syncs_run;
    }
    if (base::Status s = sync_floating_ball_fullscreen_visibility(app); !s) {
      print_line("failed to sync floating ball fullscreen visibility: ", s.error());
    }
  });
  if (!posted) {
    // The closure will not run after a failed post, so the flag is taken back here; left set, it
    // would make all later calls return early.
    if (auto held = fullscreen_monitor().lock()) (*held)->sync_pending = false;
    print_line("failed to schedule floating ball fullscreen visibility sync: ", posted.error());
  }
}

void schedule_sync() {
  if (std::optional<AppHandle> app = stored_handle()) schedule_sync(*app);
}

}  // namespace

base::Result<bool> foreground_is_fullscreen(std::optional<win::HWND> window) {
  return foreground_is_fullscreen_on(window, ball_window());
}

base::Result<bool> foreground_is_fullscreen_on(std::optional<win::HWND> window, win::HWND reference) {
  win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return false;
  // The foreground window and its root come first. The last two places stay null unless the
  // event's window belongs to the same family, so a background window that merely moved is not
  // tested.
  std::array<win::HWND, 4> candidates{foreground, ancestor(foreground, win::GA_ROOT), nullptr, nullptr};
  if (window && *window && shell::same_foreground_family(*window, foreground)) {
    candidates[2] = *window;
    candidates[3] = ancestor(*window, win::GA_ROOT);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    win::HWND c = candidates[i];
    if (!c) continue;
    bool seen = false;
    // Compares with the earlier places only. A foreground window A that is its own root gives {A,
    // A, null, null}: A is tested once and the second place is skipped.
    for (std::size_t j = 0; j < i; ++j) seen = seen || candidates[j] == c;
    if (seen) continue;
    std::string error;
    const Verdict v = test_candidate(c, reference, &error);
    // The first failure ends the search, even if a later candidate might have covered the monitor.
    if (v == Verdict::kFailed) return base::err(error);
    if (v == Verdict::kFullscreen) return true;
  }
  return false;
}

namespace {

void on_floating_ball_foreground_change(std::optional<win::HWND> window) {
  FloatingBallFlags& flags = floating_ball_flags();
  // An error counts as "not full screen", so a failed test lets the ball be shown rather than
  // keeping it hidden.
  const bool now = foreground_is_fullscreen(window).value_or(false);
  const bool old = flags.foreground_fullscreen.exchange(now);
  const bool auto_hide = flags.fullscreen_auto_hide.load();
  // Any change is stored and synced, including the return to false that brings the ball back.
  // Ordinary focus changes, where both answers are false, post nothing.
  if (now != old) {
    flags.hidden_by_fullscreen.store(auto_hide && now);
    schedule_sync();
  } else if (now && auto_hide) {
    // Re-applies the hiding while the full-screen program stays in front.
    flags.hidden_by_fullscreen.store(true);
    schedule_sync();
  }
}

}  // namespace

base::Status start_floating_ball_fullscreen_monitor(const AppHandle& app) {
  store_app(app);
  FloatingBallFlags& flags = floating_ball_flags();
  flags.floating_ball_enabled.store(get_floating_ball_visible(app));
  // This test already reads the stored application to find the ball's window, so store_app must
  // come first. The flags are filled before the watch starts, giving the first event an old answer
  // to compare with. No sync is posted here.
  const bool fullscreen = foreground_is_fullscreen(std::nullopt).value_or(false);
  flags.foreground_fullscreen.store(fullscreen);
  flags.hidden_by_fullscreen.store(flags.fullscreen_auto_hide.load() && fullscreen);
  return shell::watch_foreground("floating ball", on_floating_ball_foreground_change);
}

void remove_floating_ball_fullscreen_hooks() {
  shell::stop_watching_foreground();
}

void set_floating_ball_fullscreen_auto_hide(const AppHandle& app, bool enabled) {
  FloatingBallFlags& flags = floating_ball_flags();
  flags.fullscreen_auto_hide.store(enabled);
  // Reuses the last stored answer instead of testing the windows again, so switching the setting
  // takes effect without waiting for a foreground event.
  flags.hidden_by_fullscreen.store(enabled && flags.foreground_fullscreen.load());
  if (appshell::get_window(app, kFloatingBallLabel)) schedule_sync(app);
}

namespace {

base::Status sync_floating_ball_fullscreen_visibility(const AppHandle& app) {
  const FloatingBallFlags& flags = floating_ball_flags();
  // A disabled ball is left as it is, neither hidden nor shown.
  if (!flags.floating_ball_enabled.load()) return base::ok();
  std::optional<appshell::Window> window = appshell::get_window(app, kFloatingBallLabel);
  if (!window) return base::ok();
  if (flags.hidden_by_fullscreen.load()) {
    // A hidden ball has not moved: its place is saved only while it is on screen.
    if (base::Result<bool> visible = appshell::is_visible(*window); visible && *visible) {
      (void)save_floating_ball_position(app, *window);
    }
    return appshell::hide(*window);
  }
  // The ball is raised before it is shown; if raising fails, this run returns the error without
  // showing it.
  if (base::Status s = appshell::set_always_on_top(*window, true); !s) return s;
  return appshell::show_inactive(*window);
}

}  // namespace

bool is_foreground_app_fullscreen(const AppHandle& app) {
  if (std::optional<appshell::Window> dock = appshell::get_window(app, kDockLabel)) {
    // A failed test answers false here; the stored answer is used only when the dock has no window
    // or no handle.
    if (base::Result<win::HWND> hwnd = shell::window_hwnd(*dock)) return foreground_is_fullscreen_on(std::nullopt, *hwnd).value_or(false);
  }
  return floating_ball_flags().foreground_fullscreen.load();
}

std::uint64_t floating_ball_fullscreen_syncs() {
  auto held = fullscreen_monitor().lock();
  // A lock that cannot be taken reads as zero syncs.
  return held ? (*held)->syncs_run : 0;
}

}  // namespace dock
