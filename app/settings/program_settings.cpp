/*
 * Binds the settings file routines to the data directory that the shell resolves for the program.
 * The directory is resolved anew on each call, and structured settings errors are flattened to
 * text so that callers handle one error type.
 */
#include "app/settings/program_settings.h"

#include "app/records/events.h"
#include "app/settings/settings_file.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"

namespace settings {

base::Result<std::filesystem::path> program_settings_dir(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(SettingsError::app_data_dir().text());
  return std::move(*dir);
}

base::Result<AppSettings> load_program_settings(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = program_settings_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  SettingsResult<AppSettings> loaded = load_app_settings(*dir);
  if (!loaded) return base::err(loaded.error().text());
  return std::move(*loaded);
}

base::Status clear_hide_system_taskbar(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = program_settings_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  SettingsResult<AppSettings> saved = update_app_settings(*dir, [](AppSettings& s) { s.hideSystemTaskbar = false; });
  // Leaving here on a failed save keeps the pages from being told of a change that was not stored.
  if (!saved) return base::err(saved.error().text());
  (void)appshell::emit_event(app, records::event<records::EventId::settings_updated>(*saved));
  // The event's result was dropped, so success means that the flag was saved, not that a page
  // heard of it.
  return base::ok();
}

}  // namespace settings
