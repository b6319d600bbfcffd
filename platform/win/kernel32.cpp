// kernel32: processes and waits (held by the session), environment, local handles and the file functions.
#include "platform/win/kernel32.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/codec.h"
#include "base/text.h"
#include "platform/win/client.h"
#include "platform/win/paths.h"
#include "platform/win/win_names.h"
#include "platform/win/wire.h"

extern char** environ;

namespace win {

using client::json;
namespace fs = std::filesystem;

// ---- local handles (files, searches, snapshots, memory) ----
namespace {

struct LocalHandle;

// A completion port's state, shared by the port's handle and the folders associated with it.
struct CompletionPort {
  struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    DWORD error = 0;
  };
  std::mutex mu;
  std::deque<Packet> queue;
  std::set<LocalHandle*> members;
  int wake = -1;  // an eventfd: a packet, a new read or a cancel for the waiting thread
  std::atomic<int> callers{0};  // calls waiting for `mu`: the walks of its folders give way to them
  bool walk_asked = false;      // the walker has the port's folders' walks in hand
  // `mu` for a call other than the wait.
  std::unique_lock<std::mutex> lock_for_call() {
    ++callers;
    std::unique_lock held(mu);
    --callers;
    return held;
  }
  ~CompletionPort() {
    if (wake >= 0) ::close(wake);
  }
  void poke() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof(one));
  }
};

// The folders a change read watches, one inotify watch each, by watch descriptor: each knows the
// watch of the folder holding it and its own name, so a change's path is put together only when it is
// reported. The names share one buffer, given back in part once ended watches hold half of it.
struct WatchTree {
  struct Node {
    int parent = -1;  // -1: the watched folder itself
    std::uint32_t name_at = 0, name_size = 0;
    bool live = false;
  };
  std::vector<Node> nodes;
  std::string names;
  std::size_t dead = 0;  // bytes of `names` no live watch holds
  bool subtree = false;
  // The subtree's walk: folders watched whose subfolders are not yet, with their count where the
  // file system keeps it (a folder's link count: two and one per subfolder), and the time (of the
  // clock file times are taken from) of the read that asked for the subtree.
  static constexpr std::uint32_t kUncounted = UINT32_MAX;
  struct Unlisted {
    int wd;
    std::uint32_t subfolders;
  };
  std::vector<Unlisted> unlisted;
  // The folder the walk is listing, resumed by its next slice.
  DIR* listing = nullptr;
  Unlisted listed{};
  std::string listed_dir;
  std::uint32_t listed_found = 0;
  struct timespec asked {};
  bool links_count_subfolders = false;  // on the watched folder's own device
  dev_t device = 0;

  WatchTree() = default;
  WatchTree(const WatchTree&) = delete;
  WatchTree& operator=(const WatchTree&) = delete;
  ~WatchTree() {
    if (listing) ::closedir(listing);
  }
  bool walking() const { return listing || !unlisted.empty(); }
  bool known(int wd) const { return wd >= 0 && static_cast<std::size_t>(wd) < nodes.size() && nodes[wd].live; }
  void set(int wd, int parent, std::string_view name) {
    if (static_cast<std::size_t>(wd) >= nodes.size()) nodes.resize(static_cast<std::size_t>(wd) + 1);
    Node& n = nodes[wd];
    if (n.live) dead += n.name_size;
    n = Node{parent, static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), true};
    names.append(name);
    if (dead > 4096 && dead * 2 > names.size()) compact();
  }
  void drop(int wd) {
    if (!known(wd)) return;
    dead += nodes[wd].name_size;
    nodes[wd].live = false;
    while (!nodes.empty() && !nodes.back().live) nodes.pop_back();
  }
  // The folder's path below the watched one, '/' between names; empty for the watched folder, none for
  // a folder whose chain of watches no longer reaches it.
  std::optional<std::string> rel(int wd) const {
    std::vector<const Node*> chain;
    for (int at = wd;; at = nodes[at].parent) {
      if (!known(at) || chain.size() > nodes.size()) return std::nullopt;
      if (nodes[at].parent < 0) break;
      chain.push_back(&nodes[at]);
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!out.empty()) out += '/';
      out.append(names, (*it)->name_at, (*it)->name_size);
    }
    return out;
  }
  void compact() {
    std::string kept;
    kept.reserve(names.size() - dead);
    for (Node& n : nodes) {
      if (!n.live) continue;
      const auto at = static_cast<std::uint32_t>(kept.size());
      kept.append(names, n.name_at, n.name_size);
      n.name_at = at;
    }
    names = std::move(kept);
    dead = 0;
  }
};

// An overlapped change read waiting for changes (under its port's lock).
struct PendingRead {
  void* buffer = nullptr;
  DWORD length = 0;
  DWORD filter = 0;
  OVERLAPPED* overlapped = nullptr;
  bool cancelled = false;
};

struct LocalHandle {
  enum Kind { kFind, kFile, kDirectory, kSnapshot, kMemory, kPort } kind = kFind;
  // find: the names read from the folder at the first call; each entry's metadata is read when it is
  // handed out, so a walk reading it right after costs no second read (see t_handed)
  std::string leaves;                 // the names as this machine has them, each ended by a NUL
  std::vector<std::uint32_t> starts;  // where each name begins in `leaves`
  std::string folder_host;
  struct stat folder_st {};
  std::map<std::u16string, std::pair<DWORD, DWORD>> recorded;  // lower-case name → (bits, reparse tag)
  std::uint64_t find_id = 0;
  size_t next = 0;     // also the next process of a snapshot
  size_t handed = 0;   // entries handed out
  size_t keep = SIZE_MAX;  // entries handed out before `fail_error`
  DWORD fail_error = 0;  // the enumeration fails with this once `keep` entries are handed out
  std::string swap_at_close;  // the folder key whose armed swap closing this listing sets off
  // file / directory
  int fd = -1;
  std::string host;
  std::u16string windows;  // the opened item's Windows path
  bool link_itself = false;  // opened with FILE_FLAG_OPEN_REPARSE_POINT
  bool kind_unknown = false;  // a file or a folder, learnt when a call needs to tell them apart
  // Opened by reading the item itself (no descriptor): its first query answers from that read
  // while no change made in this process came between.
  bool read_at_open = false;
  struct stat at_open {};
  std::uint64_t changes_at_open = 0;
  bool watch_ended = false;  // the watched folder went away
  int inotify = -1;
  int cancel = -1;
  WatchTree tree;
  bool watch_lost = false;  // a folder could not get its watch: changes there are lost
  // a folder associated with a completion port; a port's own state
  std::shared_ptr<CompletionPort> port;
  ULONG_PTR port_key = 0;
  std::optional<PendingRead> pending;
  // snapshot
  json processes;
  // memory
  std::vector<std::uint8_t> bytes;
  int locks = 0;
};

LocalHandle* new_handle(LocalHandle::Kind kind) {
  auto* h = new LocalHandle();
  h->kind = kind;
  return h;
}

// The live handles, in shards by address: threads that open and close handles at once (walks
// reading each entry's metadata) rarely meet on a lock. Each thread's allocator hands it the same few
// addresses again and again, so two threads whose handles share a shard would meet on every entry:
// many shards, each on a cache line of its own.
struct alignas(64) HandleShard {
  std::mutex mu;
  std::unordered_set<LocalHandle*> live;
};
constexpr std::size_t kHandleShards = 256;
HandleShard g_handle_shards[kHandleShards];

