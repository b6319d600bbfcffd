// Small routines the dock modules share: a window's session handle and class name, a move or size that
// keeps the z-order, the Windows taskbar's auto-hide state, and the re-hide thread after a taskbar change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/appshell/app.h"
#include "platform/appshell/ui_thread_op.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"
#include "platform/win/window_class.h"
#include "shell/window_calls.h"

namespace dock {

using shell::window_hwnd;
using win::window_class_name;

// SetWindowPos with no insert-after window and the caller's flags (SWP_NOZORDER, so the null handle is
// never a z-order target); a failure is the system error's text, one with last error 0 counts as done.
base::Status set_window_position(win::HWND hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, win::UINT flags);
// Any SetWindowPos, with the same failure rule.
using shell::set_window_pos_checked;

// ABM_GETSTATE of "Shell_TrayWnd" has ABS_AUTOHIDE; false without a taskbar.
bool is_taskbar_auto_hide();

// Runs `op` on the UI thread, which owns the dock's windows: at once when called there, otherwise posted
// and awaited for at most 5 s. Callers hold no lock while they wait.
template <class R>
R on_dock_ui_thread(const appshell::AppHandle& app, std::function<R()> op) {
  if (appshell::is_ui_thread(app)) return op();
  appshell::PostToUiThread post = [app](std::function<void()> task) {
    return appshell::run_on_ui_thread(app, std::move(task));
  };
  return appshell::run_on_ui_thread_bounded<R>(post, std::move(op));
}

// Saturating signed 32-bit arithmetic for positions.
using shell::saturate_i32;

}  // namespace dock
