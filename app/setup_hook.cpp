/*
 * Prepares the application data directory, the shell's icon cache and the main window's icon, and
 * clears temporary files left by earlier writers. The first two steps report a status; the
 * clean-up and the window icon are best effort and return nothing, so their caller does not learn
 * of a failure.
 */
#include "app/setup_hook.h"

#include <system_error>

#include "app/icons.h"
#include "app/main_window_placement.h"
#include "app/shell_icon_cache.h"
#include "base/error_text.h"
#include "base/leftover_files.h"
#include "base/text.h"
#include "files/favicon.h"
#include "files/icon_cache.h"
#include "files/search_index.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"
#include "platform/win/shell32.h"
#include "shell/recovery_marker.h"

namespace app {
namespace {

void notify_icons_changed() {
  // An association change concerns no particular item, so both item pointers are null.
  win::SHChangeNotify(win::SHCNE_ASSOCCHANGED, 0 /* SHCNF_IDLIST */, nullptr, nullptr);
}

}  // namespace

base::Status ensure_app_data_dir(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err("unable to resolve app data directory");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The error-code overload does not report an existing directory as a failure, so repeated calls
  // succeed.
  if (ec) return base::err("file IO failed: " + base::io_error_text(ec.value()));
  return base::ok();
}

base::Status refresh_shell_icon_cache(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  // The notification is handed over as a callback because it should run only when the stored
  // marker is out of date.
  return refresh_shell_icon_cache_in(*dir, notify_icons_changed);
}

void remove_stale_temporary_files(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return;
  (void)base::remove_stale_temporaries(*dir, {std::string(files::kSnapshotFileName)});
  (void)base::remove_stale_temporaries(*dir / files::kIconCacheFolder);
  // This folder is resolved separately, so a failure to find it skips its own clean-up and not the
  // steps after it.
  if (base::Result<std::filesystem::path> favicons = files::favicon_cache_dir(app))
    (void)base::remove_stale_temporaries(*favicons);
  // A package an install was saving when it was killed (tens of MiB).
  if (base::Result<std::filesystem::path> local = appshell::app_local_data_dir(app))
    (void)base::remove_stale_temporaries(*local / appshell::kUpdatesFolder);
  const std::u16string marker = base::utf8_to_utf16_lossy((*dir / shell::kRecoveryMarkerFileName).string());
  // Removing a file that is not there is no error, and other failures land in this code, which is
  // not examined.
  std::error_code ignored;
  std::filesystem::remove(base::utf16_to_utf8_lossy(shell::recovery_marker_temp_path(marker)), ignored);
}

void set_main_window_icon(const appshell::AppHandle& app) {
  std::optional<RgbaImage> image = decode_png_rgba(window_icon_png());
  // An image that cannot be decoded leaves the window's current icon in place.
  if (!image) return;
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return;
  (void)appshell::set_icon(*window, appshell::Icon{image->width, image->height, std::move(image->rgba)});
}

}  // namespace app