HandleShard& shard_of(const void* p) {
  return g_handle_shards[(reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 56];
}

HANDLE make_local(LocalHandle* h) {
  HandleShard& s = shard_of(h);
  std::lock_guard lock(s.mu);
  s.live.insert(h);
  return h;
}

LocalHandle* local(HANDLE h, int kind = -1) {
  auto* p = static_cast<LocalHandle*>(h);
  HandleShard& s = shard_of(p);
  std::lock_guard lock(s.mu);
  if (!s.live.count(p)) return nullptr;
  if (p->kind_unknown && (kind == LocalHandle::kFile || kind == LocalHandle::kDirectory)) {
    struct stat st;
    if (::fstat(p->fd, &st) == 0) {
      p->kind = S_ISDIR(st.st_mode) ? LocalHandle::kDirectory : LocalHandle::kFile;
      p->kind_unknown = false;
    }
  }
  if (kind >= 0 && p->kind != kind) return nullptr;
  return p;
}

bool close_local(HANDLE h) {
  auto* p = static_cast<LocalHandle*>(h);
  {
    HandleShard& s = shard_of(p);
    std::lock_guard lock(s.mu);
    if (!s.live.erase(p)) return false;
  }
  if (p->port && p->kind != LocalHandle::kPort) {
    auto lock = p->port->lock_for_call();
    p->port->members.erase(p);  // its pending read goes with it
  }
  if (p->fd >= 0) ::close(p->fd);
  if (p->inotify >= 0) ::close(p->inotify);
  if (p->cancel >= 0) ::close(p->cancel);
  delete p;
  return true;
}

void arm_change_watch(LocalHandle* h);

FILETIME filetime(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  ULONGLONG t = (static_cast<ULONGLONG>(ts.tv_sec) + 11644473600ULL) * 10000000ULL + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
}

constexpr DWORD kFilenameExcedRange = 206;   // ERROR_FILENAME_EXCED_RANGE
constexpr DWORD kCantResolveFilename = 1921;  // ERROR_CANT_RESOLVE_FILENAME: a link loop
constexpr DWORD kDiskFull = 112;               // ERROR_DISK_FULL
constexpr DWORD kWriteProtect = 19;            // ERROR_WRITE_PROTECT: a read-only file system
constexpr DWORD kTooManyOpenFiles = 4;         // ERROR_TOO_MANY_OPEN_FILES
constexpr DWORD kFileTooLarge = 223;           // ERROR_FILE_TOO_LARGE
constexpr DWORD kIoDevice = 1117;              // ERROR_IO_DEVICE

DWORD errno_to_win(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return kFilenameExcedRange;
    case ELOOP: return kCantResolveFilename;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EROFS: return kWriteProtect;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EFBIG: return kFileTooLarge;
    case EIO: return kIoDevice;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// The session's bits for one path, kept while the session's page says no file record changed: a
// watcher that checks a file every few hundred milliseconds then asks the session nothing. The count
// is read before asking, so a change made meanwhile moves it past what the answer is kept under.
struct PathBits {
  std::mutex mu;
  std::optional<std::uint64_t> changes;
  std::map<std::u16string, DWORD> bits;
};
PathBits g_path_bits;
constexpr std::size_t kPathBitsKept = 64;

DWORD session_bits(const std::u16string& windows) {
  const std::optional<std::uint64_t> changes = client::file_record_changes();
  if (changes) {
    std::lock_guard lock(g_path_bits.mu);
    if (g_path_bits.changes == changes)
      if (auto it = g_path_bits.bits.find(windows); it != g_path_bits.bits.end()) return it->second;
  }
  json r = client::call({{"op", "attr_get"}, {"paths", json::array({wire::utf8(windows)})}});
  DWORD bits = 0;
  if (!r.is_object()) return bits;
  for (auto& [k, v] : r.items()) bits = v.get<DWORD>();
  if (!changes) return bits;
  std::lock_guard lock(g_path_bits.mu);
  if (g_path_bits.changes != changes || g_path_bits.bits.size() >= kPathBitsKept) {
    g_path_bits.bits.clear();
    g_path_bits.changes = changes;
  }
  g_path_bits.bits[windows] = bits;
  return bits;
}

// The recorded bits of the folder this thread listed last, so reading the metadata of its entries
// right after the listing costs no further request. Any attribute change in this process drops it.
std::atomic<std::uint64_t> g_attribute_epoch{0};
// Moved by every change of a file's content or size made through this process.
std::atomic<std::uint64_t> g_write_epoch{0};

std::uint64_t item_changes() { return g_attribute_epoch.load() + g_write_epoch.load(); }

// The item's state as its handle sees it now.
int handle_stat(LocalHandle* h, struct stat* st) {
  if (h->read_at_open) {
    h->read_at_open = false;
    if (h->changes_at_open == item_changes()) {
      *st = h->at_open;
      return 0;
    }
  }
  return h->fd >= 0 ? ::fstat(h->fd, st) : h->link_itself ? ::lstat(h->host.c_str(), st) : ::stat(h->host.c_str(), st);
}
struct ListedFolder {
  std::u16string folder;  // lower-case
  std::u16string as_mapped;  // as the mapping spelled it
  std::map<std::u16string, std::pair<DWORD, DWORD>> recorded;
  std::uint64_t epoch = 0;
  bool valid = false;
};
thread_local ListedFolder t_listed;

void remember_listing(const std::u16string& folder, const std::u16string& as_mapped,
                      const std::map<std::u16string, std::pair<DWORD, DWORD>>& recorded) {
  t_listed.folder = folder;
  t_listed.as_mapped = as_mapped;
  t_listed.recorded = recorded;
  t_listed.epoch = g_attribute_epoch.load();
  t_listed.valid = true;
}

// The session's bits for one path, from the last listing when it covers the path's folder (a walk
// asks once per entry: no text is made unless the listing recorded some).
DWORD recorded_bits(const std::u16string& windows) {
  if (t_listed.valid && t_listed.epoch == g_attribute_epoch.load()) {
    const size_t slash = windows.find_last_of(u'\\');
    if (slash != std::u16string::npos) {
      const std::u16string_view parent = std::u16string_view(windows).substr(0, slash);
      const std::u16string& folder = t_listed.folder;
      auto same_lower = [](std::u16string_view a, std::u16string_view lower) {
        if (a.size() != lower.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
          if (wire::lower(a[i]) != lower[i]) return false;
        return true;
      };
      // "c:" is the drive root, listed as "c:\".
      if (parent == t_listed.as_mapped || same_lower(parent, folder) ||
          (folder.size() == parent.size() + 1 && folder.back() == u'\\' &&
           same_lower(parent, std::u16string_view(folder).substr(0, parent.size())))) {
        if (t_listed.recorded.empty()) return 0;
        auto it = t_listed.recorded.find(wire::lower(std::u16string_view(windows).substr(slash + 1)));
        return it == t_listed.recorded.end() ? 0 : it->second.first;
      }
    }
  }
  return session_bits(windows);
}

// The folders whose listings the session adds to, as of a count of the session's changes to them.
struct RecordFolders {
  std::mutex mu;
  std::optional<std::uint64_t> changes;
  std::set<std::u16string> folders;  // lower-case, as the session names them
};
RecordFolders g_record_folders;

bool session_may_add_to(const std::u16string& folder_key) {
  const std::optional<std::uint64_t> changes = client::file_record_changes();
  if (!changes) return true;
  std::lock_guard lock(g_record_folders.mu);
  if (g_record_folders.changes != changes) {
    json r = client::call({{"op", "record_folders"}});
    if (!r.is_array()) return true;
    g_record_folders.folders.clear();
    for (const json& f : r) g_record_folders.folders.insert(wire::utf16(f.get<std::string>()));
    g_record_folders.changes = changes;
  }
  return g_record_folders.folders.count(folder_key) > 0;
}

DWORD attributes_of(const struct stat& st, DWORD session_bits, const std::string* host = nullptr) {
  DWORD a = session_bits;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    // A link to a folder is a directory link, as Windows marks it.
    struct stat target;
    if (host && ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (!(a & (FILE_ATTRIBUTE_DIRECTORY))) a |= FILE_ATTRIBUTE_ARCHIVE;
  // What no Windows volume holds as a file (a device, a FIFO, a socket) carries the device bit.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) a |= 0x40;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool wildcard(std::u16string_view pat, std::u16string_view name) {
  if (pat == u"*" || pat == u"*.*") return true;
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == u'*' || pat[p] == u'.')) ++p;
  return p == pat.size();
}

bool fail_with(DWORD e) {
  SetLastError(e);
  return false;
}

paths::Mapped mapped(LPCWSTR path, bool keep_last = false) {
  if (!path) {
    paths::Mapped m;
    m.error = ERROR_INVALID_PARAMETER;
    return m;
  }
  return paths::map(path, keep_last);
}

HANDLE file_handle(int fd, const paths::Mapped& m, bool link_itself) {
  auto* h = new_handle(LocalHandle::kFile);
  h->fd = fd;
  h->host = m.host;
  h->windows = m.windows;
  h->link_itself = link_itself;
  return make_local(h);
}

DWORD missing_error(const paths::Mapped& m) { return m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

std::string env_key(std::u16string_view name) { return wire::utf8(wire::lower(name)); }

std::mutex g_env_mu;
std::map<std::string, std::pair<std::u16string, std::u16string>>& env_overrides() {  // key → (name, value)
  static std::map<std::string, std::pair<std::u16string, std::u16string>> m;
  return m;
}
std::set<std::string>& env_removed() {
  static std::set<std::string> s;
  return s;
}

bool lookup_env(std::u16string_view name, std::u16string* value) {
  std::string key = env_key(name);
  {
    std::lock_guard lock(g_env_mu);
    if (env_removed().count(key)) return false;
    auto it = env_overrides().find(key);
    if (it != env_overrides().end()) {
      *value = it->second.second;
      return true;
    }
  }
  const json info = client::session_info();
  if (info.is_object() && info["env"].is_object())
    for (auto& [k, v] : info["env"].items())
      if (env_key(wire::utf16(k)) == key) {
        *value = wire::utf16(v.get<std::string>());
        return true;
      }
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos && env_key(wire::utf16(entry.substr(0, eq))) == key) {
      *value = wire::utf16(entry.substr(eq + 1));
      return true;
    }
  }
  return false;
}

// Windows command-line splitting (backslashes before quotes, doubled quotes).
std::vector<std::string> split_command_line(const std::u16string& cmd) {
  std::vector<std::string> out;
  std::u16string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < cmd.size(); ++i) {
    char16_t c = cmd[i];
    if (c == u'\\') {
      size_t n = 0;
      while (i < cmd.size() && cmd[i] == u'\\') ++n, ++i;
      if (i < cmd.size() && cmd[i] == u'"') {
        cur.append(n / 2, u'\\');
        if (n % 2) {
          cur += u'"';
        } else {
          quoted = !quoted;
        }
        any = true;
      } else {
        cur.append(n, u'\\');
        --i;
      }
      any = true;
    } else if (c == u'"') {
      if (quoted && i + 1 < cmd.size() && cmd[i + 1] == u'"') {
        cur += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
      any = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (any) out.push_back(wire::utf8(cur));
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(wire::utf8(cur));
  return out;
}

}  // namespace

DWORD paths::error_of_errno(int e) { return errno_to_win(e); }

DWORD FormatMessageW(DWORD, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size, void*) {
  static const std::map<DWORD, const char16_t*> texts = {
      {ERROR_SUCCESS, u"操作成功完成。"},
      {ERROR_INVALID_FUNCTION, u"函数不正确。"},
      {ERROR_FILE_NOT_FOUND, u"系统找不到指定的文件。"},
      {ERROR_PATH_NOT_FOUND, u"系统找不到指定的路径。"},
      {ERROR_ACCESS_DENIED, u"拒绝访问。"},
      {ERROR_INVALID_HANDLE, u"句柄无效。"},
      {ERROR_NOT_READY, u"设备未就绪。"},
      {ERROR_SHARING_VIOLATION, u"另一个程序正在使用此文件，进程无法访问。"},
      {ERROR_FILE_EXISTS, u"文件存在。"},
      {ERROR_INVALID_PARAMETER, u"参数错误。"},
      {ERROR_CALL_NOT_IMPLEMENTED, u"这个系统不支持该功能。"},
      {ERROR_INSUFFICIENT_BUFFER, u"传递给系统调用的数据区域太小。"},
      {ERROR_INVALID_NAME, u"文件名、目录名或卷标语法不正确。"},
      {ERROR_DIR_NOT_EMPTY, u"目录不是空的。"},
      {ERROR_DIRECTORY, u"目录名称无效。"},
      {ERROR_ALREADY_EXISTS, u"当文件已存在时，无法创建该文件。"},
      {kFilenameExcedRange, u"文件名或扩展名太长。"},
      {kCantResolveFilename, u"无法由系统解析文件名。"},
      {kDiskFull, u"磁盘空间不足。"},
      {kWriteProtect, u"介质受写入保护。"},
      {kTooManyOpenFiles, u"系统无法打开文件。"},
      {kFileTooLarge, u"文件大小超出允许的限制，无法保存。"},
      {kIoDevice, u"由于 I/O 设备错误，无法运行此项请求。"},
      {ERROR_NO_MORE_ITEMS, u"没有可用的数据了。"},
      {ERROR_OPERATION_ABORTED, u"由于线程退出或应用程序请求，已中止 I/O 操作。"},
      {ERROR_CANCELLED, u"操作已被用户取消。"},
      {ERROR_INVALID_WINDOW_HANDLE, u"无效的窗口句柄。"},
      {ERROR_CLASS_ALREADY_EXISTS, u"类已存在。"},
      {ERROR_CLASS_DOES_NOT_EXIST, u"类不存在。"},
      {ERROR_INVALID_HOOK_HANDLE, u"无效的钩子句柄。"},
      {ERROR_CLIPBOARD_NOT_OPEN, u"线程没有打开的剪贴板。"},
      {ERROR_INVALID_THREAD_ID, u"无效的线程标识符。"},
      {ERROR_TIMEOUT, u"这个操作返回因为超时期限已过。"},
      {ERROR_NOT_FOUND, u"找不到元素。"},
  };
  // An HRESULT of the Win32 facility has the text of its Win32 code; others the session may know.
  const DWORD win32 = (id & 0xFFFF0000u) == 0x80070000u ? (id & 0xFFFFu) : id;
  auto it = texts.find(win32);
  std::u16string t;
  if (it != texts.end()) {
    t = it->second;
  } else {
    json known = client::call({{"op", "FormatMessageW"}, {"id", id}});
    if (!known.is_string() || known.get<std::string>().empty()) {
      SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
      return 0;
    }
    t = client::wide(known);
  }
  if (!buffer || size <= t.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<DWORD>(client::copy_out(t, buffer, static_cast<int>(size)));
}

// ---- power ----
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) return fail_with(ERROR_INVALID_PARAMETER);
  json r = client::call_kept({{"op", "GetSystemPowerStatus"}}, client::Kept::kFacts);
  if (!r.is_object()) return FALSE;
  *status = SYSTEM_POWER_STATUS{};
  status->ACLineStatus = r.value("ac", BYTE{255});
  status->BatteryFlag = r.value("flag", BYTE{255});
  status->BatteryLifePercent = r.value("percent", BYTE{255});
  return TRUE;
}

// ---- processes ----
HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) {
  json r = client::call({{"op", "OpenProcess"}, {"pid", pid}, {"access", access}});
  return client::handle<HANDLE>(r);
}

