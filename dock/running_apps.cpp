/*
 * Turns the open top-level windows into a list of running applications and emits it when it
 * changes. Window event hooks put signals into a bounded channel; an emitter thread waits for one
 * or for the refresh deadline, lets a burst settle, rebuilds the list and compares it with the
 * last one sent. Building groups windows by identity, keeps first-seen order and adds badges and
 * icons. Starting sets up the channel, then the thread, then the hooks, so an event finds a
 * receiver; stopping removes the hooks, closes the channel and joins the thread.
 */
#include "dock/running_apps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/records/events.h"
#include "base/sync.h"
#include "base/text.h"
#include "base/thread.h"
#include "dock/running_app_preview.h"
#include "dock/running_apps_badges.h"
#include "dock/running_apps_icons.h"
#include "dock/running_apps_identity.h"
#include "shell/window_calls.h"
#include "platform/appshell/app.h"
#include "platform/appshell/window.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

// Both ends are inclusive, as SetWinEventHook expects.
struct HookRange {
  win::DWORD first, last;
};
// Several narrow ranges instead of one wide one, which would also deliver events in between, such
// as the very frequent location changes. The second range covers create, destroy, show and hide.
constexpr std::array<HookRange, 5> kHookRanges{{{win::EVENT_SYSTEM_FOREGROUND, win::EVENT_SYSTEM_FOREGROUND},
                                                 {win::EVENT_OBJECT_CREATE, win::EVENT_OBJECT_HIDE},
                                                 {win::EVENT_OBJECT_NAMECHANGE, win::EVENT_OBJECT_NAMECHANGE},
                                                 {win::EVENT_SYSTEM_MINIMIZESTART, win::EVENT_SYSTEM_MINIMIZEEND},
                                                 {win::EVENT_OBJECT_STATECHANGE, win::EVENT_OBJECT_STATECHANGE}}};

// The watcher: its flag, hooks, sender slot and emitter thread.
struct Watcher {
  std::atomic<bool> active{false};
  // One slot per range; null means not hooked.
  std::array<std::atomic<win::HWINEVENTHOOK>, kHookRanges.size()> hooks{};
  base::Guarded<std::optional<base::Sender<RunningAppsSignal>>> sender;
  std::mutex thread_mu;  // the emitter thread and its stop mark
  std::condition_variable stop_cv;
  bool stopping = false;
  std::optional<base::Thread> emitter;
};

// The module's process-wide state. Its locks stay apart: the event hook takes only the sender's, and
// the clock's (running_apps_snapshot) is taken under the watcher's thread lock.
struct RunningAppsState {
  // Guarded on its own because lists can be built on the emitter thread and by direct callers of
  // get_running_apps.
  base::Guarded<std::vector<std::string>> order;  // the keys in first-seen order
  Watcher watcher;
};

RunningAppsState& running_apps_state() {
  static RunningAppsState state;
  return state;
}

Watcher& watcher() { return running_apps_state().watcher; }

// Two characters of prefix, at most eight digits and the terminator fit the 16 bytes.
std::string hex(win::DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
  return buf;
}

// Keys and places are looked up in maps: hundreds of applications must not cost their square.
void group_windows(std::vector<RunningWindowInfo> windows, std::vector<std::string>& keys,
                   std::vector<std::vector<RunningWindowInfo>>& groups) {
  std::unordered_map<std::string, std::size_t> group_of;
  for (RunningWindowInfo& w : windows) {
    // The candidate index is the size before the push, so keys and groups stay parallel. Windows
    // with identities A, B, A give keys [A, B] and groups of two and one; no group is ever empty.
    auto [it, added] = group_of.try_emplace(w.identity, keys.size());
    if (added) {
      keys.push_back(w.identity);
      groups.emplace_back();
    }
    groups[it->second].push_back(std::move(w));
  }
}

