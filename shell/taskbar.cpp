/*
 * Changes the extended style, layered alpha and appbar state of Explorer's taskbar windows in
 * place and remembers enough to undo it. Hiding, showing, capturing and restoring a snapshot take
 * the operation lock first, then look for a primary taskbar that answers, and only then touch the
 * saves, whose own lock is not held while windows are changed. A hide records each window before
 * altering it; a show takes the records out and applies them, and a failed hide rolls back through
 * the same helpers. The style guard, the foreground switch and the auto-hide query stand apart
 * from these locks.
 */
#include "shell/taskbar.h"

#include <utility>

#include "app/records/codec.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

namespace {

constexpr const char* kSavedAppbarPoisoned = "系统任务栏状态锁已损坏";
constexpr const char* kSavedWindowsPoisoned = "任务栏窗口状态锁已损坏";

// What the first hide remembered, until the show or the snapshot restore that puts it back. The
// two parts keep their own poison texts; taken after `taskbar_operation_lock`.
struct TaskbarSaves {
  // Empty means no hide is outstanding, so the next hide records the state afresh.
  std::optional<win::UINT> appbar_state;
  // At most one entry per window handle; the hide checks before it adds.
  std::vector<TaskbarWindowRecoveryState> windows;
};

base::Guarded<TaskbarSaves>& taskbar_saves() {
  static base::Guarded<TaskbarSaves> saves;
  return saves;
}

using restore::read_appbar_state;
using restore::send_appbar_state;

std::int64_t handle_value(win::HWND w) { return static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(w)); }

// A failed read gives 0, which callers cannot tell from a window without extended styles.
win::LONG ex_style_of(win::HWND w) { return win::GetWindowLongW(w, win::GWL_EXSTYLE); }

// The look a window had before anything of ours touched it. For a window already in the hidden look
// (an earlier run, or a snapshot taken while hidden) that is the conservative look: the style without
// the hidden look's bits.
TaskbarWindowRecoveryState state_before_hide(win::HWND w) {
  TaskbarWindowRecoveryState s;
  s.hwnd = handle_value(w);
  s.layered_alpha = 255;  // "not read"
  win::LONG style = ex_style_of(w);
  if (is_taskbar_window_hidden_look(w)) {
    // Recording the style as read would make a later show put the hidden look back.
    s.ex_style = style & ~kTaskbarHiddenStyle;
    return s;
  }
  s.ex_style = style;
  if (style & win::WS_EX_LAYERED) {
    win::COLORREF key = 0;
    win::BYTE alpha = 255;
    win::DWORD flags = 0;
    // When the read fails, had_layered_attributes keeps its default and the alpha stays 255, so
    // only the style is recorded.
    if (win::GetLayeredWindowAttributes(w, &key, &alpha, &flags)) {
      s.layered_color = key;
      s.layered_alpha = alpha;
      s.layered_flags = flags;
      s.had_layered_attributes = true;
    }
  }
  return s;
}

base::Result<bool> restore_saved_taskbar_windows(win::HWND primary) {
  std::vector<TaskbarWindowRecoveryState> saved;
  {
    auto held = taskbar_saves().lock(kSavedWindowsPoisoned);
    if (!held) return base::err(held.error());
    // The swap empties the saves under the lock and the windows are changed after it is released.
    // A second show therefore finds no records and falls back to the rule for unsaved windows.
    saved.swap((*held)->windows);
  }
  return restore::restore_taskbar_windows(find_secondary_taskbars(primary), saved,
                                          restore::Unsaved::LeftAloneUnlessHidden);
}

// The remembered state is used once. Without one, auto-hide is cleared only if a window was found
// hidden, so a user's own auto-hide setting survives a show that had nothing to undo.
base::Status restore_taskbar_appbar_state(win::HWND primary, bool any_hidden) {
  std::optional<win::UINT> remembered;
  {
    auto held = taskbar_saves().lock(kSavedAppbarPoisoned);
    if (!held) return base::err(held.error());
    remembered = std::exchange((*held)->appbar_state, std::nullopt);
  }
  if (remembered) {
    send_appbar_state(primary, *remembered);
  } else if (any_hidden) {
    send_appbar_state(primary, read_appbar_state(primary) & ~static_cast<win::UINT>(win::ABS_AUTOHIDE));
  }
  return base::ok();
}

// Explorer's windows are another process's: a hung Explorer must not keep us (and our lock) waiting.
base::Result<win::HWND> find_answering_taskbar(win::UINT timeout_ms) {
  auto primary = find_taskbar_window();
  if (!primary) return primary;
  if (!explorer_answers(*primary, timeout_ms)) {
    return base::err("Windows 资源管理器未响应，系统任务栏暂不可修改");
  }
  return primary;
}