// ---- another process's memory (held by the session) ----
LPVOID VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  json r = client::call({{"op", "VirtualAllocEx"}, {"handle", client::id(process)}, {"address", client::id(address)},
                         {"size", size}, {"type", type}, {"protect", protect}});
  return client::handle<LPVOID>(r);
}

BOOL VirtualFreeEx(HANDLE process, LPVOID address, SIZE_T size, DWORD type) {
  json r = client::call({{"op", "VirtualFreeEx"}, {"handle", client::id(process)}, {"address", client::id(address)},
                         {"size", size}, {"type", type}});
  return r.is_boolean() && r.get<bool>();
}

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (!buffer && size) return fail_with(ERROR_INVALID_PARAMETER);
  json r = client::call({{"op", "ReadProcessMemory"}, {"handle", client::id(process)}, {"address", client::id(address)},
                         {"size", size}});
  if (!r.is_object()) return FALSE;
  const DWORD error = GetLastError();
  base::Result<std::string> bytes = base::base64_decode(r.value("bytes", ""));
  if (!bytes || bytes->size() > size) return fail_with(ERROR_PARTIAL_COPY);
  std::memcpy(buffer, bytes->data(), bytes->size());
  if (bytes_read) *bytes_read = bytes->size();
  if (bytes->size() < size) return fail_with(error ? error : ERROR_PARTIAL_COPY);
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  if (close_local(h)) return TRUE;
  if (!h || h == INVALID_HANDLE_VALUE) return fail_with(ERROR_INVALID_HANDLE);
  client::forget_wait(client::id(h));
  json r = client::call({{"op", "CloseHandle"}, {"handle", client::id(h)}});
  return r.is_boolean() && r.get<bool>();
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (local(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return client::wait_for_object(client::id(h), ms);
}

BOOL GetExitCodeProcess(HANDLE h, DWORD* code) {
  json r = client::call({{"op", "GetExitCodeProcess"}, {"handle", client::id(h)}});
  if (!r.is_number()) return FALSE;
  if (code) *code = r.get<DWORD>();
  return TRUE;
}

BOOL TerminateProcess(HANDLE h, UINT code) {
  json r = client::call({{"op", "TerminateProcess"}, {"handle", client::id(h)}, {"code", code}});
  return r.is_boolean() && r.get<bool>();
}

DWORD GetProcessId(HANDLE h) {
  json r = client::call({{"op", "GetProcessId"}, {"handle", client::id(h)}});
  return r.is_number() ? r.get<DWORD>() : 0;
}

BOOL QueryFullProcessImageNameW(HANDLE h, DWORD, LPWSTR name, DWORD* size) {
  json r = client::call({{"op", "QueryFullProcessImageNameW"}, {"handle", client::id(h)}});
  if (!r.is_string() || !size) return FALSE;
  std::u16string s = client::wide(r);
  if (!name || *size <= s.size()) return fail_with(ERROR_INSUFFICIENT_BUFFER);
  *size = static_cast<DWORD>(client::copy_out(s, name, static_cast<int>(*size)));
  return TRUE;
}

BOOL GetProcessTimes(HANDLE h, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  json r = client::call({{"op", "GetProcessTimes"}, {"handle", client::id(h)}});
  if (!r.is_number_unsigned() || !creation || !exit || !kernel || !user) return FALSE;
  const auto created = r.get<std::uint64_t>();
  *creation = FILETIME{static_cast<DWORD>(created & 0xFFFFFFFF), static_cast<DWORD>(created >> 32)};
  *exit = *kernel = *user = FILETIME{};
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR name, DWORD size) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string p = paths::from_host(std::string(buf, static_cast<size_t>(n)));
  auto lower = wire::lower(p);
  if (lower.size() < 4 || lower.substr(lower.size() - 4) != u".exe") p += u".exe";
  if (!name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD len = static_cast<DWORD>(client::copy_out(p, name, static_cast<int>(size)));
  if (len < p.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return len;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
BOOL SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}
ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, void*, void*, BOOL inherit_handles, DWORD flags, LPVOID,
                    LPCWSTR current_directory, STARTUPINFOW*, PROCESS_INFORMATION* info) {
  std::u16string cmd = command_line ? std::u16string(command_line) : std::u16string();
  std::vector<std::string> args = split_command_line(cmd);
  std::u16string app = application ? std::u16string(application) : (args.empty() ? u"" : wire::utf16(args[0]));
  if (app.empty()) return fail_with(ERROR_INVALID_PARAMETER);
  auto m = paths::map(app);
  if (m.error) return fail_with(m.error);
  const std::u16string directory = current_directory ? paths::map(current_directory).windows : std::u16string();
  struct stat st;
  if (!m.exists && wire::lower(m.windows).rfind(u"c:\\windows\\", 0) == 0) {
    // The system's own programs (explorer.exe …) are simulated programs of the session.
    json r = client::call({{"op", "start_system_program"},
                           {"record", {{"image", wire::utf8(m.windows)}, {"command_line", wire::utf8(cmd)},
                                       {"flags", flags}, {"directory", wire::utf8(directory)}}}});
    if (!r.is_number()) return fail_with(missing_error(m));
    if (info) {
      info->dwProcessId = info->dwThreadId = r.get<DWORD>();
      info->hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info->dwProcessId);
      info->hThread = nullptr;
    }
    return TRUE;
  }
  if (!m.exists || ::stat(m.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail_with(missing_error(m));
  if (args.empty()) args.push_back(m.host);
  args[0] = m.host;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child is a process of the same session.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "WINSIM_SOCKET=", 14) != 0) env_strings.push_back(*e);
  env_strings.push_back("WINSIM_SOCKET=" + client::socket_path());
  {
    std::lock_guard lock(g_env_mu);
    for (auto& [k, nv] : env_overrides()) env_strings.push_back(wire::utf8(nv.first) + "=" + wire::utf8(nv.second));
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // As on Windows, a child that does not inherit handles gets none: not even a descriptor someone
  // opened without close-on-exec.
  if (!inherit_handles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (current_directory) {
    auto dir = paths::map(current_directory);
    if (dir.exists) posix_spawn_file_actions_addchdir_np(&actions, dir.host.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (flags & (CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS)) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, m.host.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail_with(errno_to_win(rc));
  client::call({{"op", "process_started"},
                {"record", {{"image", wire::utf8(m.windows)}, {"command_line", wire::utf8(cmd)}, {"flags", flags},
                            {"directory", wire::utf8(directory)}, {"pid", pid}}}});
  // The handle is taken before the reaper can end the process, so a child that exits at once
  // still leaves its exit code to wait on.
  if (info) {
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    info->hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid));
    info->hThread = nullptr;
  }
  // Reap the child and tell the session its exit code, as Windows keeps it for waiters.
  std::thread([pid] {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
      DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0xC0000005u;
      client::call({{"op", "process_exited"}, {"pid", pid}, {"code", code}});
    }
  }).detach();
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  json r = client::call({{"op", "process_list"}});
  if (!r.is_array()) return INVALID_HANDLE_VALUE;
  auto* h = new_handle(LocalHandle::kSnapshot);
  h->processes = r;
  return make_local(h);
}

namespace {
BOOL snapshot_entry(HANDLE snap, PROCESSENTRY32W* e, bool first) {
  LocalHandle* h = local(snap, LocalHandle::kSnapshot);
  if (!h || !e) return fail_with(ERROR_INVALID_PARAMETER);
  if (first) h->next = 0;
  if (h->next >= h->processes.size()) return fail_with(ERROR_NO_MORE_FILES);
  const json& p = h->processes[h->next++];
  e->th32ProcessID = p.value("pid", 0u);
  e->th32ParentProcessID = p.value("ppid", 0u);
  e->cntThreads = 1;
  client::copy_out(client::wide(p["name"]), e->szExeFile, MAX_PATH);
  return TRUE;
}
}  // namespace
BOOL Process32FirstW(HANDLE snap, PROCESSENTRY32W* e) { return snapshot_entry(snap, e, true); }
BOOL Process32NextW(HANDLE snap, PROCESSENTRY32W* e) { return snapshot_entry(snap, e, false); }

// ---- environment ----
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::u16string v;
  if (!name || !lookup_env(name, &v)) {
    SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  if (!buffer || size <= v.size()) return static_cast<DWORD>(v.size() + 1);
  client::copy_out(v, buffer, static_cast<int>(size));
  return static_cast<DWORD>(v.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) return fail_with(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(g_env_mu);
  std::string key = env_key(name);
  if (value) {
    env_overrides()[key] = {name, value};
    env_removed().erase(key);
  } else {
    env_overrides().erase(key);
    env_removed().insert(key);
  }
  return TRUE;
}

namespace client {
void forget_environment_changes() {
  std::lock_guard lock(g_env_mu);
  env_overrides().clear();
  env_removed().clear();
}
}  // namespace client

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) return fail_with(ERROR_INVALID_PARAMETER);
  std::u16string in(src), out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == u'%') {
      size_t j = in.find(u'%', i + 1);
      std::u16string v;
      if (j != std::u16string::npos && j > i + 1 && lookup_env(in.substr(i + 1, j - i - 1), &v)) {
        out += v;
        i = j;
        continue;
      }
    }
    out += in[i];
  }
  if (!dst || size <= out.size()) return static_cast<DWORD>(out.size() + 1);
  client::copy_out(out, dst, static_cast<int>(size));
  return static_cast<DWORD>(out.size() + 1);
}

