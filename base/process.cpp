/*
 * Thin wrappers over process-wide calls of the C library and the kernel; the two memory functions
 * compile to no-ops where the platform lacks the feature.
 */
#include "base/process.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

// The final 1 makes setenv replace a value that is already there.
bool set_environment_variable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool allocate_large_blocks_apart(std::size_t bytes) {
#if defined(__GLIBC__)
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) != 0;
#else
  (void)bytes;
  return false;
#endif
}

void prefer_large_pages(const void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Rounds the start up and the end down to 2 MiB: a 6 MiB block at address 3 MiB gives the range
  // 4 to 8 MiB. A block holding no whole large page leaves end at or below first and is skipped.
  const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLarge - 1);
  if (block && end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace base
