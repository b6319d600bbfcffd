/*
 * Turns bursts of tray window events into one delayed notification, and opens or closes the
 * overflow flyout on request. A hook thread filters WinEvents and puts false on a channel; an
 * emitter thread waits for quiet and then emits. The command presses the chevron through UI
 * Automation on the caller's thread and shares two atomic flags with those threads, so icon
 * changes are not announced while it runs or the flyout is in front. Starting publishes the sender
 * and runs the emitter before the hooks; stopping sends true, ends the hook thread's message loop
 * and joins both.
 */
#include "shell/tray_watcher.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>

#include "app/records/events.h"
#include "base/channel.h"
#include "base/sync.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/ole32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "shell/tray_icons.h"
#include "shell/tray_overflow.h"

namespace shell {

namespace {

// The chevron (by its name, else the first system button) under the taskbar, else under the desktop.
base::Status press_tray_overflow_chevron();
bool is_tray_window_class(win::HWND window);

void send(const TrayWatcherEnv& env, const records::EventMessage& event) { env.emit(event.name, event.payload); }

using namespace std::chrono_literals;
using win::ComPtr;

constexpr auto kQuiet = 250ms;
constexpr auto kPollStep = 25ms;
constexpr auto kPollLimit = 350ms;
// CREATE, DESTROY, SHOW, HIDE, REORDER and STATECHANGE through VALUECHANGE, as bits of the event's
// distance from EVENT_OBJECT_CREATE.
constexpr win::DWORD object_event_bits(win::DWORD first, win::DWORD last) {
  win::DWORD bits = 0;
  for (win::DWORD e = first; e <= last; ++e) bits |= win::DWORD{1} << (e - win::EVENT_OBJECT_CREATE);
  return bits;
}
// CREATE to REORDER lie at distances 0 to 4 and STATECHANGE to VALUECHANGE at 10 to 14, giving
// 0x1F | 0x7C00 = 0x7C1F; the focus and selection events at 5 to 9 stay out.
constexpr win::DWORD kSignalledObjectEvents =
    object_event_bits(win::EVENT_OBJECT_CREATE, win::EVENT_OBJECT_REORDER) |
    object_event_bits(win::EVENT_OBJECT_STATECHANGE, win::EVENT_OBJECT_VALUECHANGE);

struct Listener {
  win::DWORD hook_thread_id = 0;
  base::Thread hook, emitter;
};

// The watcher's process-wide state. Never destroyed: the hook and emitter threads may still run at exit.
struct TrayWatcherState {
  base::Guarded<std::optional<Listener>> listener;  // held through a whole start or stop
  // false reports a change, true asks the emitter to stop.
  base::Guarded<std::optional<base::Sender<bool>>> sender;
  // The overflow flyout's interaction; the hook callback and the emitter read these without a lock.
  std::atomic<bool> overflow_interaction{false};
  // True while show_system_tray_overflow runs, so the emitter does not take a flyout that is still
  // opening for one that was closed.
  std::atomic<bool> overflow_command{false};
};

TrayWatcherState& watcher_state() {
  static auto* s = new TrayWatcherState;
  return *s;
}

void send_to_emitter(bool stop) {
  // The sender is copied under the lock and used after its release, so the send itself does not
  // hold the lock. Without a published sender the signal is dropped.
  std::optional<base::Sender<bool>> clone;
  {
    auto held = watcher_state().sender.lock();
    if (!held || !**held) return;
    clone = **held;
  }
  (void)clone->send(stop);
}

void signal_tray_change() { send_to_emitter(false); }

bool is_child_of_class(const char16_t* cls, win::HWND window) {
  win::HWND parent = win::FindWindowW(cls, nullptr);
  return parent && win::IsChild(parent, window);
}

bool is_tray_related(win::HWND window) {
  if (!window) return false;
  if (is_tray_window_class(window) || is_tray_window_class(win::GetAncestor(window, win::GA_ROOT))) return true;
  if (is_child_of_class(u"Shell_TrayWnd", window)) return true;
  base::Result<win::HWND> flyout = find_tray_overflow_window();
  return flyout && win::IsChild(*flyout, window);
}

void tray_win_event_hook_loop(base::OneshotSender<base::Result<win::DWORD>> report) {
  win::MSG msg{};
  // Peeking creates this thread's message queue before its id is reported; otherwise a WM_QUIT
  // posted right after the report could fail and the join would wait forever.
  win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
  win::HWINEVENTHOOK objects = win::SetWinEventHook(win::EVENT_OBJECT_CREATE, win::EVENT_OBJECT_VALUECHANGE, nullptr,
                                                    tray_win_event_callback, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!objects) {
    (void)report.send(base::err("Windows 托盘事件监听启动失败"));
    return;
  }
  win::HWINEVENTHOOK foreground = win::SetWinEventHook(win::EVENT_SYSTEM_FOREGROUND, win::EVENT_SYSTEM_FOREGROUND, nullptr,
                                                       tray_win_event_callback, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!foreground) {
    win::UnhookWinEvent(objects);
    (void)report.send(base::err("Windows 前台窗口事件监听启动失败"));
    return;
  }
  (void)report.send(win::GetCurrentThreadId());
  // Out-of-context callbacks are delivered while GetMessageW waits, so an empty body is enough.
  // WM_QUIT gives 0 and an error -1; both leave the loop, and the hooks are then removed on the
  // thread that set them, as Windows requires.
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) {
  }
  win::UnhookWinEvent(foreground);
  win::UnhookWinEvent(objects);
}

void tray_icons_watch_loop(base::Receiver<bool> changes, const TrayWatcherEnv& env) {
  for (;;) {
    base::Result<bool> first = changes.recv();
    if (!first || *first) return;
    for (;;) {
      // Each further change restarts the 250 ms: changes at 0, 100 and 200 ms lead to one pass at
      // about 450 ms. A stop request or a closed channel returns without a last event.
      base::Result<bool> next = changes.recv_timeout(kQuiet);
      if (!next) {
        if (next.error() == base::kChannelTimedOut) break;
        return;
      }
      if (*next) return;
    }
    clear_tray_cache_when_shown();
    if (watcher_state().overflow_interaction.load()) {
      // While a command runs or the flyout is in front, the change is swallowed. Otherwise the
      // interaction is over, and its closing event goes out before the icon change.
      if (watcher_state().overflow_command.load() || is_tray_overflow_foreground()) continue;
      emit_tray_overflow_closed(env);
    }
    send(env, records::event<records::EventId::system_tray_icons_changed>());
  }
}

// Checks at once, then every 25 ms, giving up at the first check that finds 350 ms gone.
template <class Done>
bool poll(const base::Clock& clock, Done done) {
  // The condition is tested before the time, so a last check still happens once the limit is
  // reached: with exact sleeps that means checks at 0, 25 and so on to 350 ms, 15 in all.
  const base::Clock::Instant start = clock.now();
  for (;;) {
    if (done()) return true;
    if (clock.now() - start >= kPollLimit) return false;
    clock.sleep_for(kPollStep);
  }
}

bool flyout_visible() {
  base::Result<win::HWND> flyout = find_tray_overflow_window();
  return flyout && win::IsWindowVisible(*flyout);
}

base::Status close_overflow(const TrayWatcherEnv& env, win::HWND taskbar, win::HWND flyout) {
  force_foreground_window(taskbar);
  env.clock.sleep_for(50ms);
  auto hidden = [flyout] { return !win::IsWindowVisible(flyout); };
  // The chevron toggles the flyout, so the press comes first. If it fails, the wait is skipped and
  // the window is hidden directly.
  if (press_tray_overflow_chevron() && poll(env.clock, hidden)) return base::ok();
  win::ShowWindow(flyout, win::SW_HIDE);
  if (poll(env.clock, hidden)) return base::ok();
  return base::err("关闭 Windows 系统托盘失败: 浮窗拒绝隐藏");
}

base::Status open_overflow(const TrayWatcherEnv& env, win::HWND taskbar) {
  std::string last;
  // A press can succeed without the flyout appearing, so each round checks visibility separately.
  // The latest reason is kept for the final message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    force_foreground_window(taskbar);
    env.clock.sleep_for(50ms);
    if (base::Status pressed = press_tray_overflow_chevron(); pressed) {
      if (poll(env.clock, flyout_visible)) {
        if (base::Result<win::HWND> flyout = find_tray_overflow_window()) force_foreground_window(*flyout);
        return base::ok();
      }
      last = "Windows 已接收托盘命令，但浮窗未显示";
    } else {
      last = pressed.error();
    }
    env.clock.sleep_for(80ms);
  }
  // After two failed rounds the window is shown directly, which works only if it already exists;
  // if not, both the last attempt's failure and the lookup's are reported.
  base::Result<win::HWND> flyout = find_tray_overflow_window();
  if (!flyout) return base::err(tray_open_failure(last, flyout.error().c_str()));
  win::ShowWindow(*flyout, win::SW_SHOW);
  force_foreground_window(*flyout);
  if (poll(env.clock, flyout_visible)) return base::ok();
  return base::err(tray_open_failure(last));
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

base::Status invoke_overflow_chevron(win::IUIAutomation* automation, win::IUIAutomationElement* root) {
  ComPtr<win::IUIAutomationCondition> all;
  if (win::HRESULT hr = automation->CreateTrueCondition(all.out()); !win::SUCCEEDED(hr) || !all)
    return base::err(tray_failure("创建 Windows 自动化查询失败: ", hr));
  ComPtr<win::IUIAutomationElementArray> found;
  if (win::HRESULT hr = root->FindAll(win::TreeScope_Descendants, all.get(), found.out()); !win::SUCCEEDED(hr) || !found)
    return base::err(tray_failure("查询 Windows 系统托盘按钮失败: ", hr));
  int length = 0;
  found->get_Length(&length);
  ComPtr<win::IUIAutomationElement> first;
  for (int i = 0; i < length; ++i) {
    ComPtr<win::IUIAutomationElement> e;
    if (!win::SUCCEEDED(found->GetElement(i, e.out())) || !e || !is_system_tray_button(e.get())) continue;
    const std::string name = lower_ascii(tray_element_name(e.get()));
    // A name such as "Show Hidden Icons" is lowered and matches "show hidden". The match is
    // pressed at once and its result returned, even a failure; with no match the first system
    // button in the tree is pressed instead.
    for (const char* words : {"显示隐藏", "show hidden", "hidden icons"}) {
      if (name.find(words) != std::string::npos) return invoke_tray_element(e.get());
    }
    if (!first) first = std::move(e);
  }
  if (!first) return base::err("未找到 Windows 系统托盘箭头按钮");
  return invoke_tray_element(first.get());
}

}  // namespace

