/*
 * Keeps a set of watched folders equal to the last requested list and reports which of them
 * changed. Requests from set_file_browser_watch_paths and results from the change watcher travel
 * through one channel to one detached thread, so they are handled strictly one after another.
 * Folders are compared by watch_path_key, while the watcher is given the paths as requested.
 * Changed keys gather in a set until the channel has been quiet, then go out together. The start
 * must come before the first request, since it puts the sending side into the shared cell.
 */
#include "files/file_browser_watcher.h"

#include <cstdio>

#include "app/records/codec.h"
#include "app/records/events.h"
#include "base/sync.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/file_meta.h"
#include "platform/appshell/app.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

// The process-wide sending side, set once by the first start.
using SenderCell = base::Guarded<std::optional<base::Sender<FileBrowserWatchMessage>>>;
// The cell is not deleted, so other threads can still lock it while the process is shutting down.
SenderCell& sender_cell() {
  static SenderCell* cell = new SenderCell;
  return *cell;
}

}  // namespace

// Gives one spelling for paths that differ in case or separators: "D:/Photos/" and "d:\photos"
// both give "d:\photos", and the root "D:\" gives "d:". Replacing single bytes is possible because
// a UTF-8 sequence of several bytes contains no ASCII byte.
std::string watch_path_key(std::string_view path) {
  std::string text = base::utf8_lossy(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return base::to_lower(text);
}

namespace {

// Existing folders only, under their keys; a later path with the same key replaces an earlier one.
std::map<std::string, std::string> build_watch_request(const std::vector<std::string>& paths,
                                                       const std::function<bool(const std::string&)>& is_directory) {
  std::map<std::string, std::string> out;
  for (const std::string& p : paths)
    if (is_directory(p)) out[watch_path_key(p)] = p;
  return out;
}

// Applies the difference between the watched folders and the request: first drops what is no
// longer wanted, then adds what is new. A folder in both keeps its running watch, even if the
// request now spells it differently.
void sync_file_browser_watches(FolderWatch& watcher, std::map<std::string, std::string>& watched,
                               const std::vector<std::string>& requested, const FileBrowserWatcherPorts& ports) {
  const std::map<std::string, std::string> wanted = build_watch_request(requested, ports.is_directory);
  for (auto it = watched.begin(); it != watched.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    // The stored path is passed, as it is the spelling the watch was made with. The entry goes
    // even when this fails, so the map follows the request.
    if (base::Status s = watcher.unwatch(it->second); !s)
      ports.print("[file_browser_watcher] unwatch " + it->second + " failed: " + s.error());
    it = watched.erase(it);
  }
  for (const auto& [key, path] : wanted) {
    if (watched.count(key)) continue;
    // A folder enters the map only once its watch stands; after a failure the next request that
    // names it tries again.
    if (base::Status s = watcher.watch(path, false); s) {
      watched[key] = path;
    } else {
      ports.print("[file_browser_watcher] watch " + path + " failed: " + s.error());
    }
  }
}

// An event without paths (records lost) marks every watched folder.
void collect_changed_directories(const ChangeEvent& event, const std::map<std::string, std::string>& watched,
                                 std::set<std::string>& pending) {
  if (event.paths.empty()) {
    for (const auto& [key, path] : watched) pending.insert(key);
    return;
  }
  // A path counts for the folder itself and for its direct parent: with "d:\photos" watched, a
  // change of "D:\Photos\a.jpg" marks it through the parent key, and a change of "D:\Photos"
  // through its own.
  for (const std::string& p : event.paths) {
    const std::string own = watch_path_key(p);
    std::optional<std::string> parent = parent_path(p);
    const std::optional<std::string> parent_key = parent ? std::optional(watch_path_key(*parent)) : std::nullopt;
    for (const auto& [key, path] : watched)  // a key is its folder's own key
      if (own == key || (parent_key && *parent_key == key)) pending.insert(key);
  }
}

}  // namespace

void file_browser_watcher_loop(const FileBrowserWatcherPorts& ports, base::Receiver<FileBrowserWatchMessage> rx,
                               base::Sender<FileBrowserWatchMessage> tx) {
  base::Result<FolderWatch> watcher = ports.create_watcher([tx](ChangeResult r) mutable {
    (void)tx.send(FileBrowserWatchMessage{std::nullopt, std::move(r)});
  });
  if (!watcher) {
    ports.print("[file_browser_watcher] create watcher failed: " + watcher.error());
    return;
  }
  std::map<std::string, std::string> watched;
  std::set<std::string> pending;
  for (;;) {
    // Requests restart the quiet period just as changes do.
    base::Result<FileBrowserWatchMessage> message = rx.recv_timeout(kFileBrowserQuietPeriod);
    if (!message) {
      if (message.error() != base::kChannelTimedOut) return;  // the channel closed
      // Nothing has changed since the last event, so an idle timeout emits nothing.
      if (pending.empty()) continue;
      std::vector<std::string> keys(pending.begin(), pending.end());  // std::set: ascending by bytes
      pending.clear();
      ports.emit_changed(keys);
      continue;
    }
    if (message->paths) {
      sync_file_browser_watches(*watcher, watched, *message->paths, ports);
      // Folders that just left the set are dropped from the pending keys, so the next event names
      // none that the page no longer shows.
      for (auto it = pending.begin(); it != pending.end();) it = watched.count(*it) ? std::next(it) : pending.erase(it);
    } else if (message->event) {
      if (*message->event) {
        collect_changed_directories(**message->event, watched, pending);
      } else {
        ports.print("[file_browser_watcher] watch error: " + message->event->error());
      }
    }
  }
}

base::Status start_file_browser_watcher_with(FileBrowserWatcherPorts ports) {
  auto [tx, rx] = base::channel<FileBrowserWatchMessage>(ports.clock);
  {
    // The test and the filling of the cell happen under one lock, so two simultaneous starts
    // cannot both create a watcher. The block releases it before the thread is started.
    auto sender = sender_cell().lock();
    if (!sender) return base::err(sender.error());
    if (**sender) return base::ok();  // only ever one file-browser watcher
    (*sender)->emplace(tx);
  }
  // The lambda is mutable because it moves the receiver and the sender on into the loop. Requests
  // sent before the thread runs wait in the channel.
  base::Result<base::Thread> thread = base::spawn_thread(
      [ports = std::move(ports), rx = std::move(rx), tx = std::move(tx)]() mutable {
        file_browser_watcher_loop(ports, std::move(rx), std::move(tx));
      });
  if (!thread) return base::err(thread.error());
  thread->detach();
  return base::ok();
}

base::Status start_file_browser_watcher(const appshell::AppHandle& app) {
  FileBrowserWatcherPorts ports;
  ports.create_watcher = create_change_watcher;
  ports.is_directory = [](const std::string& p) { return is_directory(p); };
  // The handle is captured by value, as the watcher thread uses it after this function has
  // returned.
  ports.emit_changed = [app](const std::vector<std::string>& keys) {
    (void)appshell::emit_event(
        app, records::event<records::EventId::file_browser_directories_changed>(records::FileBrowserDirectoriesChanged{keys}));
  };
  ports.print = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return start_file_browser_watcher_with(std::move(ports));
}

base::Status set_file_browser_watch_paths(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxFileBrowserWatchPaths)
    return base::err("too many folders to watch: " + std::to_string(paths.size()) + " (at most " +
                     std::to_string(kMaxFileBrowserWatchPaths) + ")");
  auto sender = sender_cell().lock();
  if (!sender) return base::err(sender.error());
  if (!**sender) return base::err("file browser watcher is not ready");
  // Success means that the list was queued. A folder that cannot be watched shows up later as a
  // diagnostic line, not in this result.
  return (**sender)->send(FileBrowserWatchMessage{paths, std::nullopt});
}

}  // namespace files

namespace records {

std::string write_json(const FileBrowserDirectoriesChanged& v) { return to_json(v); }

}  // namespace records
