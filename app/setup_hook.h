// The small routines of the setup hook's steps (app_setup_hook, phases.h): the application data
// directory, the shell's icon cache, the leftovers of earlier writers and the main window's icon.
#pragma once

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace app {

// "unable to resolve app data directory" or "file IO failed: " + the system's text.
base::Status ensure_app_data_dir(const appshell::AppHandle& app);

base::Status refresh_shell_icon_cache(const appshell::AppHandle& app);

// Removes what writers that are no longer running left behind in the application data directory and
// the icon caches: their temporary files, and a recovery marker's temporary (its one writer, this
// program, has not begun writing yet). Runs before anything of this process writes there.
void remove_stale_temporary_files(const appshell::AppHandle& app);

// Sets the built-in 512 × 512 image as the main window's icon; failures are skipped.
void set_main_window_icon(const appshell::AppHandle& app);

}  // namespace app
