// The file-browser watcher: the folders the file-browser page shows (the page replaces the whole set
// with set_file_browser_watch_paths), each watched without subfolders; once changes have been quiet
// for 300 ms it emits `file-browser-directories-changed` with the comparison keys of the changed
// folders, ascending. One thread reads the channel of requests and changes; it owns the watched map
// and the pending set, so no lock guards them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"
#include "base/channel.h"
#include "base/clock.h"
#include "files/change_watcher.h"
#include "platform/appshell/handle.h"

namespace records {

// Payload of file-browser-directories-changed: the comparison keys of the changed folders, ascending.
struct FileBrowserDirectoriesChanged {
  std::vector<std::string> paths;
};

std::string write_json(const FileBrowserDirectoriesChanged& v);

template <>
struct Record<FileBrowserDirectoriesChanged> {
  static constexpr std::string_view name = "FileBrowserDirectoriesChanged";
  static constexpr auto fields = std::make_tuple(required("paths", &FileBrowserDirectoriesChanged::paths));
};

}  // namespace records

namespace files {

inline constexpr auto kFileBrowserQuietPeriod = std::chrono::milliseconds(300);
// The page asks for the folders of its columns; a longer list is refused whole (each folder holds a
// handle of the process).
inline constexpr std::size_t kMaxFileBrowserWatchPaths = 256;
// The one window whose page has the file browser (the desktop surface); other windows are refused.
inline constexpr std::string_view kFileBrowserWindowLabel = "main";

// What travels on the watcher's channel: a requested folder list, or one change-watcher result.
struct FileBrowserWatchMessage {
  std::optional<std::vector<std::string>> paths;
  std::optional<ChangeResult> event;
};

struct FileBrowserWatcherPorts {
  ChangeWatcherFactory create_watcher;
  std::function<bool(const std::string& path)> is_directory;  // links followed
  std::function<void(const std::vector<std::string>& keys)> emit_changed;
  std::function<void(const std::string& line)> print;  // one line of standard error
  base::Clock clock;
};

// Separators made "\", every trailing "\" removed, lower-cased with the full Unicode mapping.
std::string watch_path_key(std::string_view path);
// An event without paths (records lost) marks every watched folder.
void file_browser_watcher_loop(const FileBrowserWatcherPorts& ports, base::Receiver<FileBrowserWatchMessage> rx,
                               base::Sender<FileBrowserWatchMessage> tx);

// Once per process; a second call does nothing. `start_file_browser_watcher_with` is the same with
// the ports given (tests).
base::Status start_file_browser_watcher(const appshell::AppHandle& app);
base::Status start_file_browser_watcher_with(FileBrowserWatcherPorts ports);
// "file browser watcher is not ready" before the start, "sending on a closed channel" after the
// watcher thread ended; a list over kMaxFileBrowserWatchPaths changes nothing.
base::Status set_file_browser_watch_paths(const std::vector<std::string>& paths);

}  // namespace files
