// Loading the snapshot straight into an index. A reader for exactly the text the writer makes (the
// header, then entries with their five keys in order, escapes that stand for ASCII) goes through the
// file in 8 KiB reads; at anything else (other key orders or spacing, \u escapes beyond ASCII, numbers
// past 64 bits, a value past the index's bound, damage of any kind) the file is read again by the
// general record reader, so an odd or hostile file ends exactly as it does there; neither holds more
// than about one entry's bound of one value.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <bit>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include "app/records/json_reader.h"
#include "base/channel.h"
#include "base/file_io.h"
#include "files/search_index.h"

namespace files {
namespace {

namespace fs = std::filesystem;

enum class Step { ok, more, odd };

// The unread part of the file, refilled by reads of the snapshot's buffer size.
struct Window {
  base::File file;
  std::string data;
  std::size_t pos = 0;
  bool end = false, failed = false;

  // Keeps the unread bytes and reads until at least `want` of them are there, or the file ends.
  // False at the end of the file or on a read failure (the general reader then reports it).
  bool fill(std::size_t want) {
    data.erase(0, pos);
    pos = 0;
    const std::size_t before = data.size();
    while (!end && data.size() < want) {
      const std::size_t at = data.size();
      data.resize(at + records::kSnapshotBufferSize);
      const base::Result<std::size_t> n = file.read(data.data() + at, records::kSnapshotBufferSize);
      data.resize(at + n.value_or(0));
      if (!n) failed = true;
      if (!n || *n == 0) end = true;
    }
    return data.size() > before;
  }
};

constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

std::uint64_t zero_bytes(std::uint64_t x) { return (x - kOnes) & ~x & kHigh; }

// A cursor over the window; the first step that is not ok sticks and the later ones do nothing.
struct Scan {
  const char* p;
  const char* e;
  Step step = Step::ok;

  bool ok() const { return step == Step::ok; }
  bool stop(Step s) {
    step = s;
    return false;
  }
  bool at(char c) {
    if (ok() && p == e) stop(Step::more);
    return ok() && *p == c;
  }

  // The text of the literal, or more when the window ends on a prefix of it.
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    if (!ok()) return;
    const std::string_view lit(text, N - 1);
    const std::size_t have = static_cast<std::size_t>(e - p);
    if (have < lit.size()) {
      stop(std::memcmp(p, lit.data(), have) == 0 ? Step::more : Step::odd);
      return;
    }
    if (std::memcmp(p, lit.data(), lit.size()) != 0) {
      stop(Step::odd);
      return;
    }
    p += lit.size();
  }

  // A plain unsigned decimal that fits 64 bits; what follows it is checked by the next literal.
  std::uint64_t number() {
    if (!ok()) return 0;
    const char* q = p;
    std::uint64_t v = 0;
    while (q < e && *q >= '0' && *q <= '9') {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      if (v > (~std::uint64_t{0} - d) / 10) return stop(Step::odd);
      v = v * 10 + d;
      ++q;
    }
    if (q == e) return stop(Step::more);
    if (q == p || (*p == '0' && q - p > 1)) return stop(Step::odd);
    p = q;
    return v;
  }

