// The snapshot `search-index-v1.json` and the journal `search-index-v2-delta.jsonl`: streamed through
// 8,192-byte buffers, the snapshot replaced whole so a failed write never destroys the last good one.
#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cstring>
#include <set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/file_io.h"
#include "base/leftover_files.h"
#include "base/process.h"
#include "base/text.h"
#include "files/search_index.h"

namespace files {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBuffer = 8192;

// Buffered writes to a file; the first failure is kept and later writes do nothing.
struct Writer {
  base::File& file;
  std::optional<std::string> error;
  std::uint64_t written = 0;  // bytes handed to the file
  std::size_t used = 0;
  char buf[kBuffer];

  explicit Writer(base::File& f) : file(f) {}
  void put(std::string_view s) {
    if (used + s.size() > kBuffer) {
      flush();
      if (s.size() > kBuffer) {
        write_out(s);
        return;
      }
    }
    if (!s.empty()) std::memcpy(buf + used, s.data(), s.size());
    used += s.size();
  }
  void put(char c) {
    if (used == kBuffer) flush();
    buf[used++] = c;
  }
  void flush() {
    write_out(std::string_view(buf, used));
    used = 0;
  }
  void write_out(std::string_view s) {
    if (error || s.empty()) return;
    if (base::Status done = file.write(s); !done) error = done.error();
    written += s.size();
  }
};

// The bytes at the start of `s` that a JSON string holds as they are (no quote, backslash or control
// character), sixteen at a time where the machine can.
std::size_t plain_run(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
    if (const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special))) return i + std::countr_zero(stops);
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// Text kept in memory, for a journal line that must be measured before it is written.
struct TextSink {
  std::string buf;
  void put(std::string_view s) { buf.append(s); }
  void put(char c) { buf.push_back(c); }
};

template <class Sink>
void put_json_string(Sink& w, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  w.put('"');
  for (;;) {
    const std::size_t run = plain_run(s);
    w.put(s.substr(0, run));
    if (run == s.size()) break;
    const auto c = static_cast<unsigned char>(s[run]);
    s.remove_prefix(run + 1);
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
  w.put('"');
}

base::Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::err(base::io_error_text(ec.value()));
  return base::ok();
}

base::Status write_snapshot_text(base::File& out, const std::vector<std::string>& roots, std::uint64_t updated_at,
                                 const SearchIndex& index) {
  Writer w(out);
  w.put("{\"version\":2, \"updatedAt\":");
  w.put(std::to_string(updated_at));
  w.put(", \"roots\":[");
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) w.put(',');
    put_json_string(w, base::utf8_lossy(roots[i]));
  }
  w.put("], \"entries\":[");
  std::string path;
  // Entries of one folder lie together: its text is formed once, and each name put after it.
  std::uint32_t path_folder = kNoFolder;
  std::uint8_t path_slash = 0;
  std::size_t folder_end = 0;
  constexpr std::uint64_t kWritebackEvery = 16u << 20;
  std::uint64_t next_writeback = kWritebackEvery;
  char number[24];
  auto put_number = [&](auto v) {
    const auto end = std::to_chars(number, number + sizeof number, v).ptr;
    w.put(std::string_view(number, static_cast<std::size_t>(end - number)));
  };
  for (std::uint32_t id = 0; id < index.items.size(); ++id) {
    const IndexItemRecord& r = index.items[id];
    const std::string_view name = item_name_at(index, id);
    if (id) w.put(',');
    w.put("{\"name\":");
    put_json_string(w, name);
    w.put(",\"path\":");
    const std::uint8_t slash = r.flags & kSlashBeforeName;
    if (r.folder == kNoFolder || r.folder != path_folder || slash != path_slash) {
      item_path_into(index, id, path);
      path_folder = r.folder;
      path_slash = slash;
      folder_end = path.size() - name.size();
    } else {
      path.resize(folder_end);
      path.append(name);
    }
    put_json_string(w, path);
    w.put(",\"kind\":\"");
    w.put(records::search_item_kind_name(static_cast<SearchItemKind>(r.kind)));
    w.put("\",\"size\":");
    put_number(r.size);
    w.put(",\"modifiedAt\":");
    if (r.modified == kNoModifiedTime)
      w.put("null");
    else
      put_number(r.modified);
    w.put('}');
    if (w.error) break;
    // The disk starts on what is written while the rest is formed, so the closing sync waits little.
    if (w.written >= next_writeback) {
      w.file.start_writeback();
      next_writeback = w.written + kWritebackEvery;
    }
  }
  w.put("]}");
  w.flush();
  if (w.error) return base::err(*w.error);
  return base::ok();
}

}  // namespace