base::Result<TaskbarVisibilityState> hide_taskbar(win::HWND primary) {
  win::UINT state = read_appbar_state(primary);
  {
    auto held = taskbar_saves().lock(kSavedAppbarPoisoned);
    if (!held) return base::err(held.error());
    // Only the first hide records, since a second would read the auto-hide bit that the first one
    // set. If the window already has the hidden look, that bit is taken as ours and dropped: with
    // ABS_AUTOHIDE 1 and ABS_ALWAYSONTOP 2, a state of 3 is remembered as 2.
    if (!(*held)->appbar_state) {
      (*held)->appbar_state = is_taskbar_window_hidden_look(primary) ? state & ~static_cast<win::UINT>(win::ABS_AUTOHIDE) : state;
    }
  }
  if (!(state & win::ABS_AUTOHIDE)) send_appbar_state(primary, state | static_cast<win::UINT>(win::ABS_AUTOHIDE));

  std::string failure;
  for (win::HWND w : find_secondary_taskbars(primary)) {
    {
      auto held = taskbar_saves().lock(kSavedWindowsPoisoned);
      if (!held) {
        failure = held.error();
        // Leaves the loop instead of returning, so that windows hidden in earlier rounds go
        // through the rollback below.
        break;
      }
      bool known = false;
      for (const auto& s : (*held)->windows) known = known || s.hwnd == handle_value(w);
      // Must come before the style change below, or the record would describe the hidden look. A
      // window already known keeps its first record.
      if (!known) (*held)->windows.push_back(state_before_hide(w));
    }
    win::SetWindowLongW(w, win::GWL_EXSTYLE, ex_style_of(w) | kTaskbarHiddenStyle);
    // The call below counts as failed only with a nonzero error code, so a stale code from an
    // earlier call has to be cleared first.
    win::SetLastError(0);
    if (!win::SetLayeredWindowAttributes(w, 0, 0, win::LWA_ALPHA) && win::GetLastError() != 0) {
      failure = "隐藏系统任务栏失败: " + win::text::last_windows_error_text();
      break;
    }
    win::ShowWindow(w, win::SW_SHOW);
  }
  if (!failure.empty()) {
    auto restored = restore_saved_taskbar_windows(primary);
    // The windows go first because their result decides the appbar fallback; if their restore
    // failed, they are treated as having been hidden. The caller gets the original failure, not
    // one from the rollback.
    restore_taskbar_appbar_state(primary, !restored || *restored);
    return base::err(failure);
  }
  return TaskbarVisibilityState{true, false, std::nullopt};
}

base::Result<TaskbarVisibilityState> show_taskbar(win::HWND primary) {
  // An error here returns before the appbar state is taken out of the saves, so a later show can
  // still use it.
  auto any_hidden = restore_saved_taskbar_windows(primary);
  if (!any_hidden) return base::err(any_hidden.error());
  auto appbar = restore_taskbar_appbar_state(primary, *any_hidden);
  if (!appbar) return base::err(appbar.error());
  clear_tray_cache_when_shown();
  return TaskbarVisibilityState{true, true, std::nullopt};
}

}  // namespace

std::string write_taskbar_visibility_state(const TaskbarVisibilityState& state) { return records::write_json(state); }

base::Guarded<TaskbarOperationLock>& taskbar_operation_lock() {
  static base::Guarded<TaskbarOperationLock> lock;
  return lock;
}

base::Guarded<TrayIconCache>& tray_icon_cache() {
  static base::Guarded<TrayIconCache> cache;
  return cache;
}

// Judged by the primary window's present look and not by the saves, so it also holds for a taskbar
// hidden by an earlier run.
bool taskbar_hidden_by_us() {
  auto primary = find_taskbar_window();
  return primary && is_taskbar_window_hidden_look(*primary);
}

base::Result<TaskbarVisibilityState> apply_taskbar_visibility(bool visible, win::UINT explorer_timeout_ms) {
  auto op = taskbar_operation_lock().lock(kTaskbarOperationPoisoned);
  if (!op) return base::err(op.error());
  auto primary = find_answering_taskbar(explorer_timeout_ms);
  if (!primary) return base::err(primary.error());
  return visible ? show_taskbar(*primary) : hide_taskbar(*primary);
}

base::Result<TaskbarRecoverySnapshot> capture_taskbar_snapshot(win::UINT explorer_timeout_ms) {
  auto op = taskbar_operation_lock().lock(kTaskbarOperationPoisoned);
  if (!op) return base::err(op.error());
  auto primary = find_answering_taskbar(explorer_timeout_ms);
  if (!primary) return base::err(primary.error());
  TaskbarRecoverySnapshot snapshot;
  bool hidden = is_taskbar_window_hidden_look(*primary);
  for (win::HWND w : find_secondary_taskbars(*primary)) snapshot.windows.push_back(state_before_hide(w));
  snapshot.appbar_state = read_appbar_state(*primary);
  // The primary's look decides for the appbar state, which is one value for the whole taskbar,
  // while each window's style is judged on its own.
  if (hidden) snapshot.appbar_state &= ~static_cast<win::UINT>(win::ABS_AUTOHIDE);
  return snapshot;
}

