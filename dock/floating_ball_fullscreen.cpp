#include "dock/floating_ball_fullscreen.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/sync.h"
#include "dock/floating_ball.h"
#include "platform/appshell/app.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "platform/win/window_class.h"

namespace dock {

namespace {

// UI thread: hides the ball while `hidden_by_fullscreen`, else shows it on top.
base::Status sync_floating_ball_fullscreen_visibility(const appshell::AppHandle& app);

using appshell::AppHandle;

// The module's state. The lock is never held while a hook is set or removed or a sync is posted.
struct FullscreenMonitor {
  // The application the callback posts to: the first one stays (one whose shell has ended counts as gone).
  std::weak_ptr<appshell::Shell> app;
  win::HWINEVENTHOOK foreground_hook = nullptr;
  win::HWINEVENTHOOK location_hook = nullptr;
  bool sync_pending = false;  // at most one sync waits on the UI thread; events meanwhile fold into it
  std::uint64_t syncs_run = 0;
};

base::Guarded<FullscreenMonitor>& fullscreen_monitor() {
  static base::Guarded<FullscreenMonitor> monitor;
  return monitor;
}

void store_app(const AppHandle& app) {
  if (auto held = fullscreen_monitor().lock(); held && (*held)->app.expired()) (*held)->app = app.shell;
}

std::optional<AppHandle> stored_handle() {
  auto held = fullscreen_monitor().lock();
  if (!held) return std::nullopt;
  std::shared_ptr<appshell::Shell> shell = (*held)->app.lock();
  if (!shell) return std::nullopt;
  return AppHandle{std::move(shell)};
}

win::HWND ancestor(win::HWND w, win::UINT kind) {
  win::HWND a = win::GetAncestor(w, kind);
  return a ? a : w;
}

bool same_family(win::HWND w, win::HWND foreground) {
  return w == foreground || ancestor(w, win::GA_ROOT) == ancestor(foreground, win::GA_ROOT) ||
         ancestor(w, win::GA_ROOTOWNER) == ancestor(foreground, win::GA_ROOTOWNER);
}

bool is_shell_window_class(win::HWND w) {
  const std::u16string name = win::window_class_name(w);  // empty when unreadable: no shell window
  return name == u"Progman" || name == u"WorkerW" || name == u"Shell_TrayWnd" || name == u"Shell_SecondaryTrayWnd";
}

enum class Verdict { kFullscreen, kNot, kFailed };

Verdict test_candidate(win::HWND c, std::string* error) {
  if (!win::IsWindowVisible(c) || win::IsIconic(c)) return Verdict::kNot;
  win::DWORD cloaked = 0;
  if (win::SUCCEEDED(win::DwmGetWindowAttribute(c, win::DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked) {
    return Verdict::kNot;
  }
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(c, &pid);
  if (pid == win::GetCurrentProcessId()) return Verdict::kNot;

  win::HWND shell_window = win::GetShellWindow();
  const win::HWND root = ancestor(c, win::GA_ROOT);
  const win::HWND root_owner = ancestor(c, win::GA_ROOTOWNER);
  if (shell_window && (c == shell_window || root == shell_window || root_owner == shell_window)) return Verdict::kNot;
  if (is_shell_window_class(c) || is_shell_window_class(root) || is_shell_window_class(root_owner)) return Verdict::kNot;

  win::DWORD shell_pid = 0;
  if (shell_window) win::GetWindowThreadProcessId(shell_window, &shell_pid);
  if (shell_pid != 0 && pid == shell_pid) {
    // The shell's own flyouts and menus never count.
    const win::LONG ex = win::GetWindowLongW(c, win::GWL_EXSTYLE);
    if (ex & (win::WS_EX_TOOLWINDOW | win::WS_EX_NOACTIVATE)) return Verdict::kNot;
  }

  win::RECT rect{};
  if (!win::GetWindowRect(c, &rect)) {
    *error = win::text::last_windows_error_text();
    return Verdict::kFailed;
  }
  win::HMONITOR monitor = win::MonitorFromWindow(c, win::MONITOR_DEFAULTTONEAREST);
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return Verdict::kNot;
  const win::RECT& m = info.rcMonitor;
  if (rect.left > m.left + 2 || rect.top > m.top + 2 || rect.right < m.right - 2 || rect.bottom < m.bottom - 2) {
    return Verdict::kNot;
  }
  // A maximised window with a caption or a sizing frame is an ordinary maximised window.
  if (win::IsZoomed(c) && (win::GetWindowLongW(c, win::GWL_STYLE) & (win::WS_CAPTION | win::WS_THICKFRAME))) {
    return Verdict::kNot;
  }
  return Verdict::kFullscreen;
}

void print_line(std::string_view prefix, const std::string& error) {
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(), error.c_str());
}

void schedule_sync(const AppHandle& app) {
  {
    auto held = fullscreen_monitor().lock();
    if (!held || (*held)->sync_pending) return;
    (*held)->sync_pending = true;
  }
  base::Status posted = appshell::run_on_ui_thread(app, [app] {
    if (auto held = fullscreen_monitor().lock()) {
      (*held)->sync_pending = false;
      ++(*held)->syncs_run;
    }
    if (base::Status s = sync_floating_ball_fullscreen_visibility(app); !s) {
      print_line("failed to sync floating ball fullscreen visibility: ", s.error());
    }
  });
  if (!posted) {
    if (auto held = fullscreen_monitor().lock()) (*held)->sync_pending = false;
    print_line("failed to schedule floating ball fullscreen visibility sync: ", posted.error());
  }
}

void schedule_sync() {
  if (std::optional<AppHandle> app = stored_handle()) schedule_sync(*app);
}

}  // namespace

base::Result<bool> foreground_is_fullscreen(std::optional<win::HWND> window) {
  win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return false;
  std::array<win::HWND, 4> candidates{foreground, ancestor(foreground, win::GA_ROOT), nullptr, nullptr};
  if (window && *window && same_family(*window, foreground)) {
    candidates[2] = *window;
    candidates[3] = ancestor(*window, win::GA_ROOT);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    win::HWND c = candidates[i];
    if (!c) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || candidates[j] == c;
    if (seen) continue;
    std::string error;
    const Verdict v = test_candidate(c, &error);
    if (v == Verdict::kFailed) return base::err(error);
    if (v == Verdict::kFullscreen) return true;
  }
  return false;
}

namespace {

void on_floating_ball_foreground_change(std::optional<win::HWND> window) {
  FloatingBallFlags& flags = floating_ball_flags();
  const bool now = foreground_is_fullscreen(window).value_or(false);
  const bool old = flags.foreground_fullscreen.exchange(now);
  const bool auto_hide = flags.fullscreen_auto_hide.load();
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

void floating_ball_foreground_event_proc(win::HWINEVENTHOOK, win::DWORD event, win::HWND window, win::LONG object,
                                         win::LONG child, win::DWORD, win::DWORD) {
  if (event == win::EVENT_SYSTEM_FOREGROUND) {
    on_floating_ball_foreground_change(window ? std::optional<win::HWND>(window) : std::nullopt);
    return;
  }
  if (event != win::EVENT_OBJECT_LOCATIONCHANGE) return;
  // Everything but window-level moves of the foreground family is rejected before any work.
  if (!window || object != win::OBJID_WINDOW || child != win::CHILDID_SELF) return;
  win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) {
    on_floating_ball_foreground_change(std::nullopt);
    return;
  }
  if (same_family(window, foreground)) on_floating_ball_foreground_change(window);
}

base::Status start_floating_ball_fullscreen_monitor(const AppHandle& app) {
  store_app(app);
  FloatingBallFlags& flags = floating_ball_flags();
  flags.floating_ball_enabled.store(get_floating_ball_visible(app));
  const bool fullscreen = foreground_is_fullscreen(std::nullopt).value_or(false);
  flags.foreground_fullscreen.store(fullscreen);
  flags.hidden_by_fullscreen.store(flags.fullscreen_auto_hide.load() && fullscreen);
  if (auto held = fullscreen_monitor().lock(); held && (*held)->foreground_hook && (*held)->location_hook) {
    return base::ok();
  }

  win::HWINEVENTHOOK foreground =
      win::SetWinEventHook(win::EVENT_SYSTEM_FOREGROUND, win::EVENT_SYSTEM_FOREGROUND, nullptr,
                           floating_ball_foreground_event_proc, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!foreground) return base::err(kForegroundHookFailed);
  win::HWINEVENTHOOK location =
      win::SetWinEventHook(win::EVENT_OBJECT_LOCATIONCHANGE, win::EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                           floating_ball_foreground_event_proc, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!location) {
    win::UnhookWinEvent(foreground);
    return base::err(kLocationHookFailed);
  }
  if (auto held = fullscreen_monitor().lock()) {
    (*held)->foreground_hook = foreground;
    (*held)->location_hook = location;
  }
  return base::ok();
}

void remove_floating_ball_fullscreen_hooks() {
  std::array<win::HWINEVENTHOOK, 2> hooks{};
  if (auto held = fullscreen_monitor().lock()) {
    hooks = {std::exchange((*held)->foreground_hook, nullptr), std::exchange((*held)->location_hook, nullptr)};
  }
  for (win::HWINEVENTHOOK hook : hooks)
    if (hook) win::UnhookWinEvent(hook);
}

void set_floating_ball_fullscreen_auto_hide(const AppHandle& app, bool enabled) {
  FloatingBallFlags& flags = floating_ball_flags();
  flags.fullscreen_auto_hide.store(enabled);
  flags.hidden_by_fullscreen.store(enabled && flags.foreground_fullscreen.load());
  if (appshell::get_window(app, kFloatingBallLabel)) schedule_sync(app);
}

namespace {

base::Status sync_floating_ball_fullscreen_visibility(const AppHandle& app) {
  const FloatingBallFlags& flags = floating_ball_flags();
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
  if (base::Status s = appshell::set_always_on_top(*window, true); !s) return s;
  return appshell::show_inactive(*window);
}

}  // namespace

bool is_foreground_app_fullscreen() { return floating_ball_flags().foreground_fullscreen.load(); }

std::uint64_t floating_ball_fullscreen_syncs() {
  auto held = fullscreen_monitor().lock();
  return held ? (*held)->syncs_run : 0;
}

}  // namespace dock
