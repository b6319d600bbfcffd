#include "files/change_watcher.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"
#include "files/file_meta.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

constexpr win::DWORD kEverything = win::FILE_NOTIFY_CHANGE_FILE_NAME | win::FILE_NOTIFY_CHANGE_DIR_NAME |
                                   win::FILE_NOTIFY_CHANGE_ATTRIBUTES | win::FILE_NOTIFY_CHANGE_SIZE |
                                   win::FILE_NOTIFY_CHANGE_LAST_WRITE | win::FILE_NOTIFY_CHANGE_CREATION;

ChangeKind kind_of(win::DWORD action) {
  switch (action) {
    case win::FILE_ACTION_ADDED: return ChangeKind::create;
    case win::FILE_ACTION_REMOVED: return ChangeKind::remove;
    case win::FILE_ACTION_RENAMED_OLD_NAME:
    case win::FILE_ACTION_RENAMED_NEW_NAME: return ChangeKind::rename;
    default: return ChangeKind::modify;
  }
}

// The records of one ReadDirectoryChangesW buffer as events; a rename's two halves become one event.
std::vector<ChangeEvent> events_of(const std::string& folder, const char* buffer, win::DWORD used) {
  std::vector<ChangeEvent> out;
  for (win::DWORD at = 0; at < used;) {
    const auto* info = reinterpret_cast<const win::FILE_NOTIFY_INFORMATION*>(buffer + at);
    std::u16string name(info->FileName, info->FileNameLength / sizeof(win::WCHAR));
    std::string path = join_path(folder, narrow(name));
    const bool joins_rename = info->Action == win::FILE_ACTION_RENAMED_NEW_NAME && !out.empty() &&
                              out.back().kind == ChangeKind::rename && out.back().paths.size() == 1;
    if (joins_rename) {
      out.back().paths.push_back(std::move(path));
    } else {
      out.push_back({kind_of(info->Action), {std::move(path)}});
    }
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return out;
}

// A watched folder and its one pending read. Local folders take large buffers (a record is 12 bytes
// and the UTF-16 name); only the pages a burst fills become resident.
struct Watch {
  win::HANDLE directory = nullptr;
  std::string folder;
  bool recursive = false;
  std::unique_ptr<char[]> buffer;
  win::OVERLAPPED overlapped{};
  bool ended = false;    // its read failed: no read pending
  bool dropped = false;  // unwatched: the completion of its cancelled read frees it
};

// One reader for every watched folder: each folder keeps one overlapped read pending on a completion
// port, and the reader thread takes the completions, hands their changes to the sink and reads again.
// The reader calls the sink under the lock, so no change of a folder arrives once it is unwatched.
struct Watcher {
  ChangeSink sink;
  win::DWORD buffer_bytes = kChangeBufferBytes;
  win::HANDLE port = nullptr;
  std::thread reader;
  std::mutex mu;
  std::map<std::string, Watch*> watches;  // by the path as requested
  std::set<Watch*> live;                  // listed or dropped, until freed
  bool stopping = false;

  static void free_watch(Watch* w) {
    win::CloseHandle(w->directory);
    delete w;
  }

  // Under the lock. False when the read could not start (the error went to the sink).
  bool read_again(Watch& w) {
    w.overlapped = win::OVERLAPPED{};
    if (win::ReadDirectoryChangesW(w.directory, w.buffer.get(), buffer_bytes, w.recursive ? win::TRUE : win::FALSE,
                                   kEverything, nullptr, &w.overlapped, nullptr))
      return true;
    w.ended = true;
    sink(base::err("watching " + w.folder + " ended: " + last_os_error_text()));
    return false;
  }

  void completed(Watch& w, bool ok, win::DWORD error, win::DWORD used) {
    if (w.dropped) {
      live.erase(&w);
      free_watch(&w);
      return;
    }
    if (!ok) {
      w.ended = true;
      if (error != win::ERROR_OPERATION_ABORTED) sink(base::err("watching " + w.folder + " ended: " + os_error_text(error)));
      return;
    }
    if (used == 0) {
      sink(ChangeEvent{ChangeKind::rescan, {}});  // records were lost
    } else {
      for (ChangeEvent& e : events_of(w.folder, w.buffer.get(), used)) sink(std::move(e));
    }
    read_again(w);
  }

  void read_loop() {
    bool stop_seen = false;
    for (;;) {
      win::DWORD used = 0;
      win::ULONG_PTR key = 0;
      win::OVERLAPPED* ov = nullptr;
      const bool ok = win::GetQueuedCompletionStatus(port, &used, &key, &ov, win::INFINITE);
      const win::DWORD error = ok ? 0 : win::GetLastError();
      std::lock_guard lock(mu);
      if (ov) {
        completed(*reinterpret_cast<Watch*>(key), ok, error, used);
      } else if (ok) {
        stop_seen = true;  // the stop packet
      } else {
        return;  // the port failed
      }
      if (stop_seen && std::none_of(live.begin(), live.end(), [](Watch* w) { return !w->ended; })) return;
    }
  }

  ~Watcher() {
    if (reader.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
        for (Watch* w : live) {
          w->dropped = true;
          if (!w->ended && !win::CancelIoEx(w->directory, &w->overlapped)) w->ended = true;
        }
      }
      win::PostQueuedCompletionStatus(port, 0, 0, nullptr);
      reader.join();
    }
    for (Watch* w : live) free_watch(w);
    if (port) win::CloseHandle(port);
  }

  base::Status watch(const std::string& path, bool recursive) {
    std::lock_guard lock(mu);
    if (watches.count(path)) return base::ok();
    if (!is_directory(path)) return base::err(os_error_text(win::ERROR_DIRECTORY));
    win::HANDLE h = win::CreateFileW(wide(path).c_str(), win::FILE_LIST_DIRECTORY,
                                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                     win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OVERLAPPED, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
    auto w = std::make_unique<Watch>();
    w->directory = h;
    w->folder = path;
    w->recursive = recursive;
    if (!win::CreateIoCompletionPort(h, port, reinterpret_cast<win::ULONG_PTR>(w.get()), 0)) {
      std::string error = last_os_error_text();
      win::CloseHandle(h);
      return base::err(error);
    }
    w->buffer.reset(new char[buffer_bytes]);
    w->overlapped = win::OVERLAPPED{};
    if (!win::ReadDirectoryChangesW(h, w->buffer.get(), buffer_bytes, recursive ? win::TRUE : win::FALSE, kEverything, nullptr,
                                    &w->overlapped, nullptr)) {
      std::string error = last_os_error_text();
      win::CloseHandle(h);
      return base::err(error);
    }
    watches[path] = w.get();
    live.insert(w.release());
    return base::ok();
  }

  base::Status unwatch(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = watches.find(path);
    if (it == watches.end()) return base::err("the path is not being watched: " + path);
    Watch* w = it->second;
    watches.erase(it);
    // A read that already completed (its packet waits) cannot be cancelled: its completion frees it.
    w->dropped = true;
    if (w->ended || (!win::CancelIoEx(w->directory, &w->overlapped) && win::GetLastError() != win::ERROR_NOT_FOUND)) {
      live.erase(w);
      free_watch(w);
    }
    return base::ok();
  }
};

}  // namespace

base::Result<FolderWatch> create_change_watcher(ChangeSink sink) {
  return create_change_watcher_with_buffer(std::move(sink), kChangeBufferBytes);
}

base::Result<FolderWatch> create_change_watcher_with_buffer(ChangeSink sink, unsigned buffer_bytes) {
  if (!sink) return base::err("a change watcher needs a sink");
  auto watcher = std::make_shared<Watcher>();
  watcher->sink = std::move(sink);
  watcher->buffer_bytes = buffer_bytes;
  watcher->port = win::CreateIoCompletionPort(win::INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!watcher->port) return base::err("cannot make the change watcher's completion port: " + last_os_error_text());
  watcher->reader = std::thread([w = watcher.get()] { w->read_loop(); });
  FolderWatch out;
  out.watch = [w = watcher.get()](const std::string& path, bool recursive) { return w->watch(path, recursive); };
  out.unwatch = [w = watcher.get()](const std::string& path) { return w->unwatch(path); };
  out.owner = watcher;
  return out;
}

}  // namespace files
