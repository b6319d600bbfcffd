// The recovery log `logs\system-state-recovery.log` beside the marker, which the main program and the
// watchdog both append to: its place, its ".previous.log" twin, the rotation at 512 KiB and the line
// format are spelled here alone (the desktop-icon log rotates the same way). Writing a line never
// fails the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell::restore {

// A file of this size or larger is moved to its twin before the next line is written.
inline constexpr std::uintmax_t kLogRotateBytes = 524288;

// Every CR and every LF becomes one blank, one for one, and bytes that are not UTF-8 are written as
// "\xNN", so that a log line is UTF-8 text whatever the message held (a damaged file's bytes).
std::string sanitize_log_message(std::string_view message);

// Whole seconds since 1970 (0 before it).
std::uint64_t log_seconds(std::chrono::system_clock::time_point now);

// "<seconds> [<tag>] <message>\n".
std::string format_recovery_log_line(std::uint64_t seconds, std::string_view tag, std::string_view message);

// Paths are Windows paths of the session (C:\Users\…).
// `logs\system-state-recovery.log` next to the marker file; empty when the marker path has no folder.
std::u16string recovery_log_path(std::u16string_view marker_path);

// Moves a log of kLogRotateBytes or more to its ".previous.log" twin, replacing an older twin; when
// the twin cannot be deleted the log stays and is appended to.
void rotate_log_if_full(const std::u16string& log);

// Appends one line to the recovery log beside the marker, creating the `logs` folder; every failure
// is dropped. One line (and its rotation) at a time within a process.
void append_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message);

}  // namespace shell::restore