// Applications keep their place while they run; new ones go last.
std::vector<std::size_t> first_seen_order(const std::vector<std::string>& keys) {
  std::vector<std::size_t> index(keys.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
  auto order = running_apps_state().order.lock();
  // Without the lock the applications keep the order of the snapshot.
  if (!order) return index;
  std::vector<std::string>& seen = **order;
  const std::unordered_set<std::string> running(keys.begin(), keys.end());
  // Forgetting stopped applications keeps the list bounded, and one that comes back goes to the
  // end. With seen [A, B, C] and keys [C, D, A], B is dropped, D is appended, and the returned
  // indices are [2, 0, 1], for A, C, D.
  std::erase_if(seen, [&](const std::string& k) { return !running.count(k); });
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < seen.size(); ++i) position.emplace(seen[i], i);
  for (const std::string& k : keys)
    if (position.try_emplace(k, seen.size()).second) seen.push_back(k);
  std::stable_sort(index.begin(), index.end(),
                   [&](std::size_t a, std::size_t b) { return position.at(keys[a]) < position.at(keys[b]); });
  return index;
}

// A failed emit is ignored. The loop still records the list as sent, so it is not tried again
// until the list changes.
void emit_running_apps(const appshell::AppHandle& app, const std::vector<RunningApp>& apps) {
  (void)appshell::emit_event(app, records::event<records::EventId::running_apps_changed>(apps));
}

// The settle pause of the emitter: false when the watcher stops during it.
bool settle_pause(const base::Clock& clock, std::chrono::milliseconds pause) {
  Watcher& w = watcher();
  std::unique_lock lock(w.thread_mu);
  // wait_for yields the predicate, so true means stopping and is inverted. The emitter thread
  // waits here, and stop ends the pause early by setting the mark under the same mutex and
  // notifying.
  return !clock.wait_for(lock, w.stop_cv, pause, [&] { return w.stopping; });
}

void unhook_all() {
  for (auto& slot : watcher().hooks)
    if (win::HWINEVENTHOOK h = slot.exchange(nullptr)) win::UnhookWinEvent(h);
}

std::string running_app_display_name(const RunningWindowInfo& window) {
  if (window.executable_path) {
    std::string stem(base::trim(file_stem(*window.executable_path)));
    if (!stem.empty()) return stem;
  }
  return window.title;
}

}  // namespace

