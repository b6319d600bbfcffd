// This program's own settings: `settings.json` in the application data directory that the shell
// resolves for it. Every error is a settings error's text.
#pragma once

#include <filesystem>

#include "app/settings/app_settings.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace settings {

base::Result<std::filesystem::path> program_settings_dir(const appshell::AppHandle& app);
// The stored record, normalised (see load_app_settings).
base::Result<AppSettings> load_program_settings(const appshell::AppHandle& app);
// Turns hideSystemTaskbar off by a load-modify-save, so that a concurrent change of another setting
// survives, and sends "settings-updated" with the stored record to every page.
base::Status clear_hide_system_taskbar(const appshell::AppHandle& app);

}  // namespace settings
