// The notification area's overflow flyout (the window of hidden notification icons): finding it and
// whether it is in front. The dock keeps below it while it is open.
#pragma once

#include "base/result.h"
#include "platform/win/types.h"

namespace shell {

inline constexpr const char* kTrayOverflowNotFound = "未找到 Windows 系统托盘浮窗，请确认系统存在隐藏的托盘图标";

// "TopLevelWindowForOverflowXamlIsland" first, then "NotifyIconOverflowWindow".
base::Result<win::HWND> find_tray_overflow_window();
// The flyout exists, is visible, and the foreground window is the flyout, lies under it or is its child.
bool is_tray_overflow_foreground();

}  // namespace shell