  // A string, into `out` (checked only without it). The escapes taken stand for ASCII, so checking the
  // UTF-8 of the runs between them is checking the whole. One longer than a path can be is odd.
  void string(std::string* out) {
    if (!at('"')) {
      if (ok()) stop(Step::odd);
      return;
    }
    if (out) out->clear();
    std::size_t length = 0;
    const char* q = p + 1;
    for (;;) {
      const char* run = q;
      std::uint64_t high = 0;
      // Sixteen or eight bytes at a time up to a quote, a backslash or a control character.
#if defined(__SSE2__)
      while (e - q >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
            _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
        const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special));
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(x));
        if (stops == 0) {
          high |= highs;
          q += 16;
          continue;
        }
        const int n = std::countr_zero(stops);
        high |= highs & ((1u << n) - 1);
        q += n;
        break;
      }
      high = high ? kHigh : 0;
#endif
      while (e - q >= 8) {
        std::uint64_t x;
        std::memcpy(&x, q, 8);
        if (zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHigh)) break;
        high |= x;
        q += 8;
      }
      while (q < e) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++q;
      }
      if (q == e) return (void)stop(Step::more);
      const std::string_view text(run, static_cast<std::size_t>(q - run));
      if ((high & kHigh) && !records::valid_utf8(text)) return (void)stop(Step::odd);
      if (out) out->append(text);
      length += text.size() + (*q == '\\');
      if (length > records::kMaxPathBytes) return (void)stop(Step::odd);
      if (*q == '"') break;
      if (*q != '\\') return (void)stop(Step::odd);  // a raw control character
      if (e - q < 2) return (void)stop(Step::more);
      int simple = records::simple_escape(static_cast<unsigned char>(q[1]));
      if (simple < 0) return (void)stop(Step::odd);
      if (!simple) {
        if (e - q < 6) return (void)stop(Step::more);
        const int h2 = records::hex_value(q[2]), h3 = records::hex_value(q[3]), h4 = records::hex_value(q[4]),
                  h5 = records::hex_value(q[5]);
        // Beyond ASCII (surrogates among them) is the general reader's.
        if (h2 != 0 || h3 != 0 || h4 < 0 || h4 > 7 || h5 < 0) return (void)stop(Step::odd);
        simple = h4 * 16 + h5;
        q += 4;
      }
      if (out) out->push_back(static_cast<char>(simple));
      q += 2;
    }
    p = q + 1;
  }

  // A kind's name, written without escapes.
  std::uint8_t kind() {
    if (!ok()) return 0;
    const char* q = p;
    while (q < e && *q != '"' && q - p <= 10) ++q;
    if (q == e) return stop(Step::more);
    const std::string_view name(p, static_cast<std::size_t>(q - p));
    const auto& names = records::Names<SearchItemKind>::names;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] != name) continue;
      p = q;
      return static_cast<std::uint8_t>(k);
    }
    return stop(Step::odd);
  }
};

// One entry and the comma or bracket after it (`last` when the bracket closes the list).
Step entry(Scan& s, IndexedItem& item, bool& last) {
  s.literal("{\"name\":");
  s.string(nullptr);  // the name is the path's own and is not kept
  s.literal(",\"path\":");
  s.string(&item.path);
  s.literal(",\"kind\":\"");
  const std::uint8_t k = s.kind();
  s.literal("\",\"size\":");
  const std::uint64_t size = s.number();
  s.literal(",\"modifiedAt\":");
  std::optional<std::uint64_t> modified;
  if (s.at('n'))
    s.literal("null");
  else
    modified = s.number();
  s.literal("}");
  if (!s.ok()) return s.step;
  if (!s.at(',') && !s.at(']')) return s.ok() ? Step::odd : s.step;
  last = *s.p++ == ']';
  item.kind = static_cast<SearchItemKind>(k);
  item.size = size;
  item.modifiedAt = modified;
  return Step::ok;
}

// Entries on their way from the reader to the index; their texts keep their room from batch to batch.
struct Batch {
  std::vector<IndexedItem> items;
  std::vector<PreparedEntry> prepared;
  std::size_t count = 0;
  std::atomic<bool> ready{false};  // prepared
};
constexpr std::size_t kBatchEntries = 2048;
constexpr std::size_t kBatchesInFlight = 8;
constexpr int kPreparingThreads = 2;

struct Header {
  std::uint64_t updated_at = 0;
  std::vector<std::string> roots;
};

Step header(Scan& s, Header& h) {
  s.literal("{\"version\":2, \"updatedAt\":");
  h.updated_at = s.number();
  s.literal(", \"roots\":[");
  h.roots.clear();
  if (!s.at(']')) {
    while (s.ok()) {
      s.string(&h.roots.emplace_back());
      if (s.at(']')) break;
      s.literal(",");
    }
  }
  s.literal("], \"entries\":[");
  return s.step;
}

