#include "files/icon_cache.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "base/codec.h"
#include "base/text.h"
#include "files/file_meta.h"
#include "platform/appshell/plugins.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpecialMarker = "special-shell-icon-v3";
constexpr std::string_view kRecycleBin = "shell:recyclebinfolder";
constexpr std::string_view kComputer = "shell:mycomputerfolder";
constexpr std::string_view kDataImage = "data:image/";

bool reusable(const std::string& text) {
  return text.size() >= 11 && text.size() <= kMaxCachedIconBytes && text.starts_with(kDataImage) &&
         base::utf8_lossy(text) == text;
}

}  // namespace

std::uint64_t icon_cache_key(std::string_view path) {
  const std::string lower = base::to_lower(base::utf8_lossy(path));
  base::SipHasher13 h;
  h.write(lower);
  h.write_u8(0xFF);
  if (lower == kRecycleBin || lower == kComputer) {
    h.write(kSpecialMarker);
    h.write_u8(0xFF);
  }
  if (std::optional<FileMeta> meta = file_meta(path)) {
    h.write_u64_le(meta->size);
    if (std::optional<unsigned __int128> ns = unix_nanoseconds(meta->last_write))
      h.write_u128_le(static_cast<std::uint64_t>(*ns), static_cast<std::uint64_t>(*ns >> 64));
  }
  return h.finish();
}

std::string icon_cache_file_name(std::uint64_t key) { return base::hex16(key) + ".txt"; }

IconOutcome cached_file_icon_data_url(const appshell::AppHandle& app, std::string_view path) {
  const std::uint64_t key = icon_cache_key(path);
  base::Result<fs::path> data_dir = appshell::app_data_dir(app);
  if (!data_dir) return base::err(data_dir.error());
  const fs::path folder = *data_dir / kIconCacheFolder;
  const fs::path file = folder / icon_cache_file_name(key);
  // The Recycle Bin's key never changes while its picture does (empty or full): always drawn afresh.
  const bool always_fresh = base::to_lower(base::utf8_lossy(path)) == kRecycleBin;
  if (!always_fresh) {
    if (base::Result<std::string> cached = base::read_stored_file(file, kMaxCachedIconBytes); cached && reusable(*cached))
      return std::optional<std::string>(std::move(*cached));
  }
  IconOutcome icon = icon_for_path(path);
  if (!icon || !*icon) return icon;
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)base::write_file_atomic(file, **icon, false);
  return icon;
}

}  // namespace files
