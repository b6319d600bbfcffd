// Times written out in UTC.
#pragma once

#include <chrono>
#include <string>

namespace base {

// `t` in UTC through strftime's `format` ("%Y%m%dT%H%M%SZ").
std::string utc_time_text(std::chrono::system_clock::time_point t, const char* format);

}  // namespace base
