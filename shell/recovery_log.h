// The two plain-text diagnostic logs of the shell integration: `desktop-icon.log` (level and context
// per line) and `system-state-recovery.log` (a tag per line, shared with the watchdog). Both rotate
// once into a ".previous.log" twin at 512 KiB; writing a line never fails the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// A file of this size or larger is moved to its twin before the next line is written.
inline constexpr std::uintmax_t kLogRotateBytes = 524288;

// Every CR and every LF becomes one blank, one for one, and bytes that are not UTF-8 are written as
// "\xNN", so that a log line is UTF-8 text whatever the message held (a damaged file's bytes).
std::string sanitize_log_message(std::string_view message);

// Whole seconds since 1970 (0 before it).
std::uint64_t log_seconds(std::chrono::system_clock::time_point now);

std::string format_desktop_icon_log_line(std::uint64_t seconds, std::string_view level,
                                         std::string_view context, std::string_view message);
std::string format_recovery_log_line(std::uint64_t seconds, std::string_view tag,
                                     std::string_view message);

// Paths are Windows paths of the session (C:\Users\…).
// `logs\system-state-recovery.log` next to the marker file; empty when the marker path has no folder.
std::u16string recovery_log_path(std::u16string_view marker_path);

// Appends one line to the recovery log beside the marker; every failure is dropped.
void write_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message);

// Fixes the desktop-icon log to `logs\desktop-icon.log` under the app data directory (set once).
base::Result<std::u16string> init_desktop_icon_log(std::u16string_view app_data_dir);

// Appends one line to the desktop-icon log, or a fallback line to stderr when it cannot.
void log_desktop_icon_event(std::string_view level, std::string_view context,
                            std::string_view message);

}  // namespace shell
