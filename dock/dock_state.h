// What every dock module shares: `dock_window.json` (the switch and the last position), the four dock
// flags and the AppBar placement record behind its lazily created lock.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/records/dock_files.h"
#include "app/settings/app_settings.h"
#include "base/result.h"
#include "base/sync.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char* kDockLabel = "dock-window";
inline constexpr const char* kDockConfigFile = "dock_window.json";
// The dock's and the ball's stored files hold a few hundred bytes; a bigger one is taken as damaged.
inline constexpr std::size_t kMaxDockFileBytes = 1u << 20;
inline constexpr const char* kPlacementLockFailed = "Dock AppBar placement lock failed";

using records::DockWindowConfig;

// Single bytes read and exchanged atomically, without a lock, from the UI thread and the workers.
struct DockFlags {
  std::atomic<bool> dock_shown{false};               // switched on and meant to be on screen
  std::atomic<bool> dock_auto_hidden{false};         // the newest position request is the hidden place
  std::atomic<bool> dock_dragging{false};            // a drag of the dock window is under way
  std::atomic<bool> dock_app_bar_registered{false};  // ABM_NEW succeeded and no removal since
};
DockFlags& dock_flags();

// None when the path cannot be resolved, the file cannot be read or it does not parse.
std::optional<DockWindowConfig> read_dock_window_config(const appshell::AppHandle& app);
// Writes the dock's or the floating ball's file: creates its folder, keeps a damaged file aside
// (`readable` tells a sound one) and replaces the file whole (the old one stays on a failure). A
// failure is answered as the settings save answers its own, "file IO failed: " and the system's text,
// and logged on standard error as "failed to save <file name>: " and that answer.
base::Status save_dock_file(const std::filesystem::path& path, std::string_view file_name,
                            const std::function<bool(const std::filesystem::path&)>& readable, std::string_view bytes);
// Creates the folder, replaces the file whole (the old file stays on a failure). A failure is logged
// on standard error and returned.
base::Status write_dock_window_config(const appshell::AppHandle& app, const DockWindowConfig& config);

// The readers' rule: a missing or unreadable file counts as switched on.
bool dock_enabled_in_file(const appshell::AppHandle& app);

// The window's outer position into the file, `enabled` kept; a position that cannot be read writes
// nothing (and is no failure). A failed write is logged and returned.
base::Status save_dock_position(const appshell::AppHandle& app, const appshell::Window& dock);
// The same for a position already read.
base::Status save_dock_position_at(const appshell::AppHandle& app, appshell::PhysicalPosition position);

// A record behind a lock that exists only from its first use on: readers that must not create it ask
// if_created() and treat a missing lock as a missing record.
template <class T>
class LazyGuarded {
 public:
  base::Guarded<T>& get() {
    std::call_once(once_, [this] { lock_.store(new base::Guarded<T>()); });
    return *lock_.load();
  }
  base::Guarded<T>* if_created() const { return lock_.load(); }

 private:
  std::once_flag once_;
  std::atomic<base::Guarded<T>*> lock_{nullptr};  // never freed: it lives as long as the process
};

// The monitor rectangle the AppBar strip belongs to, the work area the strip was asked from, and the
// strip the shell set (with its AppBar edge code) once ABM_SETPOS took it: the shell may have moved it
// off the edge (below the top bar, beside the taskbar), and the dock stands inside it there.
struct DockAppBarPlacement {
  win::RECT monitor{};
  win::RECT work{};
  std::optional<win::RECT> strip;
  std::uint32_t edge_code = 3;
};
using PlacementLock = base::Guarded<std::optional<DockAppBarPlacement>>;
PlacementLock& dock_app_bar_placement_lock();                // created on first use
PlacementLock* dock_app_bar_placement_lock_if_created();     // null before the first use

}  // namespace dock
