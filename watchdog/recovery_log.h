// The watchdog's writer of `system-state-recovery.log`: one line per entry in the `logs` folder
// beside the marker, in the line format and rotation the main program uses for the same file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace watchdog {

// CR and LF become blanks and bytes that are not UTF-8 "\xNN", as the main program writes them.
std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view tag,
                            std::string_view message);

// Never fails; a log that cannot be written costs only the entry.
void append_recovery_log(std::u16string_view marker_path, std::string_view tag, std::string_view message);

}  // namespace watchdog
