/*
 * Both functions resolve the application data directory from the app handle, convert it to a
 * Windows path and call the overload of the same name that needs no handle; an unresolved
 * directory ends the step with its error.
 */
#include "shell/recovery_startup.h"

#include "app/settings/settings_file.h"
#include "platform/appshell/plugins.h"
#include "shell/desktop_icon_log.h"
#include "shell/recovery_session.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

base::Status initialize_system_state_recovery(const appshell::AppHandle& app) {
  auto dir = appshell::app_data_dir(app);
  if (!dir) return base::err(dir.error());
  RecoveryStartOptions options;
  options.app_data_dir = win::file::windows_path_of_host(dir->string());
  // The host path is captured by value, so the reader outlives this call; it loads the settings
  // anew whenever it is called.
  options.read_auto_hide_desktop_icons = [host = *dir]() -> base::Result<bool> {
    auto settings = settings::load_app_settings(host);
    if (!settings) return base::err(settings.error().text());
    return settings->autoHideDesktopIcons;
  };
  return initialize_system_state_recovery(options);
}

base::Result<std::u16string> init_desktop_icon_log(const appshell::AppHandle& app) {
  auto dir = appshell::app_data_dir(app);
  if (!dir) return base::err(dir.error());
  return init_desktop_icon_log(win::file::windows_path_of_host(dir->string()));
}

}  // namespace shell
