// The tray icon: built once by the setup hook with its menu and its two handlers, which act
// through the ports wired in phases.cpp.
#pragma once

#include "app/tray_menu.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace app {

// Builds the tray icon; a missing icon image (built-in one undecodable, no default window icon)
// stops the program with "application tray icon is missing".
base::Status build_tray(const appshell::AppHandle& app, const TrayPorts& ports);

}  // namespace app
