// The plugins start-up registers, in this order: single instance, external opener, updater, global
// shortcuts, launch at startup; plus the tray icon, file and folder pickers, the local-file scope and
// the shell's path service. Native code drives them through these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/appshell/app.h"

namespace appshell {

// Single instance: the first start takes a lock named after the identifier and listens on a local
// socket; a later start sends its arguments and working directory there and ends with code 0. The
// callback runs on the first instance's UI thread.
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(SecondInstanceHandler on_second_instance);

// External opener: opens URLs and paths with the system's handlers; pages reach it as
// "plugin:opener|open_url", allowed only for URLs matching the opener's scope.
Plugin opener();
base::Status open_url(const AppHandle& app, std::string_view url);
base::Status open_path(const AppHandle& app, const std::filesystem::path& path);
base::Status reveal_item_in_dir(const AppHandle& app, const std::filesystem::path& path);

// Updater: checks the signed manifest at the configured endpoints and downloads and verifies the
// package (minisign signatures against the configured public key). Installing records what would run.
// Where installing saves the package, in the local application data folder.
inline constexpr const char* kUpdatesFolder = "updates";
struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;
  std::string raw_json;
  std::string url;        // this platform's package
  std::string signature;  // Base64 of the package's minisign signature file
};
struct DownloadProgress {
  enum class Kind { Started, Progress, Finished } kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
Plugin updater();
// Semantic-version order ("v" prefix allowed; a pre-release is older than its release).
bool is_newer_version(const std::string& candidate, const std::string& current);
// Blocking network work: call off the UI thread. Nothing newer gives no update.
base::Result<std::optional<PendingUpdate>> check_for_update(const AppHandle& app);
base::Status download_update(const AppHandle& app, const PendingUpdate& update,
                             const std::function<void(const DownloadProgress&)>& on_progress);
base::Status install_update(const AppHandle& app, const PendingUpdate& update);
// The id of the one pending record of `update`'s release, made when there is none; past
// kMaxPendingUpdates releases the oldest record is let go of.
inline constexpr std::size_t kMaxPendingUpdates = 8;
std::uint64_t remember_pending_update(const AppHandle& app, const PendingUpdate& update);

// Global shortcuts: a registry only (no key is grabbed by the shell itself).
Plugin global_shortcut();
base::Status register_shortcut(const AppHandle& app, std::string_view accelerator);
base::Status unregister_shortcut(const AppHandle& app, std::string_view accelerator);
bool is_shortcut_registered(const AppHandle& app, std::string_view accelerator);

// Launch at startup, recorded in the session's registry (Run key, value named after the product).
Plugin autostart(std::vector<std::string> extra_args);
base::Status enable_autostart(const AppHandle& app);
base::Status disable_autostart(const AppHandle& app);
base::Result<bool> is_autostart_enabled(const AppHandle& app);

// Tray icon and its menu, held by the session; handlers run on the UI thread. A right-click shows the
// menu (after `on_icon_event`, with the texts as they are then) and the chosen id reaches `on_menu_event`.
enum class MouseButton { Left, Right, Middle };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  bool released = true;  // Click: the button went up (false: it went down)
};
struct TrayConfig {
  Icon icon;
  std::vector<MenuItem> menu;
  std::string tooltip;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon_event;
  std::function<void(const AppHandle&, std::string_view item_id)> on_menu_event;
};
base::Status build_tray(const AppHandle& app, TrayConfig config);
base::Status set_tray_menu_item_text(const AppHandle& app, std::string_view item_id, std::string_view text);

// File and folder pickers, answered by the session; none when the user cancels.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct PickerOptions {
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  std::vector<FileFilter> filters;
};
base::Result<std::optional<std::filesystem::path>> pick_file(const AppHandle& app, const PickerOptions& options);
base::Result<std::optional<std::filesystem::path>> pick_folder(const AppHandle& app, const PickerOptions& options);

// Local-file protocol: pages may read files only inside the folders allowed here (not recursive: the
// folder and the entries directly in it). A path that leaves them is never served. A folder that
// cannot be allowed answers the system's error text ("<message> (os error N)").
base::Status allow_directory(const AppHandle& app, const std::filesystem::path& dir, bool recursive);
// The page URL under which a local file is served (what the page's convertFileSrc builds).
std::string local_file_url(const AppHandle& app, const std::filesystem::path& path);

// Path service: the per-user roaming and local application data folders named after the identifier.
base::Result<std::filesystem::path> app_data_dir(const AppHandle& app);
base::Result<std::filesystem::path> app_local_data_dir(const AppHandle& app);

}  // namespace appshell
