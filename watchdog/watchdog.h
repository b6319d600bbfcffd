// The watchdog's two modes and their exit codes. `--bootstrap` starts a detached watcher and exits;
// `--watch` waits for the main program's process to end and then restores from the marker.
// Exit codes: 0 done, 2 bad arguments, 3 own path unknown, 4 watcher not started, 5 end of the main
// process not confirmed, 6 restore failed (the marker is kept for the next start).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace watchdog {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitNoOwnPath = 3;
inline constexpr int kExitWatcherNotStarted = 4;
inline constexpr int kExitEndNotConfirmed = 5;
inline constexpr int kExitRestoreFailed = 6;

// `args` excludes the program name.
int run_watchdog(const std::vector<std::string>& args);
// The running executable's full path (GetModuleFileNameW), none when it cannot be determined.
std::optional<std::u16string> own_executable_path();
int run_bootstrap(const std::vector<std::string>& args,
                  std::optional<std::u16string> (*own_path)() = own_executable_path);

// Decimal, a leading "+" allowed, nothing else (no blanks), within 32 bits.
std::optional<win::DWORD> parse_process_id(std::string_view text);

}  // namespace watchdog
