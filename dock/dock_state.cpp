/*
 * Holds the dock state shared across the process and reads and writes the dock's stored
 * configuration. Flags and placement record live in one object built on first use, and callers
 * receive references into it. A position save reads the current record, changes its coordinates
 * and writes the whole record back through save_dock_file, which sets a damaged file aside before
 * replacing it. Read failures turn into an absent record, while write failures are logged and
 * returned.
 */
#include "dock/dock_state.h"

#include <cstdio>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/leftover_files.h"
#include "platform/appshell/plugins.h"

namespace dock {

namespace {

// The state every dock module shares. Never destroyed: the UI thread and workers may still reach it at exit.
struct SharedDockState {
  DockFlags flags;
  LazyGuarded<std::optional<DockAppBarPlacement>> placement;
};

// Initialization of a local static is thread-safe, so the first call may come from any thread and
// the reference stays valid afterwards.
SharedDockState& shared_state() {
  static auto* s = new SharedDockState;
  return *s;
}

}  // namespace

DockFlags& dock_flags() { return shared_state().flags; }

namespace {

base::Result<std::filesystem::path> dock_window_config_path(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  return *dir / kDockConfigFile;
}

// A failed read and a failed parse both give an empty result. write_dock_window_config uses this
// same function to tell a sound file, so readers and writer agree on what counts as damaged.
std::optional<DockWindowConfig> read_dock_window_config_file(const std::filesystem::path& path) {
  base::Result<std::string> text = base::read_stored_file(path, kMaxDockFileBytes);
  if (!text) return std::nullopt;
  base::Result<DockWindowConfig> config = records::parse_dock_window_config(*text);
  if (!config) return std::nullopt;
  return *config;
}

}  // namespace

std::optional<DockWindowConfig> read_dock_window_config(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> path = dock_window_config_path(app);
  if (!path) return std::nullopt;
  return read_dock_window_config_file(*path);
}

base::Status save_dock_file(const std::filesystem::path& path, std::string_view file_name,
                            const std::function<bool(const std::filesystem::path&)>& readable, std::string_view bytes) {
  // The name is a string_view, which need not end in a null character, so its length is passed to
  // the format explicitly.
  auto failed = [&](std::string_view io_text) {
    std::string error = "file IO failed: " + std::string(io_text);
    std::fprintf(stderr, "failed to save %.*s: %s\n", static_cast<int>(file_name.size()), file_name.data(), error.c_str());
    return base::err(std::move(error));
  };
  std::error_code ec;
  // The error_code form reports failure without throwing, and a folder that already exists is no
  // error.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return failed(base::io_error_text(ec.value()));
  // A damaged file is kept aside, not lost to the replacement.
  if (base::Status kept = base::keep_damaged_file(path, readable); !kept) return failed(kept.error());
  // Reached only after the step above succeeded: if a damaged file could not be kept, the function
  // returns with that file still in place.
  if (base::Status written = base::write_file_atomic(path, bytes); !written) return failed(written.error());
  return base::ok();
}

base::Status write_dock_window_config(const appshell::AppHandle& app, const DockWindowConfig& config) {
  base::Result<std::filesystem::path> path = dock_window_config_path(app);
  if (!path) return base::err(std::move(path).error());
  return save_dock_file(*path, kDockConfigFile, [](const auto& p) { return read_dock_window_config_file(p).has_value(); },
                        records::write_dock_window_config(config));
}

bool dock_enabled_in_file(const appshell::AppHandle& app) {
  std::optional<DockWindowConfig> config = read_dock_window_config(app);
  return config ? config->enabled : true;
}

namespace {

// The file's record for a writer that changes only the position: `enabled` follows the readers' rule,
// so a damaged file is never turned into "switched off" by a move.
DockWindowConfig dock_config_for_position_update(const appshell::AppHandle& app) {
  std::optional<DockWindowConfig> config = read_dock_window_config(app);
  if (config) return *config;
  DockWindowConfig base;
  base.enabled = true;
  return base;
}

}  // namespace

// Example: with no readable file, a dock moved to (100, 900) is stored as enabled with those
// coordinates. With a readable one, the other fields are carried over unchanged.
base::Status save_dock_position_at(const appshell::AppHandle& app, appshell::PhysicalPosition position) {
  DockWindowConfig config = dock_config_for_position_update(app);
  config.position_x = position.x;
  config.position_y = position.y;
  return write_dock_window_config(app, config);
}

base::Status save_dock_position(const appshell::AppHandle& app, const appshell::Window& dock) {
  base::Result<appshell::PhysicalPosition> position = appshell::outer_position(dock);
  if (!position) return base::ok();
  return save_dock_position_at(app, *position);
}

PlacementLock& dock_app_bar_placement_lock() { return shared_state().placement.get(); }
// The placement lookup in dock_window.cpp uses this form, so merely computing a position does not
// create the lock.
PlacementLock* dock_app_bar_placement_lock_if_created() { return shared_state().placement.if_created(); }

}  // namespace dock
