#include "app/shell_icon_cache.h"

#include "base/atomic_file.h"
#include "base/text.h"

namespace app {

base::Status refresh_shell_icon_cache_in(const std::filesystem::path& app_data_dir,
                                         const std::function<void()>& notify) {
  const std::filesystem::path marker = app_data_dir / kShellIconCacheMarker;
  if (base::Result<std::string> current = base::read_file(marker)) {
    if (base::trim(*current) == kShellIconCacheVersion) return base::ok();
  }
  notify();
  return base::write_file_atomic(marker, kShellIconCacheVersion);
}

}  // namespace app
