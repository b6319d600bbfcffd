#include "platform/win/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/wire.h"

namespace win::paths {

namespace fs = std::filesystem;

std::string root() {
  return client::session_root();
}

namespace {
// This thread's copy of the root, taken again when the root may have changed: the lookups of a walk
// ask for it once per entry.
const std::string& root_now() {
  thread_local std::string copy;
  thread_local std::uint64_t seen = ~std::uint64_t{0};
  const std::uint64_t changes = client::session_root_changes();
  if (changes != seen) {
    copy = client::session_root();
    seen = changes;
  }
  return copy;
}
}  // namespace

namespace {

constexpr std::size_t kMaxComponentUnits = 255;
constexpr DWORD kFilenameExcedRange = 206;  // ERROR_FILENAME_EXCED_RANGE

bool valid_component(std::u16string_view c) {
  for (char16_t ch : c)
    if (ch < 32 || ch == u'<' || ch == u'>' || ch == u':' || ch == u'"' || ch == u'|' || ch == u'?' || ch == u'*')
      return false;
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of `dir` named `name` up to case, or "" when there is none.
std::string find_entry(const std::string& dir, const std::u16string& name) {
  std::string exact = wire::utf8(name);
  if (exists(dir + "/" + exact)) return exact;
  std::u16string want = wire::lower(name);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (wire::lower(wire::utf16(n)) == want) return n;
  }
  return {};
}

// The folder this thread mapped last (the parent of its last existing path), so the entries of one
// folder met one after the other cost one lookup each instead of one per component. It stands only
// for the path it still is: renamed or moved away since (itself or a folder above it), the folder
// held open answers for that path no longer.
struct LastFolder {
  std::string root;
  std::u16string given;  // the folder as the caller wrote it
  std::string host;
  std::u16string windows;
  int fd = -1;
  dev_t device = 0;  // the identity of the folder held open
  ino_t inode = 0;
  LastFolder() = default;
  LastFolder(const LastFolder&) = delete;
  LastFolder& operator=(const LastFolder&) = delete;
  ~LastFolder() {
    if (fd >= 0) ::close(fd);
  }
  // `opened`: the folder already held open by the caller, handed over; -1 opens it here.
  void remember(std::string r, std::u16string g, std::string h, std::u16string w, int opened = -1) {
    if (fd >= 0) ::close(fd);
    fd = opened >= 0 ? opened : ::open(h.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      ::close(fd);
      fd = -1;
    }
    device = fd >= 0 ? st.st_dev : 0;
    inode = fd >= 0 ? st.st_ino : 0;
    root = std::move(r);
    given = std::move(g);
    host = fd >= 0 ? std::move(h) : std::string();
    windows = std::move(w);
  }
  // Its path still names the folder held open: one lookup of the path.
  bool still_at_its_path() const {
    struct stat st;
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
  }
};
thread_local LastFolder t_last_folder;

// The folders listed lately on any thread, as the caller wrote them → their places, so a walk's next
// folder (a subfolder of one listed before) costs one lookup, not one per component. Only a hint:
// the lookup itself decides, and a miss maps in full. Walks list a folder's subfolders soon after it,
// so a few thousand places serve them; more would stay resident for nothing (~600 B each). In shards
// by name, so the threads of a walk rarely wait for each other.
struct ListedFolders {
  struct alignas(64) Shard {
    std::mutex mu;
    std::string root;
    std::unordered_map<std::u16string, std::pair<std::string, std::u16string>> places;  // host, Windows
  };
  static constexpr std::size_t kShards = 16;
  Shard shards[kShards];