// With "A" as the last failure and "B" as the lookup's, the text ends in "A; B"; a null lookup
// gives "A" alone, without the heading.
std::string tray_open_failure(std::string_view last, const char* lookup) {
  const std::string attempt = last.empty() ? std::string(kTrayInvokeFailed) : std::string(last);
  if (!lookup) return attempt;
  return "打开 Windows 系统托盘失败: " + attempt + "; " + lookup;
}

TrayWatcherEnv tray_watcher_env(const appshell::AppHandle& app) {
  return TrayWatcherEnv{[app](std::string_view event, const std::string& payload) {
                          (void)appshell::emit_json_text(app, event, payload);
                        },
                        base::Clock{}};
}

namespace {

bool is_tray_window_class(win::HWND window) {
  if (!window) return false;
  const std::u16string cls = win::window_class_name(window);
  return cls == u"Shell_TrayWnd" || cls == u"Shell_SecondaryTrayWnd" || cls == u"NotifyIconOverflowWindow" ||
         cls == u"TopLevelWindowForOverflowXamlIsland";
}

}  // namespace

void tray_win_event_callback(win::HWINEVENTHOOK, win::DWORD event, win::HWND window, win::LONG, win::LONG, win::DWORD,
                             win::DWORD) {
  if (event == win::EVENT_SYSTEM_FOREGROUND) {
    // A foreground change matters only during an interaction: it lets the emitter notice that the
    // flyout has lost the front.
    if (watcher_state().overflow_interaction.load()) signal_tray_change();
    return;
  }
  // The event test first: it is free, the window lookups are not.
  if (event < win::EVENT_OBJECT_CREATE || event > win::EVENT_OBJECT_VALUECHANGE ||
      !((kSignalledObjectEvents >> (event - win::EVENT_OBJECT_CREATE)) & 1))
    return;
  if (is_tray_related(window)) signal_tray_change();
}

