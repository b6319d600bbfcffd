/*
 * Keeps converted icons as text files in the app's data folder, named by a hash of the path and of
 * the file's size and last-write time. A request computes the key, returns a stored entry if it
 * passes the checks, and otherwise draws the icon, stores it and now and then prunes the folder. A
 * changed file gets a new key, so old entries are left to pruning and not updated.
 */
#include "files/icon_cache.h"

#include <atomic>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/cache_folder.h"
#include "base/codec.h"
#include "base/text.h"
#include "files/file_meta.h"
#include "platform/appshell/plugins.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpecialMarker = "special-shell-icon-v3";
constexpr std::string_view kRecycleBin = "shell:recyclebinfolder";
constexpr std::string_view kComputer = "shell:mycomputerfolder";
constexpr std::string_view kDataImage = "data:image/";

bool reusable(const std::string& text) {
  // 11 is the length of "data:image/". An entry that fails here counts as a miss and is
  // overwritten once the icon has been drawn again.
  return text.size() >= 11 && text.size() <= kMaxCachedIconBytes && text.starts_with(kDataImage) &&
         base::utf8_lossy(text) == text;
}

// "X:\…" or "X:/…", and "\\server\share…" (not the verbatim "\\?\" nor the device "\\.\" forms,
// which Windows takes as they are).
bool drive_or_share_path(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && sep(p[2]);
  const bool share = p.size() >= 3 && sep(p[0]) && sep(p[1]) && p[2] != '?' && p[2] != '.' && !sep(p[2]);
  return drive || share;
}

// An entry's name: the key in 16 lower-case hex digits and ".txt".
bool is_entry_name(std::string_view name) {
  if (name.size() != 20 || !name.ends_with(".txt")) return false;
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::atomic<std::uint64_t> g_written{0};  // new entries this process wrote

}  // namespace

std::string icon_cache_path(std::string_view path) {
  // Other forms, such as "shell:mycomputerfolder", must pass unchanged: GetFullPathNameW would
  // take them as names relative to the current folder.
  if (!drive_or_share_path(path) || path.find('\0') != std::string_view::npos) return std::string(path);
  const std::u16string given = win::text::wide(path);
  std::u16string full(given.size() + 1, u'\0');
  win::DWORD n = win::GetFullPathNameW(given.c_str(), static_cast<win::DWORD>(full.size()), full.data(), nullptr);
  // On success the count leaves out the final NUL and is below the buffer size; a larger count is
  // the size needed, so the call is repeated once.
  if (n >= full.size()) {
    full.assign(n, u'\0');
    n = win::GetFullPathNameW(given.c_str(), static_cast<win::DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return std::string(path);
  full.resize(n);
  return win::text::narrow(full);
}

std::uint64_t icon_cache_key(std::string_view given) {
  const std::string path = icon_cache_path(given);
  const std::string lower = base::to_lower(base::utf8_lossy(path));
  base::SipHasher13 h;
  h.write(lower);
  // 0xFF cannot occur in UTF-8, so it marks the end of the path before the fields that follow.
  h.write_u8(0xFF);
  if (lower == kRecycleBin || lower == kComputer) {
    h.write(kSpecialMarker);
    h.write_u8(0xFF);
  }
  // Without metadata the key rests on the path alone. The order and width of these writes decide
  // the file names on disk, so changing them strands existing entries.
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
  // Errors and missing icons are not stored, so the next request tries again.
  if (!icon || !*icon) return icon;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A failed write is ignored and the icon still returned. fetch_add gives the count before
  // adding, so pruning runs at this process's first written entry and then once every
  // kIconPruneEvery.
  if (base::write_file_atomic(file, **icon, false) && g_written.fetch_add(1) % kIconPruneEvery == 0)
    base::keep_newest_entries(folder, kMaxCachedIcons, is_entry_name);
  return icon;
}

}  // namespace files