base::Status write_index_snapshot(const fs::path& file, const std::vector<std::string>& roots,
                                  std::uint64_t updated_at, const SearchIndex& index) {
  if (base::Status made = make_parent(file); !made) return made;
  const fs::path temp = file.string() + ".tmp-" + std::to_string(base::process_id());
  return base::write_file_atomic(file, [&](base::File& out) {
    return write_snapshot_text(out, roots, updated_at, index);
  }, base::AtomicWriteOptions{.durable = true, .temp = temp});
}

base::Result<records::PersistedIndex> load_index_snapshot(base::File& file, const std::vector<std::string>& roots,
                                                          bool* damaged) {
  if (damaged) *damaged = false;
  base::Result<records::PersistedIndex> parsed = records::read_persisted_index(file);
  if (!parsed) {
    if (damaged) *damaged = true;
    return parsed;
  }
  if (parsed->version != 2) return base::err(std::string("搜索索引缓存版本已过期"));
  if (!snapshot_roots_match(parsed->roots, roots)) return base::err(std::string("搜索索引目录已变化"));
  return parsed;
}

base::Result<records::PersistedIndex> load_index_snapshot(const fs::path& file, const std::vector<std::string>& roots,
                                                          bool* damaged) {
  if (damaged) *damaged = false;
  base::Result<base::File> in = base::File::open(file, base::FileMode::read);
  if (!in) {
    if (damaged) *damaged = base::is_not_a_file_error(in.error());
    return base::err(in.error());
  }
  return load_index_snapshot(*in, roots, damaged);
}

bool index_file_refused(std::string_view error) {
  return base::is_not_a_file_error(error) || error == kJournalLineTooLong;
}

std::optional<std::string> keep_index_file_aside(const fs::path& file) {
  base::Result<std::optional<fs::path>> kept = base::keep_damaged_file(file);
  if (!kept) return std::string(kIndexFileDamaged) + file.filename().string() + " (" + kept.error() + ")";
  if (!*kept) return std::nullopt;
  return std::string(kIndexFileKeptAside) + (*kept)->filename().string();
}

namespace {

// Where the journal's last whole line ends: a line is whole only with its line feed, so bytes after
// the last one are the torn tail of an append that was cut short. A tail longer than any line can be
// is no append's: the journal is damaged.
base::Result<std::uint64_t> end_of_whole_lines(base::File& f, std::uint64_t size) {
  char buf[kBuffer];
  for (std::uint64_t end = size; end > 0;) {
    if (size - end > kMaxJournalLineBytes) return base::err(std::string(kJournalLineTooLong));
    const std::uint64_t from = end > kBuffer ? end - kBuffer : 0;
    base::Result<std::size_t> n = f.read_at(from, buf, static_cast<std::size_t>(end - from));
    if (!n) return base::err(n.error());
    if (*n != end - from) return base::err(std::string("the journal changed while it was read"));
    for (std::size_t i = *n; i > 0; --i)
      if (buf[i - 1] == '\n') return from + i;
    end = from;
  }
  return std::uint64_t{0};
}

}  // namespace

