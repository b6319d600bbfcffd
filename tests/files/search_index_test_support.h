// What the index's tests share: entries made from a path, a temporary folder and whole-file reads.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/search_index.h"

namespace search_index_test {

namespace fs = std::filesystem;

inline files::IndexedItem item(std::string path, files::SearchItemKind kind = files::SearchItemKind::document,
                               std::uint64_t size = 1, std::optional<std::uint64_t> modified = 100) {
  files::IndexedItem e;
  e.name = std::string(files::path_name(path));
  e.path = std::move(path);
  e.kind = kind;
  e.size = size;
  e.modifiedAt = modified;
  return e;
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("search-index-test-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A disk that is full past `size` bytes of any file this process writes: a write past it fails
// part-way, as on a full disk (the error is the file-size limit's).
struct FullDisk {
  rlimit before{};
  explicit FullDisk(std::uint64_t size) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit full = before;
    full.rlim_cur = static_cast<rlim_t>(size);
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace search_index_test
