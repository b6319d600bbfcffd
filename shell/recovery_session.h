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
std::optional<RecoverySession> copy_recovery_session();
base::Guarded<std::optional<RecoverySession>>& recovery_session_slot();

// Writes to the recovery log of the current session; nothing without one.
void log_recovery_event(std::string_view tag, std::string_view message);

// Puts back what the marker records (the strips of its ended windows and ours still held, the taskbar,
// then the desktop icons) and deletes it; on any failure the marker stays for the watchdog or the next
// start, and while this program still holds strips it stays naming only them. Each failure is
// logged once, however often it repeats.
base::Status restore_system_state(std::u16string_view marker_path, const RecoveryMarker& marker,
                                  win::UINT explorer_timeout_ms);

// Exit step (event-loop exit and the tray's quit item): waits for a running guarded change, restores
// with a longer Explorer budget and a few retries, and ends the session. Every exit step of the process
// shares one budget of a few seconds. A failure leaves the session and the marker in place, so the
// watchdog restores once the program has ended.
base::Status restore_system_state_on_exit();

// The watchdog process the session holds (the watcher its bootstrap started); none without one. When
// it ends while the session runs, a new one is started; when that fails, the program restores by
// itself and ends the session, so later hides are refused.
std::optional<win::DWORD> held_watchdog_pid();

// Whole guarded changes of one kind run one at a time. Order: taskbar change, desktop-icon change,
// then the session lock or the taskbar locks (never held while waiting for the UI thread).
std::timed_mutex& taskbar_change_lock();
std::timed_mutex& desktop_icon_change_lock();

// The session id: "<pid>-<nanoseconds since 1970>" (0 nanoseconds before 1970).
std::string make_session_id(win::DWORD pid, std::chrono::system_clock::time_point now);

}  // namespace shell
