#include "base/process.h"

#include <stdlib.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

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

}  // namespace base
