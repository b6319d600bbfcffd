// The change-watcher mechanism behind the Desktop, file-browser and search-index watchers: folders
// watched one by one (with or without their subfolders), one reader thread for all of them (each
// folder keeps an overlapped read pending on the watcher's completion port), one watch dropped
// without disturbing the others. Every result, a change or an
// error, goes to one sink. Changes lost to an overflow arrive as a `rescan` event without paths.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace files {

enum class ChangeKind { create, remove, rename, modify, rescan };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::modify;
  // The watched folder's path as requested joined with the changed entry's relative name; empty for
  // `rescan`. A rename seen whole carries the old and the new path.
  std::vector<std::string> paths;
};

using ChangeResult = base::Result<ChangeEvent>;  // an error: the watcher's error text
using ChangeSink = std::function<void(ChangeResult)>;

// A change watcher as its users drive it. The watches end when the last copy is dropped.
struct FolderWatch {
  std::function<base::Status(const std::string& path, bool recursive)> watch;
  std::function<base::Status(const std::string& path)> unwatch;
  std::shared_ptr<void> owner;
};

using ChangeWatcherFactory = std::function<base::Result<FolderWatch>(ChangeSink)>;

// Over overlapped ReadDirectoryChangesW. The sink runs on the reader thread, never after `unwatch` of
// that folder returned (nor from inside `watch`/`unwatch`: it must not call them). A watched folder
// that is deleted or moved away sends its error and its watch ends (it stays listed until unwatched).
// `buffer_bytes`: the room for the records of one read (4 MiB: a burst of 10,000 changes with long
// paths); records that do not fit arrive as a `rescan`.
inline constexpr unsigned kChangeBufferBytes = 4u << 20;
base::Result<FolderWatch> create_change_watcher(ChangeSink sink);
base::Result<FolderWatch> create_change_watcher_with_buffer(ChangeSink sink, unsigned buffer_bytes);

}  // namespace files
