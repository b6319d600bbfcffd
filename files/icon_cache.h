// The file-icon disk cache in front of icon_for_path: one text file per key in "icon-cache-v1" of the
// application data directory, named by the key in 16 lower-case hex digits + ".txt", holding exactly
// the data URL. A file is reused while its name matches (a changed size or time gives a new key); a
// new file is written beside and moved over, so a reader never takes a torn one for an entry. The
// folder keeps the newest kMaxCachedIcons entries: every kIconPruneEvery-th new entry of a process
// (the first included) removes the oldest beyond that, so it never holds more than the sum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_icon.h"
#include "platform/appshell/handle.h"

namespace files {

inline constexpr std::size_t kMaxCachedIconBytes = 2097152;
inline constexpr std::string_view kIconCacheFolder = "icon-cache-v1";
inline constexpr std::size_t kMaxCachedIcons = 4096;
inline constexpr std::size_t kIconPruneEvery = 64;

// A drive or share path as Windows resolves it ("C:/a/./b/../c.txt." is "C:\a\c.txt"), so that every
// spelling of one file has one key; any other text (a shell item, an id, a URI) unchanged.
std::string icon_cache_path(std::string_view path);

// SipHash-1-3 (zero key) over: the lower-cased icon_cache_path as UTF-8, 0xFF; "special-shell-icon-v3", 0xFF for
// the Recycle Bin and This PC; and, when the path's metadata can be read, the size (8 bytes LE) and the
// modification time in nanoseconds since 1970 (16 bytes LE) when not before 1970.
std::uint64_t icon_cache_key(std::string_view path);
std::string icon_cache_file_name(std::uint64_t key);  // "1c255de1f2349c81.txt"

IconOutcome cached_file_icon_data_url(const appshell::AppHandle& app, std::string_view path);

}  // namespace files
