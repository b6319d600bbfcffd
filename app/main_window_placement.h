// Placing the main window: its geometry read off the window and saved on every hide and at exit (the
// file is app/settings/main_window_state_file.h's), put back at start-up through the rules of
// main_window_geometry.h, and the window kept inside a work area.
#pragma once

#include <filesystem>
#include <optional>

#include "app/main_window_geometry.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace app {

inline constexpr const char* kMainWindowLabel = "main";

base::Result<std::filesystem::path> main_window_state_path(const appshell::AppHandle& app);

// None when the path, the file or its content fails.
std::optional<settings::MainWindowState> load_main_window_state(const appshell::AppHandle& app);
// UI thread. A missing or minimised window writes nothing and succeeds.
base::Status save_main_window_state(const appshell::AppHandle& app);
// UI thread; every failure is ignored.
void restore_main_window_state(const appshell::AppHandle& app);
// Moves the main window inside its monitor's work area (fit_into_work_area): at a show on the UI thread,
// after a strip was taken on the thread that took it. Failures are ignored.
void keep_main_window_inside_work_area(const appshell::AppHandle& app);

}  // namespace app
