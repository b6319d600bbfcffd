// The running-application list and its watcher. `collect_running_apps` reads the taskbar badges,
// takes a window snapshot, groups the windows by identity key in a stable first-seen order and makes
// one `RunningApp` per group. The watcher hooks the window events on the UI thread; its callback only
// signals a bounded channel, and the emitter thread rebuilds the list (90 ms after a signal, at least
// once a second) and emits "running-apps-changed" when the list differs from the last one.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/records/event_table.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "dock/running_apps_records.h"
#include "dock/running_apps_snapshot.h"
#include "platform/appshell/handle.h"

namespace dock {

inline constexpr std::string_view kRunningAppsChangedEvent = records::event_name(records::EventId::running_apps_changed);
inline constexpr const char* kRunningAppsChannelPoisoned = "运行应用事件通道状态异常";
inline constexpr const char* kWindowEventsHookFailed = "无法监听 Windows 窗口事件: ";
inline constexpr std::size_t kRunningAppsSignalCapacity = 8;
inline constexpr std::chrono::milliseconds kRunningAppsSettle{90};
inline constexpr std::chrono::seconds kRunningAppsRefresh{1};

std::vector<RunningApp> collect_running_apps(const appshell::AppHandle& app);
// Records the `main` window's handle, then collects. Never fails.
std::vector<RunningApp> get_running_apps(const appshell::AppHandle& app);
// Forgets the first-seen order (for tests and benchmarks).
void reset_running_app_order();

struct RunningAppsWatcherPorts {
  // SetWinEventHook for one range with the watcher's callback and flags.
  std::function<win::HWINEVENTHOOK(win::DWORD first, win::DWORD last)> hook;
  // Builds and sends the list (get_running_apps and the event unless replaced).
  std::function<std::vector<RunningApp>()> build;
  std::function<void(const std::vector<RunningApp>&)> emit;
};

// Idempotent. Five hooks on the calling thread in order; a failing one undoes everything and names its
// range ("无法监听 Windows 窗口事件: 0x8000-0x8003").
base::Status start_running_apps_watcher(const appshell::AppHandle& app);
base::Status start_running_apps_watcher(const appshell::AppHandle& app, RunningAppsWatcherPorts ports);
// Unhooks, ends the emitter (waiting for it), and destroys the preview popup. Safe when not started.
void stop_running_apps_watcher();
// Never blocks: a full channel or no watcher drops the signal.
void signal_running_apps_changed();
bool running_apps_watcher_active();
void running_apps_event_proc(win::HWINEVENTHOOK hook, win::DWORD event, win::HWND hwnd, win::LONG object,
                             win::LONG child, win::DWORD thread, win::DWORD time);

struct RunningAppsSignal {};
struct EmitterPorts {
  base::Clock clock;
  std::function<std::vector<RunningApp>()> build;
  std::function<void(const std::vector<RunningApp>&)> emit;
  std::function<bool()> active;
  // Wakes early when stopping, so the settle pause never holds a stop up.
  std::function<bool(std::chrono::milliseconds)> settle;
};
void running_apps_emitter_loop(base::Receiver<RunningAppsSignal> signals, const EmitterPorts& ports);

}  // namespace dock
