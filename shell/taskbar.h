// Hiding and showing the Windows taskbar without stopping Explorer: every taskbar window gets an
// invisible, click-through look and the taskbar's appbar state turns to auto-hide; showing puts back
// what the first hide remembered. Also the crash snapshot for the marker, the notification-area reveal
// guard, the cross-thread foreground switch and the notification-area icon cache.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.h"
#include "base/result.h"
#include "base/sync.h"
#include "platform/win/types.h"
#include "shell/recovery_marker.h"
#include "shell/restore/taskbar_restore.h"

namespace records {

// One notification-area icon as the top bar shows it.
struct TrayIconEntry {
  std::string id, name, icon;
};

std::string write_json(const std::vector<TrayIconEntry>& v);

template <>
struct Record<TrayIconEntry> {
  using T = TrayIconEntry;
  static constexpr std::string_view name = "TrayIconEntry";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name), required("icon", &T::icon));
};

struct TaskbarVisibilityState {
  bool supported = false;
  bool visible = false;
  std::optional<std::vector<TrayIconEntry>> trayIcons;  // left out when none
};

std::string write_json(const TaskbarVisibilityState& v);

template <>
struct Record<TaskbarVisibilityState> {
  using T = TaskbarVisibilityState;
  static constexpr std::string_view name = "TaskbarVisibilityState";
  static constexpr auto fields = std::make_tuple(required("supported", &T::supported), required("visible", &T::visible),
                                                 omitted_if_none("trayIcons", &T::trayIcons));
};

}  // namespace records

namespace shell {

using restore::explorer_answers;
using restore::find_secondary_taskbars;  // primary first
using restore::find_taskbar_window;
using restore::is_taskbar_window_hidden_look;
using restore::kTaskbarHiddenStyle;

// ABM_GETSTATE of `taskbar` has ABS_AUTOHIDE.
bool taskbar_auto_hides(win::HWND taskbar);
// The same for the primary taskbar; false without one.
bool taskbar_auto_hides();

// How long a call may wait for Explorer before it counts as hung (SMTO_ABORTIFHUNG).
inline constexpr win::UINT kExplorerHotTimeoutMs = 500;
inline constexpr win::UINT kExplorerExitTimeoutMs = 2000;

using records::TaskbarVisibilityState;
using records::TrayIconEntry;

// Compact JSON {"supported","visible"} (+ "trayIcons" only when a list is present).
std::string write_taskbar_visibility_state(const TaskbarVisibilityState& state);

// Hides (false) or shows (true) every taskbar window; fails fast when Explorer does not answer
// within `explorer_timeout_ms`.
base::Result<TaskbarVisibilityState> apply_taskbar_visibility(bool visible,
                                                              win::UINT explorer_timeout_ms = kExplorerHotTimeoutMs);

// The current taskbar for the marker. A window already in the hidden look is recorded as it looks
// un-hidden, so a crash restore can never bring back an invisible taskbar.
base::Result<TaskbarRecoverySnapshot> capture_taskbar_snapshot(win::UINT explorer_timeout_ms = kExplorerHotTimeoutMs);

// Puts the taskbar back as the snapshot records and forgets the in-memory saves.
base::Status restore_taskbar_from_snapshot(const TaskbarRecoverySnapshot& snapshot,
                                           win::UINT explorer_timeout_ms = kExplorerHotTimeoutMs);

bool taskbar_hidden_by_us();

// Temporarily makes a hidden taskbar window hit-testable (still invisible) for a UI Automation read;
// the guard's end puts the hidden look back.
class TaskbarStyleGuard {
 public:
  explicit TaskbarStyleGuard(win::HWND window);
  TaskbarStyleGuard(const TaskbarStyleGuard&) = delete;
  TaskbarStyleGuard& operator=(const TaskbarStyleGuard&) = delete;
  ~TaskbarStyleGuard();
  bool active() const { return active_; }

 private:
  win::HWND window_ = nullptr;
  win::LONG ex_style_ = 0;
  bool had_layered_attributes_ = false;
  win::COLORREF layered_color_ = 0;
  win::BYTE layered_alpha_ = 255;
  win::DWORD layered_flags_ = 0;
  bool was_visible_ = false;
  bool active_ = false;
};

// The guard for one taskbar window (inactive when the window was already hit-testable and visible).
TaskbarStyleGuard begin_taskbar_reveal(win::HWND window);

void force_foreground_window(win::HWND window);

// Notification-area icon id -> PNG data URL; filled by the notification-area reads.
using TrayIconCache = std::map<std::string, std::string>;
base::Guarded<TrayIconCache>& tray_icon_cache();
inline constexpr const char* kTrayIconCachePoisoned = "系统托盘图标缓存锁已损坏";
// Empties the cache once the taskbar is really visible again.
void clear_tray_cache_when_shown();

// Held for the whole of every hide, show, snapshot and snapshot restore; the notification-area
// operations take it too.
struct TaskbarOperationLock {};
base::Guarded<TaskbarOperationLock>& taskbar_operation_lock();
inline constexpr const char* kTaskbarOperationPoisoned = "系统任务栏操作锁已损坏";

}  // namespace shell
