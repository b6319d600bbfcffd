/*
 * Breaks a time point down with gmtime_r and formats it into 128 bytes; a result too long for them
 * comes back empty.
 */
#include "base/utc_time.h"

#include <time.h>

#include <ctime>

namespace base {

std::string utc_time_text(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char out[128];
  const std::size_t n = std::strftime(out, sizeof out, format, &tm);
  return std::string(out, n);
}

}  // namespace base
