// What the index's tests share: entries made from a path, a temporary folder and whole-file reads.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/search_index.h"
#include "tests/base/full_disk.h"

namespace search_index_test {

namespace fs = std::filesystem;

// Makes index entries from a path, gives a test a scratch directory that lives as long as one
// object, and reads a file back byte for byte. An entry's name is cut from its path, so the two
// agree.
inline files::IndexedItem item(std::string path, files::SearchItemKind kind = files::SearchItemKind::document,
                               std::uint64_t size = 1, std::optional<std::uint64_t> modified = 100) {
  files::IndexedItem e;
  e.name = std::string(files::path_name(path));
  // Moved only after path_name has read it for the name.
  e.path = std::move(path);
  e.kind = kind;
  e.size = size;
  e.modifiedAt = modified;
  return e;
}

struct TempDir {
  // The process id separates test processes running side by side, and the object's own address
  // separates directories alive in the same process.
  fs::path path = fs::temp_directory_path() / ("search-index-test-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using test_support::FullDisk;

}  // namespace search_index_test
