// A window's class name as text, for the code that tells windows apart by their class.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace win {

// GetClassNameW up to the longest name a class may have (256); empty when it cannot be read.
std::u16string window_class_name(HWND window);

}  // namespace win
