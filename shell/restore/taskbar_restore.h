// Putting taskbar windows back from their saved looks, shared by the main program and the watchdog:
// the hidden look, the taskbar window list, one window's restore and the AppBar state messages.
#pragma once

#include <cstdint>
#include <vector>

#include "app/records/recovery_marker.h"
#include "base/result.h"
#include "platform/win/types.h"

namespace shell::restore {

// The program's hidden look, with alpha 0.
inline constexpr win::LONG kTaskbarHiddenStyle = win::WS_EX_NOACTIVATE | win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;

// A taskbar window's look before the program hid it, as the marker records it.
using records::TaskbarWindowRecoveryState;

// Whether a saved look may be put back: it shows the window and lets the pointer reach it. The marker
// is a file anyone may rewrite, and a restore only ever makes the taskbar more visible; a look that
// fails this is replaced by the conservative one (see `restore_taskbar_window`).
inline constexpr std::uint8_t kMinVisibleAlpha = 64;
bool is_visible_look(const TaskbarWindowRecoveryState& look);

// The AppBar state to send back: the saved one, except that auto-hide is never turned on by a restore.
win::UINT state_towards_visible(win::UINT saved, win::UINT now);

// The cause when Explorer has made no taskbar (not started yet, or restarting).
inline constexpr const char* kNoTaskbarWindow = "Windows 资源管理器尚未创建任务栏窗口";

// "Shell_TrayWnd"; the error names the Windows error, or `kNoTaskbarWindow` when there is none.
base::Result<win::HWND> find_taskbar_window();
// The primary taskbar first, then every secondary one in the order Windows lists them.
std::vector<win::HWND> find_secondary_taskbars(win::HWND primary);
bool is_taskbar_window_hidden_look(win::HWND window);
// True when Explorer answers a message to the window within the time-out (SMTO_ABORTIFHUNG).
bool explorer_answers(win::HWND window, win::UINT timeout_ms);

win::UINT read_appbar_state(win::HWND primary);
void send_appbar_state(win::HWND primary, win::UINT state);

// How a window without a saved look of its own handle is treated.
enum class Unsaved {
  // The main program's saves name the windows it hid: one without is put back only when it looks hidden.
  LeftAloneUnlessHidden,
  // The watchdog restores after the main program ended, maybe after an Explorer restart that gave the
  // windows new handles: the save at the window's position applies, and a window without one is still
  // made click-through-free and shown.
  ByPositionThenShown,
};

// Puts one window back; returns whether it was in the hidden look. With no save, or a save that is no
// visible look, the conservative look: a window in the hidden look loses the three bits of it (and so
// its layered attributes), any other keeps its style less WS_EX_TRANSPARENT. Windows gives no results
// worth reading here; the caller checks the look.
bool restore_taskbar_window(win::HWND window, const TaskbarWindowRecoveryState* saved, Unsaved unsaved);
// Every window with its save (the first of its handle); returns whether any was in the hidden look.
bool restore_taskbar_windows(const std::vector<win::HWND>& windows,
                             const std::vector<TaskbarWindowRecoveryState>& saved, Unsaved unsaved);

}  // namespace shell::restore