// Holds the listener lock throughout, so a concurrent start waits and then finds the listener
// running. Success is returned only once both hooks are in place; a failure on the way ends the
// threads already started.
base::Status start_tray_event_listener(const TrayWatcherEnv& env) {
  auto state = watcher_state().listener.lock(kTrayListenerPoisoned);
  if (!state) return base::err(std::move(state).error());
  if (**state) return base::ok();
  auto [report_tx, report_rx] = base::oneshot<base::Result<win::DWORD>>();
  auto [tx, rx] = base::channel<bool>(env.clock);
  {
    auto sender = watcher_state().sender.lock(kTrayListenerPoisoned);
    if (!sender) return base::err(std::move(sender).error());
    **sender = tx;
  }
  auto forget_sender = [] {
    if (auto sender = watcher_state().sender.lock()) **sender = std::nullopt;
  };
  base::Result<base::Thread> emitter = base::spawn_thread(
      [rx = std::move(rx), env]() mutable { tray_icons_watch_loop(std::move(rx), env); }, 0, "tray-emitter");
  if (!emitter) {
    forget_sender();
    return base::err("系统托盘事件监听未启动: " + emitter.error());
  }
  base::Result<base::Thread> hook = base::spawn_thread(
      [report = std::move(report_tx)]() mutable { tray_win_event_hook_loop(std::move(report)); }, 0, "tray-hooks");
  // Waits for the hook thread's verdict. The outer result fails when the thread did not start or
  // ended without reporting, the inner one when a hook was refused.
  base::Result<base::Result<win::DWORD>> started =
      hook ? report_rx.recv() : base::Result<base::Result<win::DWORD>>(base::err(hook.error()));
  if (started && *started) {
    **state = Listener{**started, std::move(*hook), std::move(*emitter)};
    return base::ok();
  }
  (void)tx.send(true);
  // After a failure the hook thread leaves by itself, so no WM_QUIT is needed; the emitter ends on
  // the true sent just before.
  if (hook) (void)hook->join();
  (void)emitter->join();
  forget_sender();
  if (started) return base::err(started->error());
  return base::err("系统托盘事件监听未启动: " + started.error());
}

