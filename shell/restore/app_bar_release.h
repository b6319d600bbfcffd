// The AppBar strips that an ended program's windows still hold, given back by whoever restores after
// it (the next start of the main program, or the watchdog).
#pragma once

#include <cstdint>
#include <vector>

namespace shell::restore {

// A handle that names a live window now belongs to someone else (or is still ours, at exit) and is
// left alone. False when Explorer did not take a removal (hung, or not there): the strip may still be
// reserved, so the caller keeps what names it and tries again.
bool release_app_bars_of_ended_windows(const std::vector<std::int64_t>& windows);

}  // namespace shell::restore
