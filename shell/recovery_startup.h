// The recovery steps as the application core runs them: the setup hook opens the recovery session
// and the desktop-icon log with the application's own data directory and settings; the exit handler
// and the tray's quit item call `restore_system_state_on_exit` (recovery_session.h).
#pragma once

#include <string>

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace shell {

// Setup hook, after the application data directory exists. On an error the hook writes
// "failed to initialize system state recovery watchdog: " + the text to stderr and goes on.
base::Status initialize_system_state_recovery(const appshell::AppHandle& app);

// Setup hook, right after the step above whatever its outcome. On an error the hook writes
// "failed to initialize desktop icon diagnostics: " + the text to stderr and goes on.
base::Result<std::u16string> init_desktop_icon_log(const appshell::AppHandle& app);

}  // namespace shell
