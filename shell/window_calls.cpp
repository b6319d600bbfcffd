/*
 * Wraps native window calls so that their failures come back as results, and narrows 64-bit
 * positions to the 32 bits those calls take.
 */
#include "shell/window_calls.h"

#include <limits>

#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace shell {

base::Result<win::HWND> window_hwnd(const appshell::Window& window) {
  base::Result<std::uintptr_t> handle = appshell::native_handle(window);
  if (!handle) return base::err(std::move(handle).error());
  return reinterpret_cast<win::HWND>(*handle);
}

base::Status set_window_pos_checked(win::HWND hwnd, win::HWND insert_after, int x, int y, int cx, int cy,
                                    win::UINT flags) {
  // Clears any code left by an earlier call, which would otherwise be reported as this call's
  // failure.
  win::SetLastError(0);
  if (win::SetWindowPos(hwnd, insert_after, x, y, cx, cy, flags)) return base::ok();
  const win::DWORD code = win::GetLastError();
  if (code == 0) return base::ok();
  return base::err(win::text::windows_error_text(code));
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647. Sums must already be formed in 64
// bits.
std::int32_t saturate_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace shell