base::Status restore_taskbar_from_snapshot(const TaskbarRecoverySnapshot& snapshot, win::UINT explorer_timeout_ms) {
  {
    auto op = taskbar_operation_lock().lock(kTaskbarOperationPoisoned);
    if (!op) return base::err(op.error());
    auto primary = find_answering_taskbar(explorer_timeout_ms);
    if (!primary) return base::err(primary.error());
    restore::restore_taskbar_windows(find_secondary_taskbars(*primary), snapshot.windows,
                                     restore::Unsaved::LeftAloneUnlessHidden);
    send_appbar_state(*primary, restore::state_towards_visible(snapshot.appbar_state, read_appbar_state(*primary)));
    // Without this the next hide would keep the older appbar state and window records instead of
    // reading the restored ones.
    if (auto held = taskbar_saves().lock(kSavedAppbarPoisoned)) **held = TaskbarSaves{};
  }
  clear_tray_cache_when_shown();
  return base::ok();
}

void clear_tray_cache_when_shown() {
  auto primary = find_taskbar_window();
  // While the taskbar is missing or still hidden the cached icons are kept.
  if (!primary || is_taskbar_window_hidden_look(*primary)) return;
  if (auto held = tray_icon_cache().lock(kTrayIconCachePoisoned)) (*held)->clear();
}

TaskbarStyleGuard::TaskbarStyleGuard(win::HWND window) : window_(window) {
  ex_style_ = ex_style_of(window);
  if (ex_style_ & win::WS_EX_LAYERED) {
    had_layered_attributes_ = win::GetLayeredWindowAttributes(window, &layered_color_, &layered_alpha_, &layered_flags_);
  }
  was_visible_ = win::IsWindowVisible(window);
  // Either condition keeps hit tests from reaching the window. If neither holds, nothing is
  // changed and the destructor does nothing.
  if ((ex_style_ & win::WS_EX_TRANSPARENT) || !was_visible_) {
    win::SetWindowLongW(window, win::GWL_EXSTYLE,
                        (ex_style_ & ~(win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT)) | win::WS_EX_LAYERED);
    // Alpha 0 keeps the window invisible once the click-through bit is gone and it is shown.
    win::SetLayeredWindowAttributes(window, 0, 0, win::LWA_ALPHA);
    win::ShowWindow(window, win::SW_SHOWNOACTIVATE);
    // Blocks the calling thread for 80 ms, so each active guard costs its caller that long.
    win::Sleep(80);
    active_ = true;
  }
}

TaskbarStyleGuard::~TaskbarStyleGuard() {
  if (!active_) return;
  // The style goes back first, because layered attributes can be set only on a window that has
  // WS_EX_LAYERED.
  win::SetWindowLongW(window_, win::GWL_EXSTYLE, ex_style_);
  if (had_layered_attributes_) win::SetLayeredWindowAttributes(window_, layered_color_, layered_alpha_, layered_flags_);
  win::ShowWindow(window_, was_visible_ ? win::SW_SHOWNOACTIVATE : win::SW_HIDE);
}

// The guard cannot be copied; it is built directly in the caller's object, so the look is put back
// once, when that object ends.
TaskbarStyleGuard begin_taskbar_reveal(win::HWND window) { return TaskbarStyleGuard(window); }

// Windows limits which threads may change the foreground window. Sharing input state with the
// foreground thread and the target's thread for the length of the two calls gets round that limit.
void force_foreground_window(win::HWND window) {
  win::DWORD self = win::GetCurrentThreadId();
  win::DWORD foreground = win::GetWindowThreadProcessId(win::GetForegroundWindow(), nullptr);
  win::DWORD target = win::GetWindowThreadProcessId(window, nullptr);
  bool attached_foreground = foreground != 0 && foreground != self && win::AttachThreadInput(self, foreground, win::TRUE);
  // A thread is not attached to itself or attached twice: with self 10 and both foreground and
  // target 20, only the first attach happens.
  bool attached_target = target != 0 && target != self && target != foreground &&
                         win::AttachThreadInput(self, target, win::TRUE);
  win::BringWindowToTop(window);
  win::SetForegroundWindow(window);
  // Undoes just the attachments that succeeded; one left behind would keep the threads' input
  // queues tied together.
  if (attached_target) win::AttachThreadInput(self, target, win::FALSE);
  if (attached_foreground) win::AttachThreadInput(self, foreground, win::FALSE);
}

bool taskbar_auto_hides(win::HWND taskbar) {
  win::APPBARDATA data;
  // The size of APPBARDATA on 64-bit Windows: 4 bytes and 4 of padding, 8 for the handle, 4 and 4,
  // 16 for the rectangle, 8 for the last parameter.
  data.cbSize = 48;
  data.hWnd = taskbar;
  return (win::SHAppBarMessage(win::ABM_GETSTATE, &data) & static_cast<win::UINT_PTR>(win::ABS_AUTOHIDE)) != 0;
}

bool taskbar_auto_hides() {
  base::Result<win::HWND> taskbar = find_taskbar_window();
  return taskbar && taskbar_auto_hides(*taskbar);
}

}  // namespace shell

namespace records {

std::string write_json(const TaskbarVisibilityState& v) { return to_json(v); }
std::string write_json(const std::vector<TrayIconEntry>& v) { return to_json(v); }

}  // namespace records
