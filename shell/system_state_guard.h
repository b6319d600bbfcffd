// Guarded changes of the taskbar's and the desktop icons' visibility during normal running: the
// recovery marker records what must be put back before anything is hidden and forgets it once things
// are visible again; hiding is refused without a recovery session. Each whole change of one kind runs
// alone, so a show can never clear the marker after a concurrent hide has recorded it.
#pragma once

#include <mutex>

#include "base/result.h"
#include "shell/desktop_icon.h"
#include "shell/taskbar.h"

namespace shell {

inline constexpr const char* kNoRecoverySession = "系统状态恢复看护进程未启动，已拒绝修改系统状态";

base::Result<TaskbarVisibilityState> set_taskbar_visible_guarded(bool visible);
base::Result<DesktopIconState, DesktopIconError> set_desktop_icons_visible_guarded(bool visible);

// For other changes of the taskbar's look (the notification-area reveal): holding this keeps every
// guarded taskbar change out until it is released.
std::unique_lock<std::timed_mutex> lock_taskbar_changes();

// Names `window` in the marker before its AppBar strip is registered, so that whoever restores after
// the program has died gives the strip back. Without a session the strip is registered all the same.
void record_app_bar_window(win::HWND window);

}  // namespace shell