  Shard& shard_of(std::u16string_view given) { return shards[std::hash<std::u16string_view>{}(given) % kShards]; }
  void remember(const std::string& r, const std::u16string& given, const std::string& host, const std::u16string& windows) {
    Shard& s = shard_of(given);
    std::lock_guard lock(s.mu);
    if (s.root != r || s.places.size() >= 4096 / kShards) {
      s.places.clear();
      s.root = r;
    }
    s.places.insert_or_assign(given, std::pair{host, windows});
  }
  std::optional<std::pair<std::string, std::u16string>> place(const std::string& r, std::u16string_view given) {
    Shard& s = shard_of(given);
    std::lock_guard lock(s.mu);
    if (s.root != r) return std::nullopt;
    auto it = s.places.find(std::u16string(given));
    if (it == s.places.end()) return std::nullopt;
    return it->second;
  }
};
ListedFolders g_listed_folders;

Mapped map_components(std::u16string_view input, bool keep_last_name);

bool plain_last_component(std::u16string_view c) {
  return !c.empty() && c.size() <= kMaxComponentUnits && c != u"." && c != u".." && c.back() != u'.' &&
         c.back() != u' ' && valid_component(c);
}

}  // namespace

bool place_in_last_folder(std::u16string_view input, Mapped& m) {
  const size_t last_slash = input.find_last_of(u"\\/");
  if (input.size() < 3 || input[1] != u':' || input[0] == u'\\' || last_slash == std::u16string_view::npos) return false;
  const LastFolder& f = t_last_folder;
  const std::u16string_view given = input.substr(0, last_slash), name = input.substr(last_slash + 1);
  if (f.host.empty() || given.size() != f.given.size() || !plain_last_component(name)) return false;
  for (size_t i = 0; i < given.size(); ++i)
    if ((given[i] == u'/' ? u'\\' : given[i]) != f.given[i]) return false;
  if (f.root != root_now()) return false;
  m.leaf = wire::utf8(name);
  m.host = f.host + "/" + m.leaf;
  m.windows = f.windows + u"\\" + std::u16string(name);
  m.folder_fd = f.fd;
  m.parent_exists = true;
  return true;
}

Mapped map(std::u16string_view input, bool keep_last_name) {
  Mapped m;
  std::u16string p(input);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  const size_t last_slash = p.find_last_of(u'\\');
  const bool plain_drive_path = p.size() >= 3 && p[1] == u':' && p[0] != u'\\' && last_slash != std::u16string::npos;
  if (plain_drive_path && !keep_last_name) {
    const std::u16string_view given(p.data(), last_slash);
    const std::u16string_view name = std::u16string_view(p).substr(last_slash + 1);
    const LastFolder& f = t_last_folder;
    if (!f.host.empty() && f.given == given && plain_last_component(name) && f.root == root_now() &&
        f.still_at_its_path()) {
      std::string leaf = wire::utf8(std::u16string(name));
      if (::fstatat(f.fd, leaf.c_str(), &m.st, AT_SYMLINK_NOFOLLOW) == 0) {
        m.stat_known = true;
        m.host = f.host + "/" + leaf;
        m.windows = f.windows + u"\\" + std::u16string(name);
        m.exists = true;
        m.parent_exists = true;
        m.folder_fd = f.fd;
        m.leaf = std::move(leaf);
        return m;
      }
    }
    // "folder\sub\" (the next listing of a walk) after "folder\" was listed: one lookup by the path,
    // which stays right when a folder on it was renamed meanwhile.
    const size_t parent_slash = name.empty() ? given.find_last_of(u'\\') : std::u16string_view::npos;
    if (parent_slash != std::u16string_view::npos && plain_last_component(given.substr(parent_slash + 1))) {
      const std::u16string_view parent = given.substr(0, parent_slash), sub = given.substr(parent_slash + 1);
      const std::string r = root();
      std::optional<std::pair<std::string, std::u16string>> place;
      if (!f.host.empty() && parent == f.given && f.root == r)
        place.emplace(f.host, f.windows);
      else
        place = g_listed_folders.place(r, parent);
      if (place) {
        std::string host = place->first + "/" + wire::utf8(sub);
        // Held open as itself, then asked: the folder the listing reads is the one looked up.
        int fd = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::fstat(fd, &m.st) == 0) {
          if (!S_ISDIR(m.st.st_mode)) {
            ::close(fd);
            fd = -1;
          }
          m.stat_known = true;
          m.host = std::move(host);
          m.windows = place->second + u"\\" + std::u16string(sub);
          m.exists = true;
          m.parent_exists = true;
          g_listed_folders.remember(r, std::u16string(given), m.host, m.windows);
          t_last_folder.remember(r, std::u16string(given), m.host, m.windows, fd);
          return m;
        }
        if (fd >= 0) ::close(fd);
      }
    }
  }
  Mapped full = map_components(p, keep_last_name);
  if (plain_drive_path && !keep_last_name && full.exists && !full.error) {
    const std::u16string_view name = std::u16string_view(p).substr(last_slash + 1);
    if (name.empty()) {
      // "folder\" (a listing's folder) is itself the folder its entries are read in next.
      std::u16string w = full.windows;
      if (!w.empty() && w.back() == u'\\') w.pop_back();
      g_listed_folders.remember(root(), p.substr(0, last_slash), full.host, w);
      t_last_folder.remember(root(), p.substr(0, last_slash), full.host, std::move(w));
    } else if (plain_last_component(name)) {
      const size_t host_slash = full.host.find_last_of('/');
      const size_t windows_slash = full.windows.find_last_of(u'\\');
      if (host_slash != std::string::npos && windows_slash != std::u16string::npos)
        t_last_folder.remember(root(), p.substr(0, last_slash), full.host.substr(0, host_slash),
                               full.windows.substr(0, windows_slash));
    }
  }
  return full;
}

