// dwmapi: window attributes of the Desktop Window Manager (cloaking, frame bounds).
#pragma once

#include "platform/win/types.h"

namespace win {

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, LPVOID value, DWORD size);

}  // namespace win