// Whole lines or nothing: a torn tail left by an earlier append is cut first, and an append that fails
// part-way cuts the file back to its last whole line, so the next one never glues onto a torn line.
base::Status append_index_journal(const fs::path& file, const std::vector<std::string>& paths, std::size_t* whole_lines) {
  if (whole_lines) *whole_lines = 0;
  if (base::Status made = make_parent(file); !made) return made;
  base::Result<base::File> out = base::File::open(file, base::FileMode::append);
  if (!out) return base::err(out.error());
  base::Result<std::uint64_t> size = out->size();
  if (!size) return base::err(size.error());
  base::Result<std::uint64_t> start = end_of_whole_lines(*out, *size);
  if (!start) return base::err(start.error());
  if (*start != *size)
    if (base::Status cut = out->truncate(*start); !cut) return cut;
  Writer w(*out);
  std::vector<std::uint64_t> ends;  // each line's end in the file
  ends.reserve(paths.size());
  std::uint64_t at = *start;
  TextSink line;
  for (const std::string& p : paths) {
    const std::string text = base::utf8_lossy(p);
    // Longer than any Windows path: it names nothing, and a reader would take the journal as damaged.
    if (text.size() > records::kMaxPathBytes) {
      ends.push_back(at);
      continue;
    }
    line.buf.clear();
    put_json_string(line, text);
    line.put('\n');
    w.put(std::string_view(line.buf));
    at += line.buf.size();
    ends.push_back(at);
    if (w.error) break;
  }
  w.flush();
  if (!w.error) {
    if (whole_lines) *whole_lines = paths.size();
    return base::ok();
  }
  // What reached the file is kept up to its last whole line.
  const base::Result<std::uint64_t> reached = out->size();
  std::size_t kept = 0;
  if (reached)
    while (kept < ends.size() && ends[kept] <= *reached) ++kept;
  (void)out->truncate(kept ? ends[kept - 1] : *start);
  if (whole_lines) *whole_lines = kept;
  return base::err(*w.error);
}

base::Result<std::vector<std::string>> read_index_journal(const fs::path& file, bool* whole) {
  if (whole) *whole = true;
  base::Result<base::File> in = base::File::open(file, base::FileMode::read);
  if (!in) {
    if (base::is_missing_file_error(in.error())) return std::vector<std::string>{};
    return base::err(in.error());
  }
  std::set<std::string> paths;
  std::string line;  // the line read so far, kept within kMaxJournalLineBytes
  char buf[kBuffer];
  bool stop = false, damaged = false;
  std::uint64_t offset = 0, lines_end = 0;  // bytes read before `buf`; the end of the last whole line
  auto line_done = [&] {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (base::utf8_lossy(text) != text) {
      stop = damaged = true;  // not UTF-8: reading ends here
      return;
    }
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_string()) {
      std::string path = v.get<std::string>();
      // No Windows path is longer: a name past it is no change of the file system.
      if (path.size() > records::kMaxPathBytes) stop = damaged = true;
      else paths.insert(std::move(path));
      return;
    }
    // Blank lines and stray values are skipped; a record that does not read is a change lost.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first != std::string_view::npos && text[first] == '"') damaged = true;
  };
  while (!stop) {
    const base::Result<std::size_t> n = in->read(buf, sizeof buf);
    if (!n) damaged = true;
    if (!n || *n == 0) break;
    // Only the bytes just read are searched for line feeds.
    std::string_view chunk(buf, *n);
    for (std::size_t nl; !stop && (nl = chunk.find('\n')) != std::string_view::npos;) {
      if (line.size() + nl > kMaxJournalLineBytes) {
        stop = damaged = true;
        break;
      }
      line.append(chunk.substr(0, nl));
      line_done();
      line.clear();
      lines_end = offset + static_cast<std::uint64_t>(chunk.data() + nl + 1 - buf);
      chunk.remove_prefix(nl + 1);
    }
    if (stop) break;
    // A line longer than any record can be (a link to an endless device, a file of one huge line).
    if (line.size() + chunk.size() > kMaxJournalLineBytes) {
      stop = damaged = true;
      break;
    }
    line.append(chunk);
    offset += *n;
  }
  // A tail without its line feed is an append cut short: not a record, and cut off so that the next
  // append starts a line of its own.
  if (!stop && !damaged && !line.empty()) {
    std::error_code ec;
    fs::resize_file(file, lines_end, ec);
  }
  if (whole) *whole = !damaged;
  return std::vector<std::string>(paths.begin(), paths.end());
}

base::Status clear_index_journal(const fs::path& file) {
  base::Result<base::File> out = base::File::open(file, base::FileMode::truncate);
  if (!out) return base::err(out.error());
  return base::ok();
}

}  // namespace files