// ---- code pages ----
int MultiByteToWideChar(UINT cp, DWORD flags, const char* src, int src_len, LPWSTR dst, int dst_len) {
  if (!src || src_len == 0 || dst_len < 0 || (cp != CP_UTF8 && cp != 936 && cp != CP_ACP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string_view in(src, src_len < 0 ? std::strlen(src) + 1 : static_cast<size_t>(src_len));
  std::u16string out;
  if (cp == CP_UTF8) {
    if (flags & MB_ERR_INVALID_CHARS) {
      auto strict = base::utf8_to_utf16(in);
      if (!strict) {
        SetLastError(1113);  // ERROR_NO_UNICODE_TRANSLATION
        return 0;
      }
      out = *strict;
    } else {
      out = base::utf8_to_utf16_lossy(in);
    }
  } else {
    out = base::decode_gbk_utf16_lossy(in);
  }
  if (!dst || dst_len == 0) return static_cast<int>(out.size());
  if (static_cast<size_t>(dst_len) < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), dst);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int src_len, char* dst, int dst_len, const char*, BOOL* used_default) {
  if (!src || src_len == 0 || dst_len < 0 || cp != CP_UTF8) {
    SetLastError(cp != CP_UTF8 ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (used_default) *used_default = FALSE;
  std::u16string_view in(src, src_len < 0 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(src_len));
  std::string out = base::utf16_to_utf8_lossy(in);
  if (!dst || dst_len == 0) return static_cast<int>(out.size());
  if (static_cast<size_t>(dst_len) < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

// ---- memory ----
HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  auto* h = new_handle(LocalHandle::kMemory);
  h->bytes.assign(bytes, 0);
  return make_local(h);
}
LPVOID GlobalLock(HGLOBAL mem) {
  LocalHandle* h = local(mem, LocalHandle::kMemory);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++h->locks;
  return h->bytes.empty() ? static_cast<void*>(h) : h->bytes.data();
}
BOOL GlobalUnlock(HGLOBAL mem) {
  LocalHandle* h = local(mem, LocalHandle::kMemory);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  if (h->locks > 0) --h->locks;
  SetLastError(0);
  return h->locks > 0;
}
SIZE_T GlobalSize(HGLOBAL mem) {
  LocalHandle* h = local(mem, LocalHandle::kMemory);
  return h ? h->bytes.size() : 0;
}
HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  if (local(mem, LocalHandle::kMemory) && close_local(mem)) return nullptr;
  SetLastError(ERROR_INVALID_HANDLE);
  return mem;
}

// ---- files ----
namespace {

// The entry this thread's open listing handed out last, with the metadata read for it: opening that
// entry for its attributes right after answers from this read instead of reading it again. Used once;
// gone when the listing is closed or hands out the next entry.
struct HandedEntry {
  std::uint64_t find_id = 0;  // 0: none
  std::string folder_host;
  std::string leaf;
  struct stat st {};
  std::uint64_t changes = 0;  // item_changes() before the read
};
thread_local HandedEntry t_handed;
std::atomic<std::uint64_t> g_find_ids{0};

// Hands out the listing's next entry that can still be read; false when none is left.
bool hand_out(LocalHandle* h, WIN32_FIND_DATAW* data) {
  t_handed.find_id = 0;
  while (h->next < h->starts.size()) {
    const char* leaf = h->leaves.data() + h->starts[h->next++];
    const std::string_view name(leaf);
    const bool dot = name == ".", dots = dot || name == "..";
    const std::uint64_t changes = item_changes();
    struct stat est;
    if (dot)
      est = h->folder_st;  // the folder itself, looked up at the first call
    else if ((h->fd >= 0 ? ::fstatat(h->fd, leaf, &est, AT_SYMLINK_NOFOLLOW)
                         : ::lstat((h->folder_host + "/" + leaf).c_str(), &est)) != 0)
      continue;
    WIN32_FIND_DATAW d;
    // Most names are ASCII: copied as they are, with no text made on the way.
    size_t units = 0;
    while (units < name.size() && static_cast<unsigned char>(name[units]) < 0x80 && units + 1 < MAX_PATH) {
      d.cFileName[units] = static_cast<char16_t>(name[units]);
      ++units;
    }
    std::u16string wide;
    if (units < name.size()) {
      wide = wire::utf16(name);
      client::copy_out(wide, d.cFileName, MAX_PATH);
    } else {
      d.cFileName[units] = 0;
    }
    std::pair<DWORD, DWORD> rec{0, 0};
    if (!h->recorded.empty()) {
      if (wide.empty()) wide.assign(d.cFileName, units);
      if (auto it = h->recorded.find(wire::lower(wide)); it != h->recorded.end()) rec = it->second;
    }
    std::string link_host;
    if (S_ISLNK(est.st_mode)) link_host = h->folder_host + "/" + leaf;
    d.dwFileAttributes = attributes_of(est, rec.first, S_ISLNK(est.st_mode) ? &link_host : nullptr);
    if (S_ISLNK(est.st_mode)) d.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    if (rec.second) {
      d.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      d.dwReserved0 = rec.second;
    }
    d.ftCreationTime = filetime(est.st_ctim);
    d.ftLastAccessTime = filetime(est.st_atim);
    d.ftLastWriteTime = filetime(est.st_mtim);
    if (!S_ISDIR(est.st_mode)) {
      d.nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(est.st_size) >> 32);
      d.nFileSizeLow = static_cast<DWORD>(est.st_size & 0xFFFFFFFF);
    }
    *data = d;
    ++h->handed;
    if (!dots) {
      t_handed.find_id = h->find_id;
      t_handed.folder_host.assign(h->folder_host);
      t_handed.leaf.assign(name);
      t_handed.st = est;
      t_handed.changes = changes;
    }
    return true;
  }
  return false;
}

// The metadata the listing read for the entry it handed out last, when `m` is that entry and nothing
// was changed through this process since.
bool take_handed(const paths::Mapped& m, struct stat* st) {
  HandedEntry& e = t_handed;
  if (!e.find_id || m.leaf != e.leaf || e.changes != item_changes()) return false;
  const std::string& f = e.folder_host;
  if (m.host.size() != f.size() + 1 + e.leaf.size() || m.host.compare(0, f.size(), f) != 0 || m.host[f.size()] != '/')
    return false;
  *st = e.st;
  e.find_id = 0;
  return true;
}

}  // namespace

HANDLE FindFirstFileExW(LPCWSTR pattern, int, WIN32_FIND_DATAW* data, int, LPVOID, DWORD) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string p(pattern);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  size_t slash = p.find_last_of(u'\\');
  std::u16string dir = slash == std::u16string::npos ? p : p.substr(0, slash + 1);
  std::u16string mask = slash == std::u16string::npos ? u"*" : p.substr(slash + 1);
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto m = paths::map(dir);
  struct stat st;
  // The mapping's own lookup serves unless it met a link, which is followed here.
  const bool looked_up = m.stat_known && !S_ISLNK(m.st.st_mode);
  if (looked_up) st = m.st;
  if (m.error || !m.exists || (!looked_up && ::stat(m.host.c_str(), &st) != 0) || !S_ISDIR(st.st_mode)) {
    SetLastError(m.error ? m.error : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string base = m.windows;
  if (base.back() != u'\\') base += u'\\';
  const bool drive_root = base.size() == 3;
  const bool wild = mask.find_first_of(u"*?") != std::u16string::npos;
  const std::u16string lmask = wire::lower(mask);
  const bool every = lmask == u"*" || lmask == u"*.*";  // matches every name
  auto* h = new_handle(LocalHandle::kFind);
  h->find_id = g_find_ids.fetch_add(1) + 1;
  h->folder_st = st;
  auto add = [&](std::string_view leaf) {
    h->starts.push_back(static_cast<std::uint32_t>(h->leaves.size()));
    h->leaves.append(leaf);
    h->leaves.push_back('\0');
  };
  if (!drive_root && wild) {
    add(".");
    add("..");
  }
  // Entries are read and looked up relative to the open folder, as a file system lists them; the
  // folder the mapping holds open is opened again from there, with no walk of its path.
  const int held = paths::held_folder(m.host);
  constexpr int kList = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  h->fd = held >= 0 ? ::openat(held, ".", kList) : ::open(m.host.c_str(), kList);
  alignas(dirent64) char buf[32768];
  for (ssize_t got; h->fd >= 0 && (got = ::getdents64(h->fd, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const std::string_view leaf = e->d_name;
      if (leaf == "." || leaf == "..") continue;
      if (drive_root && leaf == "winsim.sock") continue;
      if (every || wildcard(lmask, wire::lower(wire::utf16(leaf)))) add(leaf);
    }
  }
  h->folder_host = std::move(m.host);
  // One request for the folder, when the session may record bits, tags or a fault there: it answers
  // only the entries it records them for.
  const std::u16string folder_key = wire::lower(m.windows);
  json listing = session_may_add_to(folder_key) ? client::call({{"op", "folder_listing"}, {"folder", wire::utf8(folder_key)}})
                                                : json();
  if (listing.is_object() && listing["entries"].is_object())
    for (auto& [k, v] : listing["entries"].items()) h->recorded[wire::utf16(k)] = {v[0].get<DWORD>(), v[1].get<DWORD>()};
  remember_listing(folder_key, m.windows, h->recorded);
  // A fault the session was asked to inject: the enumeration breaks off after so many entries.
  const json& fault = listing.is_object() ? listing["fault"] : json();
  if (fault.is_object()) {
    const size_t dots = (!drive_root && wild) ? 2 : 0;
    h->keep = std::max<size_t>(1, dots + fault.value("after", 0u));
    h->fail_error = fault.value("error", static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  if (listing.is_object() && listing.value("swap", false)) h->swap_at_close = wire::utf8(folder_key);
  if (!hand_out(h, data)) {
    if (h->fd >= 0) ::close(h->fd);
    delete h;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return make_local(h);
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  return FindFirstFileExW(pattern, FindExInfoBasic, data, FindExSearchNameMatch, nullptr, 0);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  LocalHandle* h = local(find, LocalHandle::kFind);
  if (!h || !data) return fail_with(ERROR_INVALID_HANDLE);
  if (h->handed >= h->keep || !hand_out(h, data)) return fail_with(h->fail_error ? h->fail_error : ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  LocalHandle* h = local(find, LocalHandle::kFind);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  if (t_handed.find_id == h->find_id) t_handed.find_id = 0;
  // Where a test armed it, an entry just listed is swapped for a link now, before the caller enters it
  // (sim::swap_for_link_after_next_listing).
  if (!h->swap_at_close.empty()) client::call({{"op", "listing_closed"}, {"folder", h->swap_at_close}});
  return close_local(find);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  auto m = mapped(path);
  struct stat st;
  if (m.error || !m.exists || ::lstat(m.host.c_str(), &st) != 0) {
    SetLastError(m.error ? m.error : missing_error(m));
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_of(st, session_bits(m.windows), &m.host);
}

BOOL GetFileAttributesExW(LPCWSTR path, int, LPVOID info) {
  auto m = mapped(path);
  struct stat st;
  if (m.error || !m.exists || ::lstat(m.host.c_str(), &st) != 0 || !info) {
    return fail_with(m.error ? m.error : missing_error(m));
  }
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  d->dwFileAttributes = attributes_of(st, session_bits(m.windows), &m.host);
  d->ftCreationTime = filetime(st.st_ctim);
  d->ftLastAccessTime = filetime(st.st_atim);
  d->ftLastWriteTime = filetime(st.st_mtim);
  d->nFileSizeHigh = S_ISDIR(st.st_mode) ? 0 : static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
  d->nFileSizeLow = S_ISDIR(st.st_mode) ? 0 : static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  auto m = mapped(path);
  if (m.error || !m.exists) return fail_with(m.error ? m.error : missing_error(m));
  g_attribute_epoch.fetch_add(1);
  json r = client::call({{"op", "attr_set"}, {"path", wire::utf8(m.windows)}, {"attrs", attributes}});
  return r.is_boolean() && r.get<bool>();
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
  auto m = mapped(path);
  if (m.error) return fail_with(m.error);
  // A device's name (CON, NUL, COM1, …) names the device in every folder, never a new folder.
  if (auto slash = m.windows.find_last_of(u'\\');
      slash != std::u16string::npos && text::is_reserved_device_name(std::u16string_view(m.windows).substr(slash + 1)))
    return fail_with(ERROR_DIRECTORY);
  if (m.exists) return fail_with(ERROR_ALREADY_EXISTS);
  if (!m.parent_exists) return fail_with(ERROR_PATH_NOT_FOUND);
  if (::mkdir(m.host.c_str(), 0755) != 0) return fail_with(errno_to_win(errno));
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  auto m = mapped(path);
  if (m.error || !m.exists) return fail_with(m.error ? m.error : missing_error(m));
  struct stat st;
  const bool link = ::lstat(m.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link) {
    // A directory link goes as the link itself; a link to a file is no directory.
    struct stat target;
    if (::stat(m.host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return fail_with(ERROR_DIRECTORY);
    if (::unlink(m.host.c_str()) != 0) return fail_with(errno_to_win(errno));
  } else if (::rmdir(m.host.c_str()) != 0) {
    return fail_with(errno == ENOTDIR ? ERROR_DIRECTORY : errno_to_win(errno));
  }
  g_attribute_epoch.fetch_add(1);
  client::call({{"op", "attr_move"}, {"from", wire::utf8(m.windows)}, {"to", ""}, {"delete", true}});
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  auto m = mapped(path);
  if (m.error || !m.exists) return fail_with(m.error ? m.error : missing_error(m));
  struct stat st;
  if (::lstat(m.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  if (session_bits(m.windows) & FILE_ATTRIBUTE_READONLY) return fail_with(ERROR_ACCESS_DENIED);
  if (::unlink(m.host.c_str()) != 0) return fail_with(errno_to_win(errno));
  g_attribute_epoch.fetch_add(1);
  client::call({{"op", "attr_move"}, {"from", wire::utf8(m.windows)}, {"to", ""}, {"delete", true}});
  return TRUE;
}

namespace {

// rename(2) that never replaces: RENAME_NOREPLACE where the file system has it; elsewhere a hard link
// and an unlink for files (the link fails if the name is taken), and for folders a check followed by
// rename, which a racing creator can still beat.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    return ::unlink(from.c_str());
  }
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// A move onto another file system: copied beside the target under a temporary name, then put in place
// (without replacing unless asked), then the source removed.
bool move_across_devices(const std::string& from, const std::string& to, bool replace) {
  std::string temporary = to + ".winsim-move-" + std::to_string(::getpid()) + "-" + std::to_string(GetTickCount64());
  std::error_code ec;
  fs::copy(from, temporary, fs::copy_options::recursive, ec);
  if (ec) {
    fs::remove_all(temporary, ec);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  int r = replace ? ::rename(temporary.c_str(), to.c_str()) : rename_no_replace(temporary, to);
  if (r != 0) {
    int e = errno;
    fs::remove_all(temporary, ec);
    SetLastError(e == EEXIST ? ERROR_ALREADY_EXISTS : errno_to_win(e));
    return false;
  }
  fs::remove_all(from, ec);
  return true;
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  auto from = mapped(existing);
  if (from.error || !from.exists) return fail_with(from.error ? from.error : missing_error(from));
  auto to = mapped(target, true);
  if (to.error) return fail_with(to.error);
  if (!to.parent_exists) return fail_with(ERROR_PATH_NOT_FOUND);
  // Where a test armed it, another program's file appears at the target now, after the caller's own
  // checks (sim::create_file_as_next_move_onto_starts).
  client::call({{"op", "move_starting"}, {"to", wire::utf8(wire::lower(to.windows))}});
  auto occupant = mapped(target);  // an entry of the same name up to case
  bool same = occupant.exists && occupant.host == from.host;
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  if (occupant.exists && !same) {
    if (!replace) return fail_with(ERROR_ALREADY_EXISTS);
    struct stat st;
    if (::lstat(occupant.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
    if (::lstat(from.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
    if (occupant.host != to.host && ::unlink(occupant.host.c_str()) != 0) return fail_with(errno_to_win(errno));
  }
  // Without MOVEFILE_REPLACE_EXISTING the move must not replace a file that appeared since the check
  // above; a rename onto itself (a change of case only) is a plain rename.
  bool no_replace = !replace && !same;
  if ((no_replace ? rename_no_replace(from.host, to.host) : ::rename(from.host.c_str(), to.host.c_str())) != 0) {
    if (errno == EEXIST) return fail_with(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED)) return fail_with(errno_to_win(errno));
    if (!move_across_devices(from.host, to.host, !no_replace)) return FALSE;
  }
  g_attribute_epoch.fetch_add(1);
  client::call({{"op", "attr_move"}, {"from", wire::utf8(from.windows)}, {"to", wire::utf8(to.windows)}});
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
  auto from = mapped(existing);
  if (from.error || !from.exists) return fail_with(from.error ? from.error : missing_error(from));
  auto occupant = mapped(target);
  if (occupant.error) return fail_with(occupant.error);
  if (!occupant.parent_exists) return fail_with(ERROR_PATH_NOT_FOUND);
  if (occupant.exists && fail_if_exists) return fail_with(ERROR_FILE_EXISTS);
  std::error_code ec;
  g_write_epoch.fetch_add(1);
  fs::copy_file(from.host, occupant.host, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_with(errno_to_win(ec.value()));
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  auto m = mapped(path);
  if (m.error && m.error != ERROR_NOT_READY) {
    SetLastError(m.error);
    return 0;
  }
  std::u16string full = m.windows;
  if (!buffer || size <= full.size()) return static_cast<DWORD>(full.size() + 1);
  client::copy_out(full, buffer, static_cast<int>(size));
  if (file_part) {
    size_t slash = full.find_last_of(u'\\');
    *file_part = buffer + slash + 1;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size) {
  auto m = mapped(path);
  if (m.error || !m.exists) {
    SetLastError(m.error ? m.error : missing_error(m));
    return 0;
  }
  if (!buffer || size <= m.windows.size()) return static_cast<DWORD>(m.windows.size() + 1);
  client::copy_out(m.windows, buffer, static_cast<int>(size));
  return static_cast<DWORD>(m.windows.size());
}

// An item of the folder listed last, opened for its attributes as itself: the listing's read of the
// entry it just handed out, or else one lookup relative to the folder, serves the handle's first query
// (a walk reads each entry once). Later queries look the item up by its path again. Nothing when the
// item is not there under that very name.
HANDLE open_in_listed_folder(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags) {
  constexpr DWORD kBoth = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  paths::Mapped m;
  if (!path || disposition != OPEN_EXISTING || (flags & kBoth) != kBoth ||
      (access & ~(FILE_READ_ATTRIBUTES | SYNCHRONIZE)) != 0 || !paths::place_in_last_folder(path, m))
    return INVALID_HANDLE_VALUE;
  const std::uint64_t changes = item_changes();
  struct stat st;
  // Not the entry just listed: asked relative to the folder, while that is still the one at its path.
  if (!take_handed(m, &st) &&
      (!paths::last_folder_still_at_its_path() || ::fstatat(m.folder_fd, m.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0))
    return INVALID_HANDLE_VALUE;
  auto* h = new_handle(S_ISDIR(st.st_mode) ? LocalHandle::kDirectory : LocalHandle::kFile);
  h->host = std::move(m.host);
  h->windows = std::move(m.windows);
  h->link_itself = true;
  h->read_at_open = true;
  h->at_open = st;
  h->changes_at_open = changes;
  SetLastError(0);
  return make_local(h);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
  if (HANDLE h = open_in_listed_folder(path, access, disposition, flags); h != INVALID_HANDLE_VALUE) return h;
  auto m = mapped(path);
  if (m.error) {
    SetLastError(m.error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  const bool link_itself = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  // Relative to the folder when the mapping holds it open: one lookup instead of a walk of the path.
  const bool relative = m.folder_fd >= 0;
  // The mapping's own lookup of the entry answers for the link itself; otherwise one more lookup.
  bool exists = m.exists && ((relative && link_itself && m.stat_known) ? (st = m.st, 0)
                             : relative ? ::fstatat(m.folder_fd, m.leaf.c_str(), &st, link_itself ? AT_SYMLINK_NOFOLLOW : 0)
                             : link_itself ? ::lstat(m.host.c_str(), &st)
                                           : ::stat(m.host.c_str(), &st)) == 0;
  if (m.exists && !exists && errno == ELOOP) {
    SetLastError(kCantResolveFilename);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    auto* h = new_handle(LocalHandle::kDirectory);
    h->host = m.host;
    h->windows = m.windows;
    h->link_itself = link_itself;
    if (access & FILE_LIST_DIRECTORY) {
      h->cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      // A handle opened for listing changes collects them from now on, so none is lost before the
      // first ReadDirectoryChangesW.
      arm_change_watch(h);
    } else if (relative) {
      // Held open relative to its folder, as a handle is: asking about it later costs one stat.
      h->fd = ::openat(m.folder_fd, m.leaf.c_str(), O_PATH | O_CLOEXEC | (link_itself ? O_NOFOLLOW : 0));
    }
    return make_local(h);
  }
  // Attributes only (no data access), or the link itself: a handle that can be asked about the item.
  const bool data = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
  if (exists && disposition == OPEN_EXISTING && (!data || (link_itself && S_ISLNK(st.st_mode)))) {
    const int oflags = O_PATH | O_CLOEXEC | (link_itself ? O_NOFOLLOW : 0);
    int fd = relative ? ::openat(m.folder_fd, m.leaf.c_str(), oflags) : ::open(m.host.c_str(), oflags);
    if (fd < 0) {
      SetLastError(errno_to_win(errno));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(0);
    return file_handle(fd, m, link_itself);
  }
  if (!m.parent_exists) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  bool read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  oflags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Append-only access: every write lands at the end, also when other handles append at the same time.
  if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) oflags |= O_APPEND;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (oflags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) g_write_epoch.fetch_add(1);
  // CreateFileW never waits for a pipe's other end: a FIFO is opened without blocking and stays so.
  int fd = ::open(m.host.c_str(), oflags | O_NONBLOCK, 0644);
  if (fd < 0) {
    SetLastError(errno_to_win(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (struct stat opened; ::fstat(fd, &opened) == 0 && !S_ISFIFO(opened.st_mode) && !S_ISSOCK(opened.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && exists) SetLastError(ERROR_ALREADY_EXISTS);
  else SetLastError(0);
  return file_handle(fd, m, false);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, DWORD* read, void*) {
  LocalHandle* h = local(file, LocalHandle::kFile);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  ssize_t n = ::read(h->fd, buffer, to_read);
  if (n < 0) return fail_with(errno_to_win(errno));
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, DWORD* written, void*) {
  LocalHandle* h = local(file, LocalHandle::kFile);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  ssize_t n = ::write(h->fd, buffer, to_write);
  g_write_epoch.fetch_add(1);
  if (n < 0) return fail_with(errno_to_win(errno));
  if (written) *written = static_cast<DWORD>(n);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  LocalHandle* h = local(file, LocalHandle::kFile);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  if (::fsync(h->fd) != 0) return fail_with(errno_to_win(errno));
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
  LocalHandle* h = local(file, LocalHandle::kFile);
  struct stat st;
  if (!h || !size || handle_stat(h, &st) != 0) return fail_with(ERROR_INVALID_HANDLE);
  *size = st.st_size;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  LocalHandle* h = local(file);
  if (!h || (h->kind != LocalHandle::kFile && h->kind != LocalHandle::kDirectory) || !info)
    return fail_with(ERROR_INVALID_HANDLE);
  struct stat st;
  if (handle_stat(h, &st) != 0) return fail_with(errno_to_win(errno));
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->dwFileAttributes = attributes_of(st, recorded_bits(h->windows));
  info->ftCreationTime = filetime(st.st_ctim);
  info->ftLastAccessTime = filetime(st.st_atim);
  info->ftLastWriteTime = filetime(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  if (!S_ISDIR(st.st_mode)) {
    info->nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
    info->nFileSizeLow = static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
  }
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino & 0xFFFFFFFF);
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  LocalHandle* h = local(file);
  if (!h || (h->kind != LocalHandle::kFile && h->kind != LocalHandle::kDirectory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if ((flags & 0x7) != VOLUME_NAME_DOS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::error_code ec;
  fs::path real;
  if (h->link_itself) {
    fs::path p(h->host);
    real = fs::canonical(p.parent_path(), ec) / p.filename();
  } else {
    real = fs::canonical(h->host, ec);
  }
  if (ec) {
    SetLastError(errno_to_win(ec.value()));
    return 0;
  }
  std::u16string windows = paths::from_host(real.string());
  std::u16string out = windows.rfind(u"\\\\", 0) == 0 ? u"\\\\?\\UNC\\" + windows.substr(2) : u"\\\\?\\" + windows;
  if (!path || size <= out.size()) return static_cast<DWORD>(out.size() + 1);
  client::copy_out(out, path, static_cast<int>(size));
  SetLastError(0);
  return static_cast<DWORD>(out.size());
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::u16string out;
  const std::string r = paths::root();
  std::error_code ec;
  std::vector<char> letters;
  for (fs::directory_iterator it(r, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Y' && it->is_directory(ec)) letters.push_back(n[0]);
  }
  letters.push_back('Z');
  std::sort(letters.begin(), letters.end());
  for (char c : letters) out += std::u16string{static_cast<char16_t>(c), u':', u'\\', u'\0'};
  if (!buffer || size <= out.size()) return static_cast<DWORD>(out.size() + 1);
  std::copy(out.begin(), out.end(), buffer);
  buffer[out.size()] = 0;
  return static_cast<DWORD>(out.size());
}

UINT GetDriveTypeW(LPCWSTR root_path) {
  std::u16string root = root_path ? std::u16string(root_path) : std::u16string();
  for (auto& c : root)
    if (c == u'/') c = u'\\';
  if (root.size() > 2 && root[0] == u'\\' && root[1] == u'\\') {
    auto m = paths::map(root);
    return m.error || !m.exists ? DRIVE_NO_ROOT_DIR : DRIVE_REMOTE;
  }
  if (root.size() < 2 || root[1] != u':' || (root.size() > 3) || (root.size() == 3 && root[2] != u'\\'))
    return DRIVE_NO_ROOT_DIR;
  json r = client::call({{"op", "GetDriveTypeW"}, {"drive", wire::utf8(root.substr(0, 1))}});
  return r.is_number() ? r.get<UINT>() : DRIVE_UNKNOWN;
}

namespace {

struct DirChange {
  DWORD action;
  std::u16string name;
};

std::u16string change_name(const std::string& rel) {
  std::u16string name = wire::utf16(rel);
  for (auto& c : name)
    if (c == u'/') c = u'\\';
  return name;
}

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Calls `each(name)` for every subfolder of `dir` (links are not folders), as the listing gives its
// kinds.
template <class F>
void for_each_subfolder(const std::string& dir, F each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) each(static_cast<const char*>(e->d_name));
  }
  ::closedir(d);
}

// A watch per folder (and per subfolder in subtree mode). A watch the system refuses (its limit of
// watches reached) marks the handle so the next read reports lost changes. Whether the folder was
// watched already (the same folder reached again, or moved) comes back beside its descriptor.
std::pair<int, bool> add_watch(LocalHandle* h, const std::string& dir, int parent, std::string_view name) {
  const int wd = ::inotify_add_watch(h->inotify, dir.c_str(), kWatchMask);
  if (wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM) h->watch_lost = true;
    return {-1, false};
  }
  const bool known = h->tree.known(wd);
  h->tree.set(wd, parent, name);
  return {wd, known};
}

std::optional<std::string> watched_host_dir(const LocalHandle* h, int wd) {
  std::optional<std::string> rel = h->tree.rel(wd);
  if (!rel) return std::nullopt;
  return rel->empty() ? h->host : h->host + "/" + *rel;
}

// Every folder under a folder that just came under the subtree watch, watched at once.
void watch_subfolders_now(LocalHandle* h, int top) {
  std::vector<int> stack{top};
  while (!stack.empty()) {
    const int wd = stack.back();
    stack.pop_back();
    const std::optional<std::string> dir = watched_host_dir(h, wd);
    if (!dir) continue;
    for_each_subfolder(*dir, [&](const char* name) {
      if (auto [child, known] = add_watch(h, *dir + "/" + name, wd, name); child >= 0 && !known) stack.push_back(child);
    });
  }
}

bool changed_since(const struct timespec& t, const struct timespec& since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// The subtree's own walk, some hundreds of entries at a time (a listing goes on where the last slice
// left it): each subfolder is watched, then its time is looked at; one changed since the read that asked for the subtree changed before its watch, and what changed
// there is reported as lost (a read of TRUE, 0 bytes, as Windows reports an overflow), so the caller
// looks again. Windows watches a subtree at once; here the read returns at once and the walk goes on
// beside the reads. Where the file system counts a folder's subfolders in its link count, a folder
// without any is not listed, and a listing stops at the last one.
constexpr std::size_t kWalkSlice = 512;  // entries listed between two looks at a port's reads

// False once every folder is watched; a slice ends early once `give_way` counts a waiting call.
bool walk_subtree(LocalHandle* h, std::size_t entries, const std::atomic<int>* give_way) {
  WatchTree& t = h->tree;
  while (entries > 0 && !(give_way && give_way->load(std::memory_order_relaxed))) {
    if (!t.listing) {
      if (t.unlisted.empty()) break;
      t.listed = t.unlisted.back();
      t.unlisted.pop_back();
      std::optional<std::string> dir = watched_host_dir(h, t.listed.wd);
      if (!dir) continue;
      t.listing = ::opendir(dir->c_str());
      t.listed_dir = std::move(*dir);
      t.listed_found = 0;
      continue;
    }
    const dirent* e = t.listed.subfolders == WatchTree::kUncounted || t.listed_found < t.listed.subfolders ? ::readdir(t.listing) : nullptr;
    if (!e) {
      ::closedir(t.listing);
      t.listing = nullptr;
      continue;
    }
    --entries;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const int folder_fd = ::dirfd(t.listing);
    struct stat st;
    if (e->d_type == DT_UNKNOWN ? ::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
                                : e->d_type != DT_DIR)
      continue;
    ++t.listed_found;
    auto [c, known] = add_watch(h, t.listed_dir + "/" + name, t.listed.wd, name);
    if (c < 0 || known) continue;
    std::uint32_t subfolders = WatchTree::kUncounted;
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (changed_since(st.st_ctim, t.asked)) h->watch_lost = true;
      if (t.links_count_subfolders && st.st_dev == t.device && st.st_nlink >= 2)
        subfolders = static_cast<std::uint32_t>(std::min<nlink_t>(st.st_nlink - 2, WatchTree::kUncounted - 1));
    }
    if (subfolders != 0) t.unlisted.push_back({c, subfolders});
  }
  if (t.walking()) return true;
  t.unlisted.shrink_to_fit();
  std::string().swap(t.listed_dir);
  return false;
}

// The stand-in's walker: one thread that walks the subtrees of the ports handed to it, a slice at a
// time under each port's lock, and ends when none is left. It runs behind the program's own threads
// (a nice value ten higher): Windows does this work in its kernel.
struct Walker {
  std::mutex mu;
  std::deque<std::shared_ptr<CompletionPort>> ports;
  bool running = false;
};

Walker& walker() {
  static Walker* w = new Walker();  // its thread may outlive the statics
  return *w;
}

void walk_port(CompletionPort& port) {
  for (;;) {
    {
      std::lock_guard lock(port.mu);
      bool more = false;
      for (LocalHandle* h : port.members) {
        if (!h->tree.walking()) continue;
        more |= walk_subtree(h, kWalkSlice, &port.callers);
        if (h->watch_lost) port.poke();  // the waiting thread completes its read
      }
      if (!more) {
        port.walk_asked = false;
        return;
      }
    }
    if (port.callers.load()) std::this_thread::yield();
  }
}

// Under the port's lock.
void walk_later(const std::shared_ptr<CompletionPort>& port) {
  Walker& w = walker();
  std::lock_guard lock(w.mu);
  w.ports.push_back(port);
  if (w.running) return;
  w.running = true;
  std::thread([&w] {
    errno = 0;
    const auto tid = static_cast<id_t>(::gettid());
    if (const int nice = ::getpriority(PRIO_PROCESS, tid); errno == 0) (void)::setpriority(PRIO_PROCESS, tid, std::min(nice + 10, 19));
    for (;;) {
      std::shared_ptr<CompletionPort> next;
      {
        std::lock_guard held(w.mu);
        if (w.ports.empty()) {
          w.running = false;
          return;
        }
        next = std::move(w.ports.front());
        w.ports.pop_front();
      }
      walk_port(*next);
    }
  }).detach();
}

// What a folder created under a subtree watch already holds when its own watch starts: Windows'
// recursive watch would have seen those entries arrive.
void report_existing(const std::string& dir, const std::string& rel, DWORD filter, std::vector<DirChange>& changes) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string child = rel + "/" + it->path().filename().string();
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (filter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME))
      changes.push_back({FILE_ACTION_ADDED, change_name(child)});
    if (folder) report_existing(it->path().string(), child, filter, changes);
  }
}

void arm_change_watch(LocalHandle* h) {
  h->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  add_watch(h, h->host, -1, "");
}

}  // namespace

namespace {

enum class ReadOutcome { done, failed, nothing };

// One change read of a prepared folder: waits up to `first_wait_ms` (-1: without a limit) for the
// first change, then takes what is already queued. `nothing` when the wait ran out with no change.
ReadOutcome collect_changes(LocalHandle* h, LPVOID buffer, DWORD length, DWORD filter, int first_wait_ms, DWORD* returned,
                            DWORD* error) {
  std::vector<DirChange> changes;
  bool lost = std::exchange(h->watch_lost, false);  // the system dropped changes: reported as an overflow
  if (lost) {
    if (returned) *returned = 0;
    return ReadOutcome::done;
  }
  std::vector<char> raw(64 * 1024);
  std::size_t packed = 0, packed_count = 0;  // bytes the records gathered so far will take
  // A rename's old name whose new one is not read yet: the system queues the two halves one after the
  // other, and Windows hands them out together. A rename out of the watched folders has no second half,
  // so the wait for it is bounded.
  bool unpaired_rename = false;
  std::uint32_t rename_cookie = 0;
  constexpr int kRenameHalfMs = 200;
  for (;;) {
    // Once records are in hand, what is already queued joins them (as a burst fills one Windows
    // buffer) and the call returns when nothing more is waiting.
    pollfd fds[2] = {{h->inotify, POLLIN, 0}, {h->cancel, POLLIN, 0}};
    int r = ::poll(fds, h->cancel >= 0 ? 2 : 1, changes.empty() ? first_wait_ms : unpaired_rename ? kRenameHalfMs : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && changes.empty() && !lost) return ReadOutcome::nothing;
    if (r == 0) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(h->cancel, &v, sizeof(v));
      *error = ERROR_OPERATION_ABORTED;
      return ReadOutcome::failed;
    }
    ssize_t n = ::read(h->inotify, raw.data(), raw.size());
    if (n <= 0) continue;
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<inotify_event*>(raw.data() + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        lost = true;
        continue;
      }
      if (!h->tree.known(ev->wd)) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // The watched folder itself went away: its watch ends; a subfolder's watch is just dropped.
        if (h->tree.nodes[ev->wd].parent < 0) {
          h->watch_ended = true;
          *error = ERROR_ACCESS_DENIED;
          return ReadOutcome::failed;
        }
        if (ev->mask & IN_IGNORED) h->tree.drop(ev->wd);
        continue;
      }
      if (ev->len == 0) continue;
      const std::optional<std::string> folder_rel = h->tree.rel(ev->wd);
      if (!folder_rel) continue;
      std::string rel = folder_rel->empty() ? std::string(ev->name) : *folder_rel + "/" + ev->name;
      std::u16string name = change_name(rel);
      bool dir = (ev->mask & IN_ISDIR) != 0;
      bool names = dir ? (filter & FILE_NOTIFY_CHANGE_DIR_NAME) : (filter & FILE_NOTIFY_CHANGE_FILE_NAME);
      // A folder that comes under the subtree watch is watched whole at once (a folder moved within it
      // keeps its watches, under its new name).
      auto watch_arrived = [&] {
        auto [wd, known] = add_watch(h, h->host + "/" + rel, ev->wd, ev->name);
        if (wd >= 0 && !known) watch_subfolders_now(h, wd);
      };
      if (ev->mask & IN_CREATE) {
        if (names) changes.push_back({FILE_ACTION_ADDED, name});
        if (dir && h->tree.subtree) {
          watch_arrived();
          report_existing(h->host + "/" + rel, rel, filter, changes);
        }
      } else if (ev->mask & IN_DELETE) {
        if (names) changes.push_back({FILE_ACTION_REMOVED, name});
      } else if (ev->mask & IN_MOVED_FROM) {
        if (names) {
          changes.push_back({FILE_ACTION_RENAMED_OLD_NAME, name});
          unpaired_rename = true;
          rename_cookie = ev->cookie;
        }
      } else if (ev->mask & IN_MOVED_TO) {
        if (ev->cookie == rename_cookie) unpaired_rename = false;
        if (dir && h->tree.subtree) watch_arrived();
        if (names) changes.push_back({FILE_ACTION_RENAMED_NEW_NAME, name});
      } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
        if (filter & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES))
          changes.push_back({FILE_ACTION_MODIFIED, name});
      }
    }
    if (h->watch_lost) lost = true;
    h->watch_lost = false;
    if (lost) break;
    for (std::size_t k = packed_count; k < changes.size(); ++k) packed += 16 + changes[k].name.size() * sizeof(WCHAR);
    packed_count = changes.size();
    if (packed >= length / 2) break;  // one more read could pass the caller's buffer
  }
  if (lost) {
    if (returned) *returned = 0;
    return ReadOutcome::done;
  }
  // Pack the records as Windows does; a buffer too small for them reports 0 bytes (overflow).
  auto* out = static_cast<BYTE*>(buffer);
  DWORD used = 0;
  FILE_NOTIFY_INFORMATION* prev = nullptr;
  for (auto& c : changes) {
    DWORD bytes = static_cast<DWORD>(c.name.size() * sizeof(WCHAR));
    DWORD rec = (static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName)) + bytes + 3) & ~3u;
    if (used + rec > length) {
      if (returned) *returned = 0;
      return ReadOutcome::done;
    }
    auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(out + used);
    info->NextEntryOffset = 0;
    info->Action = c.action;
    info->FileNameLength = bytes;
    std::memcpy(info->FileName, c.name.data(), bytes);
    if (prev) prev->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE*>(info) - reinterpret_cast<BYTE*>(prev));
    prev = info;
    used += rec;
  }
  if (returned) *returned = used;
  return ReadOutcome::done;
}

// The folder's watches, made at its first read; a subtree's folders are watched by its walk, which the
// first subtree read starts.
void prepare_change_watch(LocalHandle* h, BOOL subtree) {
  if (h->cancel < 0 && !h->port) h->cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h->inotify < 0) arm_change_watch(h);
  if (subtree && !h->tree.subtree && h->inotify >= 0) {
    WatchTree& t = h->tree;
    t.subtree = true;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t.asked);
    struct stat st;
    struct statfs sf;
    if (::stat(h->host.c_str(), &st) == 0 && ::statfs(h->host.c_str(), &sf) == 0) {
      t.device = st.st_dev;
      t.links_count_subfolders = sf.f_type == EXT4_SUPER_MAGIC || sf.f_type == TMPFS_MAGIC || sf.f_type == XFS_SUPER_MAGIC;
    }
    for (std::size_t wd = 0; wd < t.nodes.size(); ++wd)
      if (t.nodes[wd].live && t.nodes[wd].parent < 0) t.unlisted.push_back({static_cast<int>(wd), WatchTree::kUncounted});
  }
}

// Completes a pending read as a packet of its port (under the port's lock).
void complete_read(CompletionPort& port, LocalHandle* h, DWORD bytes, DWORD error) {
  OVERLAPPED* ov = h->pending->overlapped;
  ov->Internal = error;
  ov->InternalHigh = bytes;
  port.queue.push_back({bytes, h->port_key, ov, error});
  h->pending.reset();
}

}  // namespace

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter, DWORD* returned,
                           void* overlapped, void* completion) {
  LocalHandle* h = local(directory, LocalHandle::kDirectory);
  if (!h) return fail_with(ERROR_INVALID_HANDLE);
  if (completion || !buffer || filter == 0 || (overlapped && !h->port)) return fail_with(ERROR_INVALID_PARAMETER);
  if (h->watch_ended) return fail_with(ERROR_ACCESS_DENIED);
  if (overlapped) {
    auto lock = h->port->lock_for_call();
    if (h->pending) return fail_with(ERROR_INVALID_PARAMETER);
    prepare_change_watch(h, subtree);
    h->pending = PendingRead{buffer, length, filter, static_cast<OVERLAPPED*>(overlapped), false};
    h->port->poke();
    return TRUE;
  }
  prepare_change_watch(h, subtree);
  while (walk_subtree(h, SIZE_MAX, nullptr)) {
  }
  DWORD error = 0;
  if (collect_changes(h, buffer, length, filter, -1, returned, &error) == ReadOutcome::failed) return fail_with(error);
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, void*) {
  LocalHandle* h = local(file, LocalHandle::kDirectory);
  if (!h) return fail_with(ERROR_NOT_FOUND);
  if (h->port) {
    auto lock = h->port->lock_for_call();
    if (!h->pending) return fail_with(ERROR_NOT_FOUND);
    h->pending->cancelled = true;
    h->port->poke();
    return TRUE;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(h->cancel, &one, sizeof(one));
  return TRUE;
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD) {
  std::shared_ptr<CompletionPort> port;
  HANDLE out = existing_port;
  if (existing_port) {
    LocalHandle* p = local(existing_port, LocalHandle::kPort);
    if (!p) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    port = p->port;
  } else {
    port = std::make_shared<CompletionPort>();
    port->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port->wake < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (file != INVALID_HANDLE_VALUE) {
    LocalHandle* h = local(file, LocalHandle::kDirectory);
    if (!h || h->port) {
      SetLastError(h ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return nullptr;
    }
    auto lock = port->lock_for_call();
    h->port = port;
    h->port_key = key;
    port->members.insert(h);
  }
  if (!existing_port) {
    LocalHandle* p = new_handle(LocalHandle::kPort);
    p->port = std::move(port);
    out = make_local(p);
  }
  return out;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  LocalHandle* p = local(port, LocalHandle::kPort);
  if (!p) return fail_with(ERROR_INVALID_HANDLE);
  auto lock = p->port->lock_for_call();
  p->port->queue.push_back({bytes, key, overlapped, 0});
  p->port->poke();
  return TRUE;
}

// The waiting thread does the reads: it waits on every pending read's changes and the port's wake-up
// at once, and reads a folder whose changes arrived (under the port's lock, so the folder cannot be
// closed meanwhile).
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD ms) {
  LocalHandle* p = local(port, LocalHandle::kPort);
  if (!p || !bytes || !key || !overlapped) return fail_with(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  std::shared_ptr<CompletionPort> cp = p->port;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  std::vector<pollfd> fds;
  std::vector<LocalHandle*> readers;
  std::unique_lock lock(cp->mu);
  for (;;) {
    // A waiting thread hands the subtrees' walks to the walker.
    if (!cp->walk_asked && std::any_of(cp->members.begin(), cp->members.end(), [](LocalHandle* h) { return h->tree.walking(); })) {
      cp->walk_asked = true;
      walk_later(cp);
    }
    for (LocalHandle* h : cp->members) {
      if (!h->pending) continue;
      if (h->pending->cancelled) {
        complete_read(*cp, h, 0, ERROR_OPERATION_ABORTED);
      } else if (h->watch_lost) {
        h->watch_lost = false;  // lost changes: an overflow, 0 bytes
        complete_read(*cp, h, 0, 0);
      }
    }
    if (!cp->queue.empty()) {
      CompletionPort::Packet packet = cp->queue.front();
      cp->queue.pop_front();
      *bytes = packet.bytes;
      *key = packet.key;
      *overlapped = packet.overlapped;
      if (packet.error) return fail_with(packet.error);
      return TRUE;
    }
    fds.assign(1, pollfd{cp->wake, POLLIN, 0});
    readers.clear();
    for (LocalHandle* h : cp->members) {
      if (!h->pending || h->inotify < 0) continue;
      fds.push_back(pollfd{h->inotify, POLLIN, 0});
      readers.push_back(h);
    }
    int wait = -1;
    if (ms != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = static_cast<int>(std::max<long long>(0, left));
    }
    lock.unlock();
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) {
      lock.lock();
      return fail_with(ERROR_INVALID_HANDLE);
    }
    if (r > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(cp->wake, &v, sizeof(v));
    }
    lock.lock();
    if (r == 0 && ms != INFINITE && std::chrono::steady_clock::now() >= deadline) {
      *overlapped = nullptr;
      return fail_with(WAIT_TIMEOUT);
    }
    for (std::size_t i = 0; r > 0 && i < readers.size(); ++i) {
      LocalHandle* h = readers[i];
      // A folder closed (and perhaps a new one at its address) or cancelled meanwhile is passed over.
      if (!(fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) || !cp->members.count(h) || !h->pending || h->pending->cancelled ||
          h->inotify != fds[i + 1].fd)
        continue;
      DWORD got = 0, error = 0;
      PendingRead& read = *h->pending;
      switch (collect_changes(h, read.buffer, read.length, read.filter, 0, &got, &error)) {
        case ReadOutcome::done: complete_read(*cp, h, got, 0); break;
        case ReadOutcome::failed: complete_read(*cp, h, 0, error); break;
        case ReadOutcome::nothing: break;
      }
    }
  }
}

}  // namespace win
