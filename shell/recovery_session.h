// The system-state recovery session: at start-up it puts back what an earlier run left changed,
// writes a fresh recovery marker and starts the watchdog (`--bootstrap`); at exit it restores and
// deletes the marker itself. Holds the process-wide session slot, its lock, and the locks that
// serialise whole guarded changes.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "platform/win/types.h"
#include "shell/recovery_marker.h"

namespace shell {

struct RecoverySession {
  std::u16string marker_path;
  RecoveryMarker marker;
};

inline constexpr const char* kRecoverySessionPoisoned = "系统状态恢复会话锁已损坏";
inline constexpr const char* kWatchdogFileName = "orvelane-system-state-watchdog.exe";
inline constexpr const char* kAppBarsNotReleased = "释放 AppBar 工作区失败: Windows 资源管理器未响应";

struct RecoveryStartOptions {
  std::u16string app_data_dir;  // Windows path of the application data directory
  // The setting `autoHideDesktopIcons`, or the settings error text.
  std::function<base::Result<bool>()> read_auto_hide_desktop_icons;
  // Empty: `orvelane-system-state-watchdog.exe` beside the program's own executable.
  std::u16string watchdog_path;
  // The bootstrap only starts a detached copy; one that does not exit in time counts as failed.
  win::DWORD bootstrap_timeout_ms = 10000;
};

// Setup step. An error means no session: later hides are refused, shows still work.
base::Status initialize_system_state_recovery(const RecoveryStartOptions& options);

std::optional<RecoveryMarker> recovery_session_snapshot();
base::Guarded<std::optional<RecoverySession>>& recovery_session_slot();

// Writes to the recovery log of the current session; nothing without one.
void log_recovery_event(std::string_view tag, std::string_view message);

// Exit step (event-loop exit and the tray's quit item): waits for a running guarded change, restores
// with a longer Explorer budget and a few retries, and ends the session. Every exit step of the process
// shares one budget of a few seconds. A failure leaves the session and the marker in place, so the
// watchdog restores once the program has ended.
base::Status restore_system_state_on_exit();

// The watchdog process the session holds (the watcher its bootstrap started); none without one. When
// it ends while the session runs, a new one is started; when that fails, the program restores by
// itself and ends the session, so later hides are refused.
std::optional<win::DWORD> held_watchdog_pid();

// This program's own AppBar strips as the restore sees them, named by shell/app_bar once it knows a
// bar (before that there is none): giving back the held ones (true when none is held any more), and
// the windows whose strips are still registered or held.
struct OwnAppBars {
  bool (*give_back_held)() = nullptr;
  std::vector<win::HWND> (*windows_in_use)() = nullptr;
};
void set_own_app_bars(OwnAppBars bars);

// Whether the taskbar is meant to stay hidden: set by a guarded hide (also one that found no taskbar
// because Explorer has not made it yet), cleared by a guarded show and when a session starts or ends.
// New taskbar windows (Explorer restarted, a monitor added) are hidden while set.
bool taskbar_kept_hidden();
void set_taskbar_kept_hidden(bool kept);

// Whole guarded changes of one kind run one at a time. Order: taskbar change, desktop-icon change,
// then the session lock or the taskbar locks (never held while waiting for the UI thread).
std::timed_mutex& taskbar_change_lock();
std::timed_mutex& desktop_icon_change_lock();

}  // namespace shell