// The most one step reads: an entry's two strings at their longest and the rest of the entry. A step
// that needs more is no text of the writer's (a value past the bound, or a header of endless roots).
constexpr std::size_t kMaxStepBytes = 2 * records::kMaxPathJsonBytes + 256;

// Runs one step over the window from its position, reading more while the step needs it. False when
// the step meets something it does not take, or the file ends inside it, or it passes kMaxStepBytes.
template <typename F>
bool take(Window& w, F&& step) {
  for (;;) {
    Scan s{w.data.data() + w.pos, w.data.data() + w.data.size()};
    const Step got = step(s);
    if (got == Step::ok) {
      w.pos = static_cast<std::size_t>(s.p - w.data.data());
      return true;
    }
    // The step starts again over twice the bytes, so a long value costs a bounded number of passes.
    const std::size_t unread = w.data.size() - w.pos;
    if (got == Step::odd || unread > kMaxStepBytes || !w.fill(2 * unread + records::kSnapshotBufferSize)) return false;
  }
}

struct Estimate {
  std::size_t entries = 0, name_bytes = 0;
};

// The entries and name bytes of the file, from eight pieces of 8 KiB spread over it: an entry's
// opening `{"name":"` cannot stand inside a string. Reads at offsets leave the stream's own alone.
Estimate estimate_entries(base::File& file) {
  const base::Result<std::uint64_t> file_size = file.size();
  if (!file_size || *file_size == 0) return {};
  const std::uint64_t size = *file_size;
  constexpr std::string_view kOpen = "{\"name\":\"";
  std::uint64_t sampled = 0, entries = 0, names = 0;
  std::string piece(records::kSnapshotBufferSize, '\0');
  for (std::uint64_t k = 0; k < 8; ++k) {
    const base::Result<std::size_t> n = file.read_at(size * (2 * k + 1) / 16, piece.data(), piece.size());
    if (!n || *n == 0) continue;
    const std::string_view text(piece.data(), *n);
    sampled += text.size();
    for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
      const std::size_t end = text.find('"', at + kOpen.size());
      if (end == std::string_view::npos) break;
      ++entries;
      names += end - at - kOpen.size();
    }
  }
  if (entries == 0) return {};
  // An entry takes at least 60 bytes, so a hostile sample cannot ask for more than that.
  const std::uint64_t total = std::min(size * entries / sampled + 1, size / 60 + 1);
  return {static_cast<std::size_t>(total), static_cast<std::size_t>(total * (names / entries + 1))};
}

std::set<std::string> normalized_roots(const std::vector<std::string>& roots) {
  std::set<std::string> out;
  for (const std::string& r : roots) out.insert(normalize_search_path(r));
  return out;
}

// What the general reader makes of the file, and the index built from its entries.
base::Result<LoadedSnapshot> load_through_records(base::File& file, const std::vector<std::string>& roots, bool* damaged) {
  base::Result<records::PersistedIndex> parsed = load_index_snapshot(file, roots, damaged);
  if (!parsed) return base::err(parsed.error());
  LoadedSnapshot out;
  out.updated_at = parsed->updatedAt;
  out.index = build_search_index(std::move(parsed->entries));
  return out;
}

}  // namespace

bool snapshot_roots_match(const std::vector<std::string>& stored, const std::vector<std::string>& current) {
  return normalized_roots(stored) == normalized_roots(current);
}

