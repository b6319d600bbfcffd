// The desktop-icon log `desktop-icon.log` (level and context per line), rotated like the recovery log
// (shell/restore/recovery_log.h, which the watchdog writes too); writing a line never fails the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

std::string format_desktop_icon_log_line(std::uint64_t seconds, std::string_view level,
                                         std::string_view context, std::string_view message);

// Fixes the desktop-icon log to `logs\desktop-icon.log` under the app data directory (set once).
base::Result<std::u16string> init_desktop_icon_log(std::u16string_view app_data_dir);

// Appends one line to the desktop-icon log, or a fallback line to stderr when it cannot.
void log_desktop_icon_event(std::string_view level, std::string_view context,
                            std::string_view message);

}  // namespace shell
