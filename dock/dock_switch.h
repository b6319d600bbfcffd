// Switching the dock on and off. Off also gives the Windows taskbar back and clears `hideSystemTaskbar`:
// the taskbar stays hidden only while the dock is on. UI thread only.
#pragma once

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"

namespace dock {

base::Status apply_dock_window_visible(const appshell::AppHandle& app, bool visible);

}  // namespace dock
