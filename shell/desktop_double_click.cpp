/*
 * Toggles the desktop icons on a double-click on an empty part of the desktop, and hides them
 * again after Explorer has rebuilt its view if the settings ask for it. One thread owns the system
 * hooks and does no more than queue events; a second takes them in order, tests where a click
 * landed, pairs clicks and changes icons and settings. The bounded queue between them keeps slow
 * work out of the mouse hook. The sender is stored before the threads start, and its presence also
 * bars a second start. Stopping sets a flag first and then ends the hook thread's message loop.
 */
#include "shell/desktop_double_click.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/records/events.h"
#include "app/settings/program_settings.h"
#include "app/settings/settings_file.h"
#include "base/sync.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"
#include "shell/desktop_hit_test.h"
#include "shell/desktop_icon.h"
#include "shell/desktop_icon_log.h"
#include "shell/system_state_guard.h"
#include "platform/win/win_text.h"

namespace shell {
namespace {

constexpr const char* kHookContext = "desktop_double_click.hook";
constexpr const char* kHitTestContext = "desktop_double_click.hit_test";
constexpr const char* kToggleContext = "desktop_double_click.toggle";
constexpr const char* kRestoreContext = "desktop_double_click.explorer_restore";

// The module's process-wide state: the queue behind its lock, and the flags the hook thread and the
// hit tests read without one. Tests replace the queue through `set_double_click_queue`.
struct DoubleClickState {
  base::Guarded<std::optional<base::Sender<DesktopClickEvent>>> queue;
  std::atomic<bool> hook_stop{false};
  // 0 until the hook thread has started; stop_desktop_double_click posts its quit message to this
  // id.
  std::atomic<win::DWORD> hook_thread{0};
  // The first hit-test failure of the process is logged; later ones are not.
  std::atomic<bool> hit_test_error_logged{false};
};

// Never destroyed: the detached hook and worker threads may still reach it at exit.
DoubleClickState& double_click_state() {
  static auto* s = new DoubleClickState;
  return *s;
}

// Never waits: a full queue or a gone worker drops the event.
void queue_event(DesktopClickEvent event) {
  auto held = double_click_state().queue.lock();
  if (held && **held) (void)(**held)->send(std::move(event));
}

// Used by the worker thread alone, so its state needs no lock. std::visit picks the `on` overload
// for the event; env is a reference and must outlive the worker.
struct Worker {
  const DoubleClickEnv& env;
  DoubleClickRule rule;
  DesktopHitTesterPtr hit_tester;
  // The last qualifying click that has not yet become part of a pair.
  std::optional<PendingClick> pending;

  void log(std::string_view level, std::string_view context, std::string_view message) const {
    if (env.log) env.log(level, context, message);
  }
  void emit(const records::EventMessage& event) const {
    if (env.emit_to_all) env.emit_to_all(event.name, event.payload);
  }
  base::Result<std::filesystem::path> settings_dir() const {
    if (!env.settings_dir) return base::err(settings::SettingsError::app_data_dir().text());
    return env.settings_dir();
  }

  // The list view is not the only valid hit: WindowFromPoint passes over hidden windows, so with
  // the icons hidden a click lands on one of the windows behind, recognised by class.
  bool on_desktop_window(win::HWND list_view, win::POINT p) const {
    win::HWND hit = win::WindowFromPoint(p);
    if (!hit) return false;
    if (hit == list_view) return true;
    const std::u16string cls = win::window_class_name(hit);
    return cls == u"WorkerW" || cls == u"Progman" || cls == u"SysListView32" || cls == u"SHELLDLL_DefView";
  }

  bool qualifies(win::POINT p) {
    auto list_view = find_desktop_list_view();
    if (!list_view || !on_desktop_window(*list_view, p)) return false;
    // Hidden icons: any click on the desktop windows counts, with or without UI Automation.
    if (!win::IsWindowVisible(*list_view)) return true;
    // Without UI Automation visible icons cannot be told from empty space, so no click counts;
    // hidden icons can still be brought back by the check above.
    if (!hit_tester) return false;
    base::Result<DesktopHit> hit = desktop_hit_test(*hit_tester, p);
    if (!hit) {
      if (!double_click_state().hit_test_error_logged.exchange(true)) {
        log("ERROR", kHitTestContext, "Windows UI Automation 命中检测失败: " + hit.error());
      }
      return false;
    }
    return *hit == DesktopHit::EmptyArea;
  }

