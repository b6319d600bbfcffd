/*
 * Reads a window's class name through a fixed buffer of 256 characters plus the terminator.
 */
#include "platform/win/window_class.h"

#include "platform/win/user32.h"

namespace win {

std::u16string window_class_name(HWND window) {
  WCHAR buffer[257] = {};
  const int n = GetClassNameW(window, buffer, 257);
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n)) : std::u16string();
}

}  // namespace win