std::vector<RunningApp> collect_running_apps(const appshell::AppHandle& app) {
  const std::vector<TaskbarBadgeRecord> badges = read_taskbar_badges(running_apps_clock());
  std::vector<std::string> keys;
  std::vector<std::vector<RunningWindowInfo>> groups;
  group_windows(snapshot_top_level_windows(), keys, groups);
  const std::vector<std::size_t> order = first_seen_order(keys);

  std::vector<BadgeGroup> badge_groups;
  // Stores pointers into groups, which must not change until the badges are assigned. Entry n here
  // matches order[n], which the loop below uses for the name.
  for (std::size_t i : order) badge_groups.push_back({keys[i], &groups[i], running_app_display_name(groups[i].front())});
  const std::map<std::string, std::vector<std::string>> assigned = assign_taskbar_badges(badges, badge_groups);

  std::vector<RunningApp> out;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::string& key = keys[order[n]];
    const std::vector<RunningWindowInfo>& windows = groups[order[n]];
    RunningApp a;
    a.id = running_app_id(key);
    a.identity = a.id;
    a.name = badge_groups[n].display_name;
    a.executablePath = windows.front().executable_path;
    if (auto it = assigned.find(key); it != assigned.end()) a.notificationBadge = merge_badges(it->second);
    // Window titles are read only when no taskbar badge was assigned, and the first title that
    // yields a badge wins.
    for (std::size_t i = 0; !a.notificationBadge && i < windows.size(); ++i)
      a.notificationBadge = parse_taskbar_attention(windows[i].title);
    a.icon = running_window_icon(app, key, windows);
    a.active = std::any_of(windows.begin(), windows.end(), [](const RunningWindowInfo& w) { return w.active; });
    // An application counts as minimized only if all its windows are, while one active window is
    // enough to make it active.
    a.minimized = std::all_of(windows.begin(), windows.end(), [](const RunningWindowInfo& w) { return w.minimized; });
    for (const RunningWindowInfo& w : windows) a.windows.push_back({running_window_id(w.hwnd), w.title, w.active, w.minimized});
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<RunningApp> get_running_apps(const appshell::AppHandle& app) {
  // If the main window or its handle is not available, the handle stored earlier stays in place.
  if (std::optional<appshell::Window> main = appshell::get_window(app, "main")) {
    if (base::Result<win::HWND> hwnd = shell::window_hwnd(*main)) main_window_handle().store(*hwnd);
  }
  return collect_running_apps(app);
}

// The next list starts over in the order of its window snapshot.
void reset_running_app_order() {
  if (auto order = running_apps_state().order.lock()) (*order)->clear();
}

base::Status start_running_apps_watcher(const appshell::AppHandle& app) {
  return start_running_apps_watcher(app, RunningAppsWatcherPorts{});
}

// Empty ports get the real hook, build and emit functions. Out-of-context hooks call back on the
// thread that set them, so the caller needs a message loop and should also be the thread that
// stops the watcher.
base::Status start_running_apps_watcher(const appshell::AppHandle& app, RunningAppsWatcherPorts ports) {
  Watcher& w = watcher();
  // A second start while running succeeds without doing anything, and its ports are ignored.
  if (w.active.exchange(true)) return base::ok();
  if (!ports.hook) {
    ports.hook = [](win::DWORD first, win::DWORD last) {
      return win::SetWinEventHook(first, last, nullptr, running_apps_event_proc, 0, 0,
                                  win::WINEVENT_OUTOFCONTEXT | win::WINEVENT_SKIPOWNPROCESS);
    };
  }
  if (!ports.build) ports.build = [app] { return get_running_apps(app); };
  if (!ports.emit) ports.emit = [app](const std::vector<RunningApp>& apps) { emit_running_apps(app, apps); };

  auto [tx, rx] = base::bounded_channel<RunningAppsSignal>(kRunningAppsSignalCapacity, running_apps_clock());
  {
    auto slot = w.sender.lock();
    if (!slot) {
      // Clears the flag again so that a later start is not taken for a second one.
      w.active = false;
      return base::err(kRunningAppsChannelPoisoned);
    }
    **slot = std::move(tx);
  }
  {
    std::lock_guard lock(w.thread_mu);
    // A previous stop leaves the mark set; it must be cleared before the thread exists, or its
    // first settle pause would end the loop.
    w.stopping = false;
    EmitterPorts emitter{running_apps_clock(), ports.build, ports.emit, [] { return watcher().active.load(); }, nullptr};
    emitter.settle = [clock = emitter.clock](std::chrono::milliseconds pause) { return settle_pause(clock, pause); };
    base::Result<base::Thread> thread = base::spawn_thread(
        [rx = std::move(rx), emitter = std::move(emitter)]() mutable { running_apps_emitter_loop(std::move(rx), emitter); },
        0, "running-apps");
    if (!thread) {
      stop_running_apps_watcher();
      return base::err(thread.error());
    }
    w.emitter = std::move(*thread);
  }
  for (std::size_t i = 0; i < kHookRanges.size(); ++i) {
    win::HWINEVENTHOOK h = ports.hook(kHookRanges[i].first, kHookRanges[i].last);
    // Hooks set so far are already in their slots, so the stop call removes them along with the
    // thread. The error names the range that failed.
    if (!h) {
      stop_running_apps_watcher();
      return base::err(std::string(kWindowEventsHookFailed) + hex(kHookRanges[i].first) + "-" + hex(kHookRanges[i].last));
    }
    w.hooks[i].store(h, std::memory_order_release);
  }
  // Hooks report only later changes; this signal covers whatever changed between the thread's
  // first list and the last hook.
  signal_running_apps_changed();
  return base::ok();
}

// The flag goes first so that the emitter's checks see the stop, and the hooks next so that no new
// events arrive. It must not run on the emitter thread, which cannot join itself.
void stop_running_apps_watcher() {
  Watcher& w = watcher();
  w.active = false;
  unhook_all();
  if (auto slot = w.sender.lock()) {
    // The signal wakes a waiting emitter, and dropping the sender closes the channel, which the
    // loop takes as its end.
    if (**slot) {
      (void)(*slot)->value().send(RunningAppsSignal{});
      (*slot)->reset();
    }
  }
  std::optional<base::Thread> emitter;
  {
    std::lock_guard lock(w.thread_mu);
    w.stopping = true;
    // Moved out so that the join happens without the lock, which the emitter needs to leave its
    // settle pause.
    emitter = std::move(w.emitter);
    w.emitter.reset();
  }
  w.stop_cv.notify_all();
  if (emitter) (void)emitter->join();
  destroy_running_app_preview();
}

// Does nothing when the watcher is not running, because the slot is then empty.
void signal_running_apps_changed() {
  auto slot = watcher().sender.lock();
  if (slot && **slot) (void)(*slot)->value().send(RunningAppsSignal{});
}

bool running_apps_watcher_active() { return watcher().active.load(); }

void running_apps_event_proc(win::HWINEVENTHOOK, win::DWORD event, win::HWND hwnd, win::LONG object, win::LONG child,
                             win::DWORD, win::DWORD) {
  const bool object_event = event >= win::EVENT_OBJECT_CREATE && event <= win::EVENT_OBJECT_HIDE;
  const bool window_event = object_event || event == win::EVENT_OBJECT_NAMECHANGE;
  // Controls, carets and other parts inside a window raise these events too; only the window
  // itself matters. Foreground, minimize and state changes skip this filter.
  if (window_event && (object != win::OBJID_WINDOW || child != win::CHILDID_SELF)) return;
  // Create, destroy and hide empty the icon cache; show and title changes leave it alone.
  if (object_event && event != win::EVENT_OBJECT_SHOW) clear_running_icon_cache();
  signal_running_apps_changed();
  if ((event == win::EVENT_OBJECT_DESTROY || event == win::EVENT_OBJECT_HIDE) && hwnd) {
    post_to_running_app_preview(kPreviewWindowCheckMessage);
  }
}

void running_apps_emitter_loop(base::Receiver<RunningAppsSignal> signals, const EmitterPorts& ports) {
  std::optional<std::vector<RunningApp>> last;
  // Starting at now makes the first pass build and send a list without waiting for a signal.
  base::Clock::Instant deadline = ports.clock.now();
  while (true) {
    const base::Clock::Instant now = ports.clock.now();
    base::Result<RunningAppsSignal> got = now >= deadline ? signals.try_recv() : signals.recv_deadline(deadline);
    bool signalled = static_cast<bool>(got);
    // Only a closed channel ends the loop here. An empty channel or a passed deadline falls
    // through to the refresh check.
    if (!got && (got.error() == base::kChannelClosed || got.error() == base::kChannelEmptyClosed)) return;
    if (!ports.active()) return;
    if (signalled) {
      if (!ports.settle(kRunningAppsSettle)) return;
      // Drains what gathered during the pause, so a burst of fifty events costs one rebuild.
      while (signals.try_recv()) {
      }
      if (!ports.active()) return;
    }
    // Only a pass at or after the deadline moves it. A signal halfway through the interval
    // triggers an extra build, and the regular refresh still comes on time.
    if (ports.clock.now() >= deadline) {
      deadline = ports.clock.now() + kRunningAppsRefresh;
    } else if (!signalled) {
      continue;
    }
    std::vector<RunningApp> apps = ports.build();
    // Building can take a while, so a stop during it is noticed before anything is emitted.
    if (!ports.active()) return;
    // The first list is sent even if it is empty, since there is nothing to compare it with.
    if (last && running_app_list_eq(*last, apps)) continue;
    ports.emit(apps);
    last = std::move(apps);
  }
}

}  // namespace dock
