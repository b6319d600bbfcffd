// Window calls the shell's and the dock's windows share: a web-view window's session handle, SetWindowPos
// whose failure is the system error's text (a failure with last error 0 counts as done), and saturating
// 32-bit arithmetic for positions.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"

namespace shell {

base::Result<win::HWND> window_hwnd(const appshell::Window& window);
base::Status set_window_pos_checked(win::HWND hwnd, win::HWND insert_after, int x, int y, int cx, int cy,
                                    win::UINT flags);
std::int32_t saturate_i32(std::int64_t v);

}  // namespace shell