base::Result<LoadedSnapshot> load_index_snapshot_into_index(const fs::path& file, const std::vector<std::string>& roots,
                                                            bool* damaged) {
  if (damaged) *damaged = false;
  Window w;
  base::Result<base::File> opened = base::File::open(file, base::FileMode::read);
  if (!opened) {
    if (damaged) *damaged = base::is_not_a_file_error(opened.error());
    return base::err(opened.error());
  }
  w.file = std::move(*opened);
  Header h;
  if (!take(w, [&](Scan& s) { return header(s, h); }) || !snapshot_roots_match(h.roots, roots))
    return load_through_records(w.file, roots, damaged);
  IndexBuild build;
  const Estimate estimate = estimate_entries(w.file);
  begin_index_build(build, estimate.entries, estimate.name_bytes);
  // This thread reads the entries; two prepare them (path keys, search names, posting characters),
  // a batch each; one adds them to the index in the file's order and the next their postings. Batches
  // go round, so a few of them are all the memory used.
  auto [free_tx, free_rx] = base::channel<std::unique_ptr<Batch>>();
  auto [work_tx, work_rx] = base::channel<Batch*>();
  auto [read_tx, read_rx] = base::channel<std::unique_ptr<Batch>>();
  auto [added_tx, added_rx] = base::channel<std::unique_ptr<Batch>>();
  for (std::size_t k = 0; k < kBatchesInFlight; ++k) (void)free_tx.send(std::make_unique<Batch>());
  std::vector<std::thread> helpers;  // the preparing threads, then the adding ones
  auto stop_helpers = [&] {
    work_tx.close();
    read_tx.close();
    added_tx.close();
    for (std::thread& t : helpers) t.join();
  };
  try {
    for (int t = 0; t < kPreparingThreads; ++t)
      helpers.emplace_back([&build, rx = work_rx]() mutable {
        for (base::Result<Batch*> b = rx.recv(); b; b = rx.recv()) {
          Batch& batch = **b;
          if (batch.prepared.size() < batch.count) batch.prepared.resize(batch.count);
          prepare_index_entries(build.index, std::span(batch.items.data(), batch.count), batch.prepared.data());
          batch.ready.store(true);
          batch.ready.notify_one();
        }
      });
    helpers.emplace_back([&build, rx = read_rx, tx = added_tx]() mutable {
      for (base::Result<std::unique_ptr<Batch>> b = rx.recv(); b; b = rx.recv()) {
        Batch& batch = **b;
        batch.ready.wait(false);
        add_index_entries(build, std::span(batch.items.data(), batch.count), batch.prepared.data());
        (void)tx.send(std::move(*b));
      }
    });
    helpers.emplace_back([&build, rx = added_rx, tx = free_tx]() mutable {
      for (base::Result<std::unique_ptr<Batch>> b = rx.recv(); b; b = rx.recv()) {
        add_prepared_postings(build, std::span((*b)->prepared.data(), (*b)->count));
        (void)tx.send(std::move(*b));
      }
    });
  } catch (const std::system_error&) {  // no thread to be had: the one-thread way
    stop_helpers();
    return load_through_records(w.file, roots, damaged);
  }
  free_tx.close();
  added_tx.close();
  bool last = false;
  bool read = take(w, [&](Scan& s) {
    if (s.at(']')) ++s.p, last = true;
    return s.step;
  });
  while (read && !last) {
    base::Result<std::unique_ptr<Batch>> free = free_rx.recv();
    if (!free) {
      read = false;
      break;
    }
    std::unique_ptr<Batch> batch = std::move(*free);
    batch->count = 0;
    if (batch->items.size() < kBatchEntries) batch->items.resize(kBatchEntries);
    while (read && !last && batch->count < kBatchEntries) {
      read = take(w, [&](Scan& s) { return entry(s, batch->items[batch->count], last); });
      if (read) ++batch->count;
    }
    batch->ready.store(false);
    (void)work_tx.send(batch.get());
    (void)read_tx.send(std::move(batch));
  }
  stop_helpers();
  // The closing brace, then only white space to the end.
  read = read && take(w, [](Scan& s) {
    s.literal("}");
    return s.step;
  });
  while (read) {
    for (; read && w.pos < w.data.size(); ++w.pos) {
      const char c = w.data[w.pos];
      read = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    if (!read || !w.fill(records::kSnapshotBufferSize)) break;
  }
  if (!read || w.failed) return load_through_records(w.file, roots, damaged);
  LoadedSnapshot out;
  out.updated_at = h.updated_at;
  out.index = finish_index_build(build);
  return out;
}

}  // namespace files
