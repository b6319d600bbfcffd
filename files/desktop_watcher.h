// The Desktop watcher: the user's and the public Desktop, each without subfolders; once changes have
// been quiet for 500 ms it emits `desktop-files-changed` (payload null) to all windows. One thread for
// the rest of the process; its diagnostics are single lines on standard error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "files/change_watcher.h"
#include "platform/appshell/handle.h"

namespace files {

inline constexpr auto kDesktopQuietPeriod = std::chrono::milliseconds(500);

struct DesktopWatcherPorts {
  ChangeWatcherFactory create_watcher;
  std::function<void()> emit_changed;
  std::function<void(const std::string& line)> print;  // one line of standard error
  base::Clock clock;
};

// The user's Desktop, then the public Desktop unless it equals a listed folder up to ASCII case.
std::vector<std::string> desktop_watch_folders(const std::string& user_desktop,
                                               const std::optional<std::string>& public_desktop);
// Runs until the change channel closes (or the watcher cannot be made, or no folder can be watched).
void desktop_watcher_loop(const DesktopWatcherPorts& ports, const std::vector<std::string>& folders);
// Without a user Desktop nothing is started; a thread that cannot be started is an error.
base::Status start_desktop_watcher(const appshell::AppHandle& app);

}  // namespace files
