// The order of the program's life in one place: the setup hook's steps, the start-up threads' and
// the tray's ports and the shutdown steps. Each subsystem adds its steps here, where the order puts them.
#pragma once

#include <optional>
#include <vector>

#include "app/phase.h"
#include "app/startup.h"
#include "app/tray_menu.h"
#include "platform/appshell/handle.h"

namespace app {

std::vector<Step> setup_steps(const appshell::AppHandle& app);
// The setup hook: runs the setup steps; only the first two can fail it.
base::Status app_setup_hook(const appshell::AppHandle& app);
// The tray's actions on the running program.
TrayPorts tray_ports(const appshell::AppHandle& app);
std::vector<Step> shutdown_steps(const appshell::AppHandle& app);

// Gives back the dock's and the top bar's AppBar strips (every way out of the program).
base::Status release_app_bars();

// Posts the show of the main window; `force` shows it even when the user hid it.
void post_show_main_window(const appshell::AppHandle& app, bool force);

// `enabled` of dock_window.json; none when it is missing or does not read.
std::optional<bool> read_dock_enabled(const appshell::AppHandle& app);

}  // namespace app
