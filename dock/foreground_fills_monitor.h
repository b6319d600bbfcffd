// Whether the foreground application fills the monitor of one of this program's windows: maximized, or
// covering the work area or the whole monitor to within 2 pixels. The dock and the top bar step back
// in the z-order while it holds.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace dock {

// The reference window is the one labelled `label`; missing, it fails with "<label> window is not available".
base::Result<bool> is_foreground_app_maximized_or_fullscreen(const appshell::AppHandle& app, std::string_view label);

}  // namespace dock
