/*
 * Finds the taskbar windows, judges whether they look hidden, and makes them visible again.
 * restore_taskbar_windows pairs each window with a saved look, and restore_taskbar_window applies
 * that look or, without a usable one, removes the hiding styles. The remaining functions read and
 * set the AppBar state and probe whether Explorer answers.
 */
#include "shell/restore/taskbar_restore.h"

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace shell::restore {

namespace {

constexpr win::UINT kFrameRefresh = win::SWP_SHOWWINDOW | win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE |
                                    win::SWP_NOZORDER | win::SWP_NOMOVE | win::SWP_NOSIZE;  // 0x77

std::int64_t handle_value(win::HWND w) { return static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(w)); }

}  // namespace

base::Result<win::HWND> find_taskbar_window() {
  // Cleared so that an older error code is not reported as the reason for this search.
  win::SetLastError(0);
  win::HWND w = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (w) return w;
  // Finding nothing is no error to Windows: its text would read as success.
  if (win::GetLastError() == 0) return base::err(std::string("未找到 Windows 系统任务栏: ") + kNoTaskbarWindow);
  return base::err("未找到 Windows 系统任务栏: " + win::text::last_windows_error_text());
}

// The primary stays at index 0 and the others follow in search order, which matters where looks
// are matched by position.
std::vector<win::HWND> find_secondary_taskbars(win::HWND primary) {
  std::vector<win::HWND> out{primary};
  win::HWND after = nullptr;
  while (win::HWND w = win::FindWindowExW(nullptr, after, u"Shell_SecondaryTrayWnd", nullptr)) {
    out.push_back(w);
    after = w;
  }
  return out;
}

// Needs the full hidden style and an alpha of 0 that is in force; a window whose layered
// attributes cannot be read counts as not hidden.
bool is_taskbar_window_hidden_look(win::HWND window) {
  if ((win::GetWindowLongW(window, win::GWL_EXSTYLE) & kTaskbarHiddenStyle) != kTaskbarHiddenStyle) return false;
  win::COLORREF key = 0;
  win::BYTE alpha = 255;
  win::DWORD flags = 0;
  if (!win::GetLayeredWindowAttributes(window, &key, &alpha, &flags)) return false;
  return alpha == 0 && (flags & win::LWA_ALPHA);
}

// WM_NULL does nothing in the receiver, so a nonzero return only says that the window's thread
// handles messages.
bool explorer_answers(win::HWND window, win::UINT timeout_ms) {
  win::DWORD_PTR result = 0;
  return win::SendMessageTimeoutW(window, win::WM_NULL, 0, 0, win::SMTO_ABORTIFHUNG, timeout_ms, &result) != 0;
}

win::UINT read_appbar_state(win::HWND primary) {
  win::APPBARDATA data;
  data.hWnd = primary;
  return static_cast<win::UINT>(win::SHAppBarMessage(win::ABM_GETSTATE, &data));
}

void send_appbar_state(win::HWND primary, win::UINT state) {
  win::APPBARDATA data;
  data.hWnd = primary;
  data.lParam = static_cast<win::LPARAM>(state);
  win::SHAppBarMessage(win::ABM_SETSTATE, &data);
}

// Decides whether a saved look is fit to be put back. A click-through or colour-keyed look is
// refused; a stored alpha counts only when LWA_ALPHA is set.
bool is_visible_look(const TaskbarWindowRecoveryState& look) {
  if (look.ex_style & win::WS_EX_TRANSPARENT) return false;
  if (!(look.ex_style & win::WS_EX_LAYERED) || !look.had_layered_attributes) return true;
  if (look.layered_flags & win::LWA_COLORKEY) return false;
  return !(look.layered_flags & win::LWA_ALPHA) || look.layered_alpha >= kMinVisibleAlpha;
}

// Never turns auto-hide on: with ABS_AUTOHIDE as 1, saved 3 and now 2 give 2, while saved 3 and
// now 3 give 3.
win::UINT state_towards_visible(win::UINT saved, win::UINT now) {
  return (now & win::ABS_AUTOHIDE) ? saved : saved & ~static_cast<win::UINT>(win::ABS_AUTOHIDE);
}

// The result tells whether the window looked hidden beforehand, not whether the restore worked.
bool restore_taskbar_window(win::HWND w, const TaskbarWindowRecoveryState* saved, Unsaved unsaved) {
  win::LONG style = win::GetWindowLongW(w, win::GWL_EXSTYLE);
  bool hidden = is_taskbar_window_hidden_look(w);
  // A saved look that is itself not visible is dropped, so the window takes the path without one
  // instead of being hidden again.
  if (saved && !is_visible_look(*saved)) saved = nullptr;
  if (!saved && !hidden && unsaved == Unsaved::LeftAloneUnlessHidden) return false;
  // Must run while the layered bit is still set, since the attributes can only be set on a layered
  // window and the style changes below may clear it.
  if ((style & kTaskbarHiddenStyle) == kTaskbarHiddenStyle) win::SetLayeredWindowAttributes(w, 0, 255, win::LWA_ALPHA);
  if (saved) {
    win::SetWindowLongW(w, win::GWL_EXSTYLE, saved->ex_style);
    if (saved->had_layered_attributes) {
      win::SetLayeredWindowAttributes(w, saved->layered_color, saved->layered_alpha, saved->layered_flags);
    } else if (saved->ex_style & win::WS_EX_LAYERED) {
      // A window that has just become layered is not drawn until its attributes are set, so it is
      // made opaque.
      win::SetLayeredWindowAttributes(w, 0, 255, win::LWA_ALPHA);
    }
  } else if (hidden) {
    win::SetWindowLongW(w, win::GWL_EXSTYLE, style & ~kTaskbarHiddenStyle);
  } else {
    // The window was not hidden, so only click-through is removed and a layered style it has is
    // kept.
    win::SetWindowLongW(w, win::GWL_EXSTYLE, style & ~win::WS_EX_TRANSPARENT);
  }
  win::ShowWindow(w, win::SW_SHOW);
  // Style changes made through SetWindowLongW may take effect only after SWP_FRAMECHANGED; the
  // zero position and size are ignored because of the flags.
  win::SetWindowPos(w, nullptr, 0, 0, 0, 0, kFrameRefresh);
  return hidden;
}

bool restore_taskbar_windows(const std::vector<win::HWND>& windows,
                             const std::vector<TaskbarWindowRecoveryState>& saved, Unsaved unsaved) {
  bool any_hidden = false;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const TaskbarWindowRecoveryState* look = nullptr;
    for (const auto& s : saved) {
      if (s.hwnd == handle_value(windows[i])) {
        look = &s;
        break;
      }
    }
    // Handles change when Explorer restarts, so the second window may then take the second saved
    // look; with two looks saved, a third window gets none.
    if (!look && unsaved == Unsaved::ByPositionThenShown && i < saved.size()) look = &saved[i];
    // The call stands left of the || so that it runs for every window, even after one was found
    // hidden.
    any_hidden = restore_taskbar_window(windows[i], look, unsaved) || any_hidden;
  }
  return any_hidden;
}

}  // namespace shell::restore