  void toggle_icons() {
    const DesktopIconState state = read_desktop_icon_state();
    if (!state.supported) {
      log("ERROR", kToggleContext, state.message);
      return;
    }
    // The new visibility is the opposite of what was just read from the system, not of the saved
    // setting, so a change made elsewhere is respected.
    auto changed = set_desktop_icons_visible_guarded(!state.visible);
    if (!changed) {
      log("ERROR", kToggleContext, format_desktop_icon_error(changed.error()));
      return;
    }
    emit(records::event<records::EventId::desktop_icon_state_changed>(*changed));
    // Load, change the one key and save under the settings lock, so a concurrent save is kept.
    base::Result<std::filesystem::path> dir = settings_dir();
    // The icons have already changed and listeners know it; a missing directory or failed save
    // does not undo that, it only leaves the setting as it was.
    if (!dir) return;
    const bool hide = !changed->visible;
    auto saved = settings::update_app_settings(*dir, [hide](settings::AppSettings& s) { s.autoHideDesktopIcons = hide; });
    if (saved) emit(records::event<records::EventId::settings_updated>(*saved));
  }

  void on(const LeftButtonDown& click) {
    // A click elsewhere breaks the pair, so two desktop clicks with another window's click between
    // them do not toggle.
    if (!qualifies(click.point)) {
      pending.reset();
      return;
    }
    if (pending && completes_double_click(*pending, click.time, click.point, rule)) {
      // A third click starts a new pair.
      pending.reset();
      toggle_icons();
      return;
    }
    // A click too late or too far away becomes the first of a new pair: with a 500 ms limit and
    // clicks at 0, 600 and 900 ms, the second replaces the first and the third completes it.
    pending = PendingClick{click.time, click.point};
  }

