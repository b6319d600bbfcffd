// What the file system reports about a path, links followed (a link to a missing target has none):
// attributes, size and last-write time, read through a handle of the item.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win/types.h"

namespace files {

struct FileMeta {
  win::DWORD attributes = 0;
  std::uint64_t size = 0;
  win::FILETIME last_write{};
  bool directory() const { return attributes & win::FILE_ATTRIBUTE_DIRECTORY; }
};

std::optional<FileMeta> file_meta(std::string_view path);
inline bool path_exists(std::string_view path) { return file_meta(path).has_value(); }
bool is_directory(std::string_view path);
// Neither a directory nor a link, links followed.
bool is_existing_regular_file(std::string_view path);

// FILETIME (100 ns since 1601) as whole seconds since 1970, rounded down; none before 1970.
std::optional<std::uint64_t> unix_seconds(win::FILETIME t);
// The same in nanoseconds.
std::optional<unsigned __int128> unix_nanoseconds(win::FILETIME t);

}  // namespace files
