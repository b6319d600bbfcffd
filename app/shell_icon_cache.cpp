#include "app/shell_icon_cache.h"

#include "base/atomic_file.h"
#include "base/leftover_files.h"
#include "base/text.h"

namespace app {

base::Status refresh_shell_icon_cache_in(const std::filesystem::path& app_data_dir,
                                         const std::function<void()>& notify) {
  const std::filesystem::path marker = app_data_dir / kShellIconCacheMarker;
  base::Result<std::string> current = base::read_stored_file(marker, kMaxShellIconCacheMarkerBytes);
  if (current && base::trim(*current) == kShellIconCacheVersion) return base::ok();
  // One that cannot be read (too big, not a file) is damaged: kept aside, not read again.
  if (!current && !base::is_missing_file_error(current.error()))
    (void)base::keep_damaged_file(marker, [](const std::filesystem::path&) { return false; });
  notify();
  return base::write_file_atomic(marker, kShellIconCacheVersion);
}

}  // namespace app
