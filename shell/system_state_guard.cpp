#include "shell/system_state_guard.h"

#include <algorithm>
#include <functional>

#include "platform/win/user32.h"
#include "shell/recovery_session.h"
#include "shell/restore/marker_file.h"
#include "shell/restore/recovery_log.h"

namespace shell {

namespace {

// Read-modify-write of one part of the marker under the session lock; the slot changes only after
// the file did.
base::Status update_marker(const std::function<void(RecoveryMarker&)>& change) {
  auto held = recovery_session_slot().lock(kRecoverySessionPoisoned);
  if (!held) return base::err(held.error());
  if (!**held) return base::err(kNoRecoverySession);
  RecoverySession& session = ***held;
  RecoveryMarker next = session.marker;
  change(next);
  if (auto written = write_recovery_marker(session.marker_path, next); !written) {
    restore::append_recovery_log(session.marker_path, "update_marker", written.error());
    return written;
  }
  session.marker = std::move(next);
  return base::ok();
}

base::Result<TaskbarVisibilityState> hide_taskbar_guarded() {
  auto snapshot = capture_taskbar_snapshot();
  if (!snapshot) {
    log_recovery_event("capture_taskbar", snapshot.error());
    // No Explorer yet (a logon that started us first): the hide is kept for the taskbar it will make.
    if (!win::FindWindowW(u"Shell_TrayWnd", nullptr) && recovery_session_snapshot()) set_taskbar_kept_hidden(true);
    return base::err(snapshot.error());
  }
  auto recorded = update_marker([&](RecoveryMarker& m) {
    if (!m.taskbar) {
      m.taskbar = *snapshot;  // the first snapshot is the state before the first hide
      return;
    }
    // Windows made since (Explorer restarted, a monitor added) join it as they look now; the
    // recorded ones keep their state from before the first hide.
    for (const TaskbarWindowRecoveryState& w : snapshot->windows) {
      auto& known = m.taskbar->windows;
      if (std::none_of(known.begin(), known.end(), [&](const auto& k) { return k.hwnd == w.hwnd; })) known.push_back(w);
    }
  });
  if (!recorded) return base::err(recorded.error());
  auto hidden = apply_taskbar_visibility(false);
  if (hidden) {
    set_taskbar_kept_hidden(true);
    return hidden;
  }

  log_recovery_event("set_taskbar_visible", hidden.error());
  if (auto marker = recovery_session_snapshot(); marker && marker->taskbar) {
    if (restore_taskbar_from_snapshot(*marker->taskbar)) {
      update_marker([](RecoveryMarker& m) { m.taskbar.reset(); });
    }
  }
  return hidden;
}

base::Result<TaskbarVisibilityState> show_taskbar_guarded() {
  auto shown = apply_taskbar_visibility(true);
  if (!shown) {
    log_recovery_event("set_taskbar_visible", shown.error());
    return shown;
  }
  set_taskbar_kept_hidden(false);
  if (auto cleared = update_marker([](RecoveryMarker& m) { m.taskbar.reset(); }); !cleared) {
    log_recovery_event("clear_taskbar", cleared.error());
  }
  return shown;
}

}  // namespace

std::unique_lock<std::timed_mutex> lock_taskbar_changes() { return std::unique_lock(taskbar_change_lock()); }

void record_app_bar_window(win::HWND window) {
  const auto value = static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(window));
  auto named = [value](const RecoveryMarker& m) {
    return m.appBarWindows && std::find(m.appBarWindows->begin(), m.appBarWindows->end(), value) != m.appBarWindows->end();
  };
  auto marker = recovery_session_snapshot();
  if (!window || !marker || named(*marker)) return;
  // A failed write is logged ("update_marker"); the strip is reserved all the same.
  (void)update_marker([&](RecoveryMarker& m) {
    if (named(m)) return;
    if (!m.appBarWindows) m.appBarWindows.emplace();
    auto& named_windows = *m.appBarWindows;
    // Within what a restore reads: windows of ours that ended have given their strips back.
    if (named_windows.size() >= restore::kMaxAppBarWindows) {
      std::erase_if(named_windows, [](std::int64_t w) {
        return !win::IsWindow(reinterpret_cast<win::HWND>(static_cast<win::LONG_PTR>(w)));
      });
    }
    if (named_windows.size() < restore::kMaxAppBarWindows) named_windows.push_back(value);
  });
}

base::Result<TaskbarVisibilityState> set_taskbar_visible_guarded(bool visible) {
  auto serial = lock_taskbar_changes();
  return visible ? show_taskbar_guarded() : hide_taskbar_guarded();
}

namespace {

// Removes the desktop-icon part from the marker (when there is one).
void clear_desktop_icons_guarded() {
  auto marker = recovery_session_snapshot();
  if (!marker || !marker->desktopIcons) return;
  if (auto cleared = update_marker([](RecoveryMarker& m) { m.desktopIcons.reset(); }); !cleared) {
    log_recovery_event("clear_desktop_icons", cleared.error());
  }
}

}  // namespace

base::Result<DesktopIconState, DesktopIconError> set_desktop_icons_visible_guarded(bool visible) {
  std::unique_lock serial(desktop_icon_change_lock());
  DesktopIconState now = read_desktop_icon_state();
  if (!now.supported) return base::err(DesktopIconError::protection_unavailable(now.message));
  if (visible && now.visible) {
    clear_desktop_icons_guarded();
    return now;
  }
  if (!visible) {
    auto marker = recovery_session_snapshot();
    if (!marker || !marker->desktopIcons) {
      // Always visible: icons found hidden may be our own leftover from a crash, and a restore brings them back.
      auto prepared = update_marker([](RecoveryMarker& m) { m.desktopIcons = DesktopIconRecovery{true}; });
      if (!prepared) {
        log_recovery_event("prepare_desktop_icons", prepared.error());
        return base::err(DesktopIconError::protection_unavailable(prepared.error()));
      }
    }
    if (!now.visible) return now;
  }
  auto changed = set_desktop_icon_visible_logged(visible);
  if (!changed) {
    if (!visible) update_marker([](RecoveryMarker& m) { m.desktopIcons.reset(); });
    return changed;
  }
  if (changed->visible) clear_desktop_icons_guarded();
  return changed;
}

}  // namespace shell
