// The watcher's restore once the main program has ended: read the marker of its own session, put
// back what it records (the ended program's AppBar strips, the taskbar, then the desktop icons),
// delete it and log the outcome. Explorer being hung or
// restarting is waited out within a bounded budget before the restore counts as failed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace watchdog {

struct RestoreBudget {
  std::chrono::milliseconds total{20000};
  std::chrono::milliseconds pause{250};
};

base::Status restore_from_marker(std::u16string_view marker_path, std::string_view session_id,
                                 const RestoreBudget& budget = {});

}  // namespace watchdog
