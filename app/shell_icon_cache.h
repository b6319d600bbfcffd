// The marker `shell-icon-cache-version` in the application data directory: the shell's icon cache is
// refreshed once per change of the application icon, across all runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "base/result.h"

namespace app {

inline constexpr const char* kShellIconCacheMarker = "shell-icon-cache-version";
inline constexpr const char* kShellIconCacheVersion = "app-icon-v3";
inline constexpr std::size_t kMaxShellIconCacheMarkerBytes = 4096;

// Unless the marker (trimmed) is current: `notify` (tells the shell that icons changed), then the
// marker is rewritten. The directory is not created here.
base::Status refresh_shell_icon_cache_in(const std::filesystem::path& app_data_dir,
                                         const std::function<void()>& notify);

}  // namespace app