base::Status start_tray_event_listener(const appshell::AppHandle& app) {
  return start_tray_event_listener(tray_watcher_env(app));
}

void stop_tray_event_listener() {
  std::optional<Listener> running;
  if (auto state = watcher_state().listener.lock()) running = std::exchange(**state, std::nullopt);
  if (running) {
    send_to_emitter(true);
    (void)win::PostThreadMessageW(running->hook_thread_id, win::WM_QUIT, 0, 0);
    (void)running->hook.join();
    (void)running->emitter.join();
  }
  if (auto sender = watcher_state().sender.lock()) **sender = std::nullopt;
}

void emit_tray_overflow_closed(const TrayWatcherEnv& env) {
  // The exchange lets just one caller see true, so the emitter thread and a finishing command
  // cannot both announce the same end.
  if (watcher_state().overflow_interaction.exchange(false))
    send(env, records::event<records::EventId::system_tray_overflow_interaction_changed>(false));
}

namespace {

// Announces the end of the interaction unless the flyout is up and in front.
void end_tray_overflow_interaction(const TrayWatcherEnv& env) {
  if (is_tray_overflow_foreground()) return;
  emit_tray_overflow_closed(env);
}

base::Status press_tray_overflow_chevron() {
  // Declared first so that it outlives the COM pointers below, which must be released while COM is
  // still initialised on this thread.
  win::ComInit com(win::COINIT_MULTITHREADED);
  ComPtr<win::IUIAutomation> automation;
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_CUIAutomation8, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IUIAutomation, automation.put());
  if (!win::SUCCEEDED(hr) || !automation) return base::err(tray_failure("初始化 Windows UI Automation 失败: ", hr));
  if (win::HWND taskbar = win::FindWindowW(u"Shell_TrayWnd", nullptr)) {
    ComPtr<win::IUIAutomationElement> element;
    if (win::SUCCEEDED(automation->ElementFromHandle(taskbar, element.out())) && element) {
      // A failed search or press under the taskbar is not returned; the desktop's tree is tried
      // next.
      if (base::Status pressed = invoke_overflow_chevron(automation.get(), element.get())) return pressed;
    }
  }
  ComPtr<win::IUIAutomationElement> root;
  hr = automation->GetRootElement(root.out());
  if (!win::SUCCEEDED(hr) || !root) return base::err(tray_failure("读取 Windows 桌面自动化树失败: ", hr));
  return invoke_overflow_chevron(automation.get(), root.get());
}

}  // namespace

base::Status show_system_tray_overflow(const TrayWatcherEnv& env) {
  auto operation = tray_operation_lock().lock(kTrayOperationPoisoned);
  if (!operation) return base::err(std::move(operation).error());
  // Set before the interaction flag: an emitter that sees the interaction then also sees the
  // command and does not announce the end too early.
  watcher_state().overflow_command.store(true);
  if (!watcher_state().overflow_interaction.exchange(true))
    send(env, records::event<records::EventId::system_tray_overflow_interaction_changed>(true));
  // Destroyed after the reveal's guard: the taskbar is back before the interaction's end is judged.
  struct End {
    const TrayWatcherEnv& env;
    ~End() {
      // Judged while the command flag is still set, so the emitter leaves the decision to this
      // call.
      end_tray_overflow_interaction(env);
      watcher_state().overflow_command.store(false);
    }
  } end{env};
  base::Result<win::HWND> taskbar = find_taskbar_window();
  if (!taskbar) return base::err(std::move(taskbar).error());
  // No guarded taskbar change may run while the reveal has the taskbar: its end puts back what it found.
  auto changes = lock_taskbar_changes();
  TaskbarStyleGuard reveal = begin_taskbar_reveal(*taskbar);
  base::Result<win::HWND> flyout = find_tray_overflow_window();
  // The request is a toggle: a visible flyout is closed, while a hidden or absent one is opened.
  if (flyout && win::IsWindowVisible(*flyout)) return close_overflow(env, *taskbar, *flyout);
  return open_overflow(env, *taskbar);
}

}  // namespace shell