namespace {

// Maps component by component, each one found up to case.
Mapped map_components(std::u16string_view input, bool keep_last_name) {
  Mapped m;
  std::u16string p(input);
  if (p.rfind(u"\\\\?\\", 0) == 0) {
    p = p.substr(4);
    if (p.size() >= 4 && wire::lower(p.substr(0, 4)) == u"unc\\") p = u"\\" + p.substr(3);
  }
  const bool network = p.size() > 2 && p[0] == u'\\' && p[1] == u'\\';
  const bool drive_path = p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
  if (!network && !drive_path) {
    m.error = p.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME;
    return m;
  }
  std::string r = root();
  if (r.empty()) {
    m.error = ERROR_NOT_READY;
    return m;
  }
  std::string host;
  size_t i = 2;
  if (network) {
    // \\server\share lies at <root>/UNC/<server>/<share>; both must be there.
    size_t server_end = p.find(u'\\', 2);
    size_t share_end = server_end == std::u16string::npos ? server_end : p.find(u'\\', server_end + 1);
    std::u16string server = p.substr(2, server_end == std::u16string::npos ? std::u16string::npos : server_end - 2);
    std::u16string share = server_end == std::u16string::npos
                               ? std::u16string()
                               : p.substr(server_end + 1, share_end == std::u16string::npos ? std::u16string::npos
                                                                                            : share_end - server_end - 1);
    std::string shares = r + "/UNC";
    std::string found_server = server.empty() ? std::string() : find_entry(shares, server);
    std::string found_share = found_server.empty() || share.empty() ? std::string()
                                                                    : find_entry(shares + "/" + found_server, share);
    if (found_share.empty()) {
      m.error = ERROR_BAD_NETPATH;
      return m;
    }
    host = shares + "/" + found_server + "/" + found_share;
    m.windows = u"\\\\" + wire::utf16(found_server) + u"\\" + wire::utf16(found_share);
    i = share_end == std::u16string::npos ? p.size() + 1 : share_end + 1;
  } else {
    char16_t drive = p[0] >= u'a' ? static_cast<char16_t>(p[0] - 32) : p[0];
    host = drive == u'Z' ? std::string() : r + "/" + static_cast<char>(drive);
    if (drive != u'Z' && !exists(host)) {
      m.error = ERROR_PATH_NOT_FOUND;
      return m;
    }
    m.windows = std::u16string(1, drive) + u":";
  }
  std::vector<std::u16string> parts;
  while (i <= p.size()) {
    size_t j = p.find(u'\\', i);
    if (j == std::u16string::npos) j = p.size();
    std::u16string c = p.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == u".") continue;
    if (c == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!c.empty() && (c.back() == u'.' || c.back() == u' ')) c.pop_back();  // Windows drops these
    if (c.empty() || !valid_component(c)) {
      m.error = ERROR_INVALID_NAME;
      return m;
    }
    // No volume holds a longer name; refused before any folder is searched for it.
    if (c.size() > kMaxComponentUnits) {
      m.error = kFilenameExcedRange;
      return m;
    }
    parts.push_back(c);
  }
  m.windows += u"\\";
  bool missing = false;
  m.parent_exists = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size();
    if (!missing) {
      std::string dir = host.empty() ? std::string("/") : host;
      std::string found = (last && keep_last_name) ? std::string() : find_entry(dir, parts[k]);
      if (found.empty() && last && !keep_last_name) {
        // Programs of this machine have no ".exe"; the Windows name still finds them.
        std::u16string l = wire::lower(parts[k]);
        if (l.size() > 4 && l.substr(l.size() - 4) == u".exe") {
          std::string bare = find_entry(dir, parts[k].substr(0, parts[k].size() - 4));
          if (!bare.empty() && is_regular(dir + "/" + bare)) found = bare;
        }
      }
      if (found.empty()) {
        host += "/" + wire::utf8(parts[k]);
        if (!last) missing = true;
        if (!last) m.parent_exists = false;
        m.windows += parts[k];
      } else {
        host += "/" + found;
        m.windows += wire::utf16(found);
      }
    } else {
      host += "/" + wire::utf8(parts[k]);
      m.windows += parts[k];
    }
    if (!last) m.windows += u"\\";
  }
  if (network && parts.empty()) m.windows.pop_back();  // "\\\\server\\share" itself
  if (host.empty()) host = "/";
  m.host = host;
  m.exists = !missing && exists(host);
  return m;
}

}  // namespace

int held_folder(const std::string& host) {
  const LastFolder& f = t_last_folder;
  return !f.host.empty() && f.host == host && f.still_at_its_path() ? f.fd : -1;
}

bool last_folder_still_at_its_path() { return t_last_folder.still_at_its_path(); }

std::u16string from_host(const std::string& host) {
  std::string r = root();
  const std::string shares = r + "/UNC/";
  if (!r.empty() && host.compare(0, shares.size(), shares) == 0) {
    std::u16string out = u"\\\\" + wire::utf16(host.substr(shares.size()));
    for (auto& c : out)
      if (c == u'/') c = u'\\';
    return out;
  }
  if (!r.empty() && host.size() >= r.size() + 2 && host.compare(0, r.size(), r) == 0 && host[r.size()] == '/') {
    std::string rest = host.substr(r.size() + 1);
    std::u16string out = wire::utf16(rest.substr(0, 1)) + u":\\";
    if (rest.size() > 2) out += wire::utf16(rest.substr(2));
    for (auto& c : out)
      if (c == u'/') c = u'\\';
    return out;
  }
  std::u16string out = u"Z:" + wire::utf16(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

}  // namespace win::paths