  void on(const DesktopViewCreated&) {
    // The first click belonged to the view before the rebuild and must not pair with one on the
    // new view.
    pending.reset();
    // Gives the new view time to settle. The worker handles nothing else meanwhile; clicks wait in
    // the queue. Settings are read after the pause, so a change made during it still counts.
    env.clock.sleep_for(kDesktopViewSettle);
    base::Result<std::filesystem::path> dir = settings_dir();
    std::optional<settings::AppSettings> loaded;
    if (dir) {
      if (auto s = settings::load_app_settings(*dir)) loaded = std::move(*s);
    }
    if (!loaded) {
      log("ERROR", kRestoreContext, "Explorer 重建后读取设置失败");
      return;
    }
    if (!loaded->autoHideDesktopIcons) return;
    auto hidden = set_desktop_icons_visible_guarded(false);
    if (!hidden) {
      log("ERROR", kRestoreContext, format_desktop_icon_error(hidden.error()));
      return;
    }
    log("INFO", kRestoreContext, "Explorer 桌面视图重建后已恢复隐藏状态");
    emit(records::event<records::EventId::desktop_icon_state_changed>(*hidden));
  }
};

}  // namespace

// Windows holds up mouse input until a low-level hook returns, so this copies the point and time
// and leaves the rest to the worker. The structure behind lparam is valid during the call only.
// Every event is passed on, so the click still reaches its window; a negative code must be passed
// on unprocessed.
win::LRESULT desktop_double_click_mouse_proc(int code, win::WPARAM wparam, win::LPARAM lparam) {
  if (code >= 0 && wparam == win::WM_LBUTTONDOWN) {
    const auto* m = reinterpret_cast<const win::MSLLHOOKSTRUCT*>(lparam);
    queue_event(LeftButtonDown{m->pt, m->time});
  }
  return win::CallNextHookEx(nullptr, code, wparam, lparam);
}

namespace {

void desktop_view_created_callback(win::HWINEVENTHOOK, win::DWORD event, win::HWND window, win::LONG object, win::LONG,
                                   win::DWORD, win::DWORD) {
  // Creation is also reported for objects inside windows; OBJID_WINDOW keeps just the windows
  // themselves.
  if (event != win::EVENT_OBJECT_CREATE || object != win::OBJID_WINDOW || !window) return;
  // Any list view counts: a rebuilt desktop view may not be under Progman or WorkerW yet when it is made.
  if (win::window_class_name(window) == u"SysListView32") queue_event(DesktopViewCreated{});
}

}  // namespace

// The system metric is the full width or height of a rectangle centred on the first click, so half
// of it is allowed on each side: 4 and 5 give 2. Anything below 3 gives 1, so the tolerance never
// falls to 0.
int halved_double_click_tolerance(int metric) { return (metric < 3 ? 2 : metric) / 2; }

namespace {

// Reads GetDoubleClickTime and SM_CXDOUBLECLK / SM_CYDOUBLECLK.
DoubleClickRule read_double_click_rule() {
  DoubleClickRule rule;
  rule.time_ms = win::GetDoubleClickTime();
  rule.tolerance_x = halved_double_click_tolerance(win::GetSystemMetrics(win::SM_CXDOUBLECLK));
  rule.tolerance_y = halved_double_click_tolerance(win::GetSystemMetrics(win::SM_CYDOUBLECLK));
  return rule;
}

}  // namespace

// Both limits are inclusive. The unsigned subtraction survives the tick count's wrap: a first
// click at 0xFFFFFFF0 and a second at 0x10 are 32 ms apart. Coordinates are widened so that their
// difference cannot overflow.
bool completes_double_click(const PendingClick& first, win::DWORD time, win::POINT point, const DoubleClickRule& rule) {
  const win::DWORD elapsed = time - first.time;  // wraps as the system's tick count does
  if (elapsed > rule.time_ms) return false;
  return std::abs(static_cast<long long>(point.x) - first.point.x) <= rule.tolerance_x &&
         std::abs(static_cast<long long>(point.y) - first.point.y) <= rule.tolerance_y;
}

namespace {

DoubleClickEnv double_click_env(const appshell::AppHandle& app) {
  DoubleClickEnv env;
  // The callbacks capture the app handle by value because the detached threads use them after this
  // function and its caller have returned.
  env.emit_to_all = [app](std::string_view event, const std::string& payload) {
    (void)appshell::emit_json_text(app, event, payload);
  };
  env.settings_dir = [app] { return settings::program_settings_dir(app); };
  env.log = [](std::string_view level, std::string_view context, std::string_view message) {
    log_desktop_icon_event(level, context, message);
  };
  return env;
}

}  // namespace

// With an empty optional queue_event drops what follows, and start_desktop_double_click may run
// again.
void set_double_click_queue(std::optional<base::Sender<DesktopClickEvent>> sender) {
  if (auto held = double_click_state().queue.lock()) **held = std::move(sender);
}

namespace {

// One run of the hook thread's hooks and message loop; returns why it ended.
std::string desktop_double_click_hook_loop(const DoubleClickEnv& env) {
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  if (!module) return "获取模块句柄失败: " + win::text::last_windows_error_text();
  // Thread id 0 covers all threads of the desktop. Windows calls a low-level hook on the thread
  // that installed it, so this thread has to keep pumping messages.
  win::HHOOK mouse = win::SetWindowsHookExW(win::WH_MOUSE_LL, desktop_double_click_mouse_proc, module, 0);
  if (!mouse) return "安装鼠标钩子失败: " + win::text::last_windows_error_text();
  win::HWINEVENTHOOK created = win::SetWinEventHook(win::EVENT_OBJECT_CREATE, win::EVENT_OBJECT_CREATE, nullptr,
                                                    desktop_view_created_callback, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  // Not fatal: double-clicks work without this hook, only the hiding after a rebuild is lost.
  if (!created && env.log) env.log("ERROR", "desktop_double_click.explorer_hook", "安装 Explorer 桌面视图重建监听失败");
  win::MSG msg{};
  win::BOOL got = 0;
  // The body is empty because the hook callbacks run inside GetMessageW and this thread has no
  // window to dispatch to. 0 means WM_QUIT, -1 an error.
  while ((got = win::GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) {
  }
  // Both hooks are removed on the thread that set them and before the caller tries again, so a
  // restart does not stack a second pair.
  win::UnhookWindowsHookEx(mouse);
  if (created) win::UnhookWinEvent(created);
  return got == -1 ? "鼠标钩子消息循环异常退出" : "鼠标钩子消息循环已退出，准备重新安装";
}

}  // namespace

// Reinstalls the hooks whenever the loop ends, until `stop` is set; a null `stop` means it runs on
// for good.
void desktop_double_click_hook_thread(const DoubleClickEnv& env, const std::atomic<bool>* stop) {
  while (!(stop && stop->load())) {
    std::string ended = desktop_double_click_hook_loop(env);
    if (stop && stop->load()) break;  // the exit ended it (its session may already be gone: -1)
    if (env.log) env.log("ERROR", kHookContext, ended);
    // The pause keeps a hook that cannot be installed from turning this into a busy loop.
    env.clock.sleep_for(kDoubleClickHookRestart);
  }
}

void desktop_double_click_worker(const DoubleClickEnv& env, base::Receiver<DesktopClickEvent> events) {
  // The double-click time and tolerances are read once here and hold for the worker's life.
  Worker worker{env, read_double_click_rule(), nullptr, std::nullopt};
  // The apartment lives as long as the worker; UI Automation is made and released inside it.
  win::ComInit apartment(win::COINIT_MULTITHREADED);
  worker.hit_tester = create_desktop_hit_tester();
  if (!worker.hit_tester) {
    worker.log("ERROR", kHitTestContext, "Windows UI Automation 初始化失败，桌面空白区域双击将暂不可用");
  }
  for (;;) {
    base::Result<DesktopClickEvent> event = events.recv();
    // A failed receive ends the worker.
    if (!event) break;
    std::visit([&worker](const auto& e) { worker.on(e); }, *event);
  }
  // Needed before the return: `worker` was declared before `apartment`, so its destructor would
  // release the tester after COM had been shut down on this thread.
  worker.hit_tester.reset();
}

void stop_desktop_double_click() {
  // The flag goes first: a loop ended by WM_QUIT would otherwise find no stop request and install
  // the hooks again. If the thread id is still 0, the thread sees the flag before its first loop.
  double_click_state().hook_stop.store(true);
  if (const win::DWORD tid = double_click_state().hook_thread.load()) win::PostThreadMessageW(tid, win::WM_QUIT, 0, 0);
}

bool start_desktop_double_click(DoubleClickEnv env) {
  auto [tx, rx] = base::bounded_channel<DesktopClickEvent>(kDoubleClickQueueSize, env.clock);
  {
    auto held = double_click_state().queue.lock();
    // A sender already in place means a running start; its queue and threads are left alone.
    if (!held || **held) return false;
    **held = std::move(tx);
  }
  // Both detached threads share ownership of the environment, so it lives until the last of them
  // lets go.
  auto shared = std::make_shared<const DoubleClickEnv>(std::move(env));
  base::Result<base::Thread> worker = base::spawn_thread(
      [shared, rx = std::move(rx)]() mutable { desktop_double_click_worker(*shared, std::move(rx)); }, 0, "dblclick-work");
  if (worker) worker->detach();
  base::Result<base::Thread> hook =
      base::spawn_thread([shared] {
        // Published before the loop starts, so that a stop can reach the message loop.
        double_click_state().hook_thread.store(win::GetCurrentThreadId());
        desktop_double_click_hook_thread(*shared, &double_click_state().hook_stop);
      }, 0, "dblclick-hook");
  if (hook) hook->detach();
  return true;
}

base::Status start_desktop_double_click(const appshell::AppHandle& app) {
  (void)start_desktop_double_click(double_click_env(app));
  return base::ok();
}

}  // namespace shell
