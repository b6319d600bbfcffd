// The notification area's watcher and the overflow flyout's command. WinEvent hooks on a thread of their
// own signal changes of the taskbar's notification buttons and of the flyout; an emitter thread tells
// every window "system-tray-icons-changed" after 250 ms without further changes, and
// "system-tray-overflow-interaction-changed" follows whether the flyout is in use.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/records/event_table.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace shell {

inline constexpr const char* kTrayListenerPoisoned = "系统托盘事件监听锁已损坏";
inline constexpr std::string_view kTrayIconsChanged = records::event_name(records::EventId::system_tray_icons_changed);
inline constexpr std::string_view kTrayOverflowChanged =
    records::event_name(records::EventId::system_tray_overflow_interaction_changed);

// What the watcher and the command reach outside the session: an emit to every window (event, JSON
// payload) and the clock of the debounce and the command's pauses.
struct TrayWatcherEnv {
  std::function<void(std::string_view event, const std::string& payload)> emit;
  base::Clock clock;
};
TrayWatcherEnv tray_watcher_env(const appshell::AppHandle& app);

// A second start while running does nothing. Stop joins both threads; nothing is emitted after it.
base::Status start_tray_event_listener(const TrayWatcherEnv& env);
base::Status start_tray_event_listener(const appshell::AppHandle& app);
void stop_tray_event_listener();

// Opens the flyout, or closes it when it is open, by pressing the taskbar's chevron.
base::Status show_system_tray_overflow(const TrayWatcherEnv& env);
// The chevron (by its name, else the first system button) under the taskbar, else under the desktop.
void emit_tray_overflow_closed(const TrayWatcherEnv& env);

// An attempt to open the flyout that failed without a text of its own.
inline constexpr const char* kTrayInvokeFailed = "UI Automation 调用失败";
// The open command's failure: the last attempt's text (kTrayInvokeFailed when it had none), and the
// flyout lookup's when that failed too.
std::string tray_open_failure(std::string_view last, const char* lookup = nullptr);

// The WinEvent procedure; public for the callback-cost bench.
void tray_win_event_callback(win::HWINEVENTHOOK hook, win::DWORD event, win::HWND window, win::LONG object,
                             win::LONG child, win::DWORD thread, win::DWORD time);

}  // namespace shell
