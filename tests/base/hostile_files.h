// What a damaged disk or a hostile local process can leave where the program keeps a file: a link to an
// endless device, a huge (sparse) file, a FIFO, a folder; a cap on the address space, so that a read
// without a bound fails its case instead of taking the machine's memory; and the process's peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

enum class Planted { endless, huge, fifo, folder };
inline constexpr Planted kPlanted[] = {Planted::endless, Planted::huge, Planted::fifo, Planted::folder};

inline const char* planted_name(Planted p) {
  switch (p) {
    case Planted::endless: return "a link to /dev/zero";
    case Planted::huge: return "a 3 GiB file";
    case Planted::fifo: return "a FIFO";
    case Planted::folder: return "a folder";
  }
  return "?";
}

// Replaces whatever is at `at` with `p`.
inline void plant(const std::filesystem::path& at, Planted p) {
  std::error_code ec;
  std::filesystem::remove_all(at, ec);
  std::filesystem::create_directories(at.parent_path(), ec);
  switch (p) {
    case Planted::endless: std::filesystem::create_symlink("/dev/zero", at, ec); break;
    case Planted::huge:
      std::ofstream(at, std::ios::binary) << "{";
      std::filesystem::resize_file(at, std::uintmax_t{3} << 30, ec);  // sparse: costs no disk
      break;
    case Planted::fifo: ::mkfifo(at.c_str(), 0600); break;
    case Planted::folder: std::filesystem::create_directory(at, ec); break;
  }
}

// While it lives, this process's address space is capped at what it holds now and `headroom` more
// (the soft limit only, so it can be lifted again): past it allocations fail with std::bad_alloc.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::uint64_t headroom = std::uint64_t{256} << 20) {
    ::getrlimit(RLIMIT_AS, &before_);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit capped = before_;
    capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    if (before_.rlim_max != RLIM_INFINITY && capped.rlim_cur > before_.rlim_max) capped.rlim_cur = before_.rlim_max;
    ::setrlimit(RLIMIT_AS, &capped);
  }
  ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &before_); }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

 private:
  rlimit before_{};
};

// The most memory this process has held at once so far (its peak resident set).
inline std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace test_support
