#include "files/change_watcher.h"

#include <map>
#include <mutex>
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

struct Watch {
  win::HANDLE directory = nullptr;
  std::thread reader;
};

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

// Local folders take large buffers (a record is 12 bytes and the UTF-16 name); only the pages a burst
// fills become resident.
void read_changes(win::HANDLE directory, std::string folder, bool recursive, ChangeSink sink, win::DWORD bytes) {
  std::unique_ptr<char[]> buffer(new char[bytes]);
  for (;;) {
    win::DWORD used = 0;
    if (!win::ReadDirectoryChangesW(directory, buffer.get(), bytes, recursive ? win::TRUE : win::FALSE,
                                    kEverything, &used, nullptr, nullptr)) {
      const win::DWORD e = win::GetLastError();
      if (e != win::ERROR_OPERATION_ABORTED) sink(base::err("watching " + folder + " ended: " + os_error_text(e)));
      return;
    }
    if (used == 0) {
      sink(ChangeEvent{ChangeKind::rescan, {}});  // records were lost
      continue;
    }
    for (ChangeEvent& e : events_of(folder, buffer.get(), used)) sink(std::move(e));
  }
}

struct Watcher {
  ChangeSink sink;
  win::DWORD buffer_bytes = kChangeBufferBytes;
  std::mutex mu;
  std::map<std::string, Watch> watches;  // by the path as requested

  static void stop(Watch& w) {
    win::CancelIoEx(w.directory, nullptr);
    if (w.reader.joinable()) w.reader.join();
    win::CloseHandle(w.directory);
  }

  ~Watcher() {
    for (auto& [path, w] : watches) stop(w);
  }

  base::Status watch(const std::string& path, bool recursive) {
    std::lock_guard lock(mu);
    if (watches.count(path)) return base::ok();
    if (!is_directory(path)) return base::err(os_error_text(win::ERROR_DIRECTORY));
    win::HANDLE h = win::CreateFileW(wide(path).c_str(), win::FILE_LIST_DIRECTORY,
                                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                     win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
    Watch& w = watches[path];
    w.directory = h;
    w.reader = std::thread(read_changes, h, path, recursive, sink, buffer_bytes);
    return base::ok();
  }

  base::Status unwatch(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = watches.find(path);
    if (it == watches.end()) return base::err("the path is not being watched: " + path);
    stop(it->second);
    watches.erase(it);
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
  FolderWatch out;
  out.watch = [w = watcher.get()](const std::string& path, bool recursive) { return w->watch(path, recursive); };
  out.unwatch = [w = watcher.get()](const std::string& path) { return w->unwatch(path); };
  out.owner = watcher;
  return out;
}

}  // namespace files
