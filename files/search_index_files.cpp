// The snapshot `search-index-v1.json` and the journal `search-index-v2-delta.jsonl`: streamed through
// 8,192-byte buffers, the snapshot replaced whole so a failed write never destroys the last good one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error_text.h"
#include "base/text.h"
#include "files/search_index.h"

namespace files {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBuffer = 8192;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Buffered writes to a descriptor; the first failure is kept and later writes do nothing.
struct Writer {
  int fd;
  std::string buf;
  std::optional<std::string> error;

  explicit Writer(int f) : fd(f) { buf.reserve(kBuffer); }
  void put(std::string_view s) {
    if (buf.size() + s.size() > kBuffer) flush();
    if (s.size() > kBuffer) {
      write_out(s);
      return;
    }
    buf.append(s);
  }
  void put(char c) {
    if (buf.size() + 1 > kBuffer) flush();
    buf.push_back(c);
  }
  void flush() {
    write_out(buf);
    buf.clear();
  }
  void write_out(std::string_view s) {
    while (!error && !s.empty()) {
      const ssize_t n = ::write(fd, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = base::last_io_error_text();
        return;
      }
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

void put_json_string(Writer& w, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  w.put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    w.put(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': w.put("\\\""); break;
      case '\\': w.put("\\\\"); break;
      case '\b': w.put("\\b"); break;
      case '\t': w.put("\\t"); break;
      case '\n': w.put("\\n"); break;
      case '\f': w.put("\\f"); break;
      case '\r': w.put("\\r"); break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        w.put(std::string_view(u, 6));
      }
    }
  }
  w.put(s.substr(run));
  w.put('"');
}

base::Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::err(base::io_error_text(ec.value()));
  return base::ok();
}

}  // namespace

base::Status write_index_snapshot(const fs::path& file, const std::vector<std::string>& roots,
                                  std::uint64_t updated_at, const SearchIndex& index) {
  if (base::Status made = make_parent(file); !made) return made;
  const fs::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
  Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return base::err(base::last_io_error_text());
  Writer w(out.fd);
  w.put("{\"version\":2, \"updatedAt\":");
  w.put(std::to_string(updated_at));
  w.put(", \"roots\":[");
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) w.put(',');
    put_json_string(w, base::utf8_lossy(roots[i]));
  }
  w.put("], \"entries\":[");
  std::string path;
  for (std::uint32_t id = 0; id < index.items.size(); ++id) {
    const IndexItemRecord& r = index.items[id];
    if (id) w.put(',');
    w.put("{\"name\":");
    put_json_string(w, item_name_at(index, id));
    w.put(",\"path\":");
    item_path_into(index, id, path);
    put_json_string(w, path);
    w.put(",\"kind\":\"");
    w.put(records::search_item_kind_name(static_cast<SearchItemKind>(r.kind)));
    w.put("\",\"size\":");
    w.put(std::to_string(r.size));
    w.put(",\"modifiedAt\":");
    w.put(r.modified == kNoModifiedTime ? std::string("null") : std::to_string(r.modified));
    w.put('}');
    if (w.error) break;
  }
  w.put("]}");
  w.flush();
  auto fail = [&](std::string text) {
    ::unlink(temp.c_str());
    return base::err(std::move(text));
  };
  if (w.error) return fail(*w.error);
  if (::fsync(out.fd) != 0) return fail(base::last_io_error_text());
  ::close(std::exchange(out.fd, -1));
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(base::last_io_error_text());
  return base::ok();
}

base::Result<records::PersistedIndex> load_index_snapshot(const fs::path& file, const std::vector<std::string>& roots) {
  base::Result<records::PersistedIndex> parsed = records::read_persisted_index_file(file);
  if (!parsed) return parsed;
  if (parsed->version != 2) return base::err(std::string("搜索索引缓存版本已过期"));
  if (!snapshot_roots_match(parsed->roots, roots)) return base::err(std::string("搜索索引目录已变化"));
  return parsed;
}

base::Status append_index_journal(const fs::path& file, const std::vector<std::string>& paths) {
  if (base::Status made = make_parent(file); !made) return made;
  Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
  if (out.fd < 0) return base::err(base::last_io_error_text());
  Writer w(out.fd);
  for (const std::string& p : paths) {
    put_json_string(w, base::utf8_lossy(p));
    w.put('\n');
  }
  w.flush();
  if (w.error) return base::err(*w.error);
  return base::ok();
}

base::Result<std::vector<std::string>> read_index_journal(const fs::path& file) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>{};
    return base::err(base::last_io_error_text());
  }
  std::set<std::string> paths;
  std::string pending;
  char buf[kBuffer];
  bool stop = false;
  auto line_done = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (base::utf8_lossy(line) != line) {
      stop = true;  // not UTF-8: reading ends here
      return;
    }
    nlohmann::json v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_string()) paths.insert(v.get<std::string>());
  };
  while (!stop) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; !stop && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      line_done(pending.substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!stop && !pending.empty()) line_done(std::move(pending));
  return std::vector<std::string>(paths.begin(), paths.end());
}

base::Status clear_index_journal(const fs::path& file) {
  Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return base::err(base::last_io_error_text());
  return base::ok();
}

}  // namespace files
