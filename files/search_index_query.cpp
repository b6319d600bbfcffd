// The shared state with its status operations, and the search: query checks, candidates from the
// postings of the terms' characters, scoring, the best hits of the eight categories and the cache of
// recent rankings.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <functional>
#include <bit>
#include <span>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/sync.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/search_index.h"
#include "files/search_index_text.h"

namespace files {
namespace {

using detail::is_ascii;
using detail::next_char;

constexpr std::size_t kHeapSize = 5100;
// A slice's best hits of a category are cut to kHeapSize when this many are held: room enough that
// a slice of a one-letter ranking of a million names is seldom cut before the slices are gathered.
constexpr std::size_t kRoom = 3 * kHeapSize;
constexpr std::uint64_t kMaxOffset = 5000, kMaxLimit = 100;
constexpr std::size_t kCachedQueries = 8;
constexpr std::size_t kMaxQueryChars = 128;
// A ranking of this many candidates or more is cut into kPiecesPerSlice pieces per this many begun,
// taken by as many threads as are free, up to the machine's and at most kRankThreads.
constexpr std::size_t kSliceCandidates = 50000;
constexpr std::size_t kRankThreads = 8;
constexpr std::size_t kPiecesPerSlice = 16;

bool alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return base::is_alphanumeric(c);
}

// The code point that ends just before byte `p` of valid UTF-8.
char32_t char_before(std::string_view s, std::size_t p) {
  std::size_t i = p - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return next_char(s, i);
}

std::uint64_t& count_of(SearchCounts& c, int category) {
  std::uint64_t* fields[] = {&c.all, &c.document, &c.folder, &c.image, &c.audioVideo, &c.archive, &c.executable, &c.other};
  return *fields[category];
}

struct QueryShape {
  std::string_view query;
  std::vector<std::string_view> terms;
  bool all_alnum = true;
#if defined(__SSE2__)
  __m128i lead[4];     // the query's first bytes, each in every lane
  std::size_t leads = 0;  // how many of them a block compares; the rest are compared per start
#endif
};

QueryShape shape_of(std::string_view q) {
  QueryShape s;
  s.query = q;
  for (std::size_t start = 0; start <= q.size();) {
    std::size_t space = q.find(' ', start);
    if (space == std::string_view::npos) space = q.size();
    if (space > start) s.terms.push_back(q.substr(start, space - start));
    start = space + 1;
  }
  for (std::size_t i = 0; i < q.size();)
    if (!alnum(next_char(q, i))) s.all_alnum = false;
#if defined(__SSE2__)
  s.leads = std::min<std::size_t>(q.size(), 4);
  for (std::size_t j = 0; j < s.leads; ++j) s.lead[j] = _mm_set1_epi8(q[j]);
#endif
  return s;
}

// A hit as one 128-bit number that orders as hits do: score (sign flipped, so signed order becomes
// unsigned), then modified, then id.
using HitKey = unsigned __int128;

HitKey hit_key(std::int32_t score, std::uint64_t modified, std::uint32_t id) {
  return (static_cast<HitKey>(static_cast<std::uint32_t>(score) ^ 0x80000000u) << 96) |
         (static_cast<HitKey>(modified) << 32) | id;
}

constexpr auto kAsciiAlnum = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
static_assert(std::endian::native == std::endian::little, "the byte scans read names as little-endian words");

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Set bits, without the library call a plain x86-64 build makes of std::popcount.
std::size_t bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::size_t>((x * kOnes) >> 56);
}

// The first byte c in s[from, n), eight bytes at a time (bytes in little-endian order: the lowest
// flagged byte is the first equal one, as a borrow only flags bytes above an equal one).
std::size_t find_byte(const char* s, std::size_t from, std::size_t n, char c) {
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  std::size_t p = from;
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t x = load8(s + p) ^ pattern;
    if (const std::uint64_t t = (x - kOnes) & ~x & kHighs) return p + static_cast<std::size_t>(std::countr_zero(t) >> 3);
  }
  for (; p < n; ++p)
    if (s[p] == c) return p;
  return std::string_view::npos;
}

// Characters of valid UTF-8: the bytes that do not continue one (10xxxxxx).
std::size_t utf8_chars(std::string_view s) {
  std::size_t continuing = 0, p = 0;
  for (; p + 8 <= s.size(); p += 8) {
    const std::uint64_t w = load8(s.data() + p);
    continuing += bit_count(w & ~(w << 1) & kHighs);
  }
  for (; p < s.size(); ++p) continuing += (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80;
  return s.size() - continuing;
}

// The first occurrence of q (not empty) in name at or after `from`.
std::size_t find_from(std::string_view name, std::string_view q, std::size_t from) {
  if (q.size() > name.size()) return std::string_view::npos;
  const std::size_t end = name.size() - q.size() + 1;  // past the last place q can start
  for (std::size_t p = from; p < end; ++p) {
    p = find_byte(name.data(), p, end, q[0]);
    if (p == std::string_view::npos) break;
    if (std::memcmp(name.data() + p + 1, q.data() + 1, q.size() - 1) == 0) return p;
  }
  return std::string_view::npos;
}

// The score table, which the three scorers below share: the name is the query; the name starts with
// it (the shorter the name the better); a word starts with it; it lies inside (the earlier the better);
// several terms each lie in the name. Lengths and places count up to kScoreReach.
constexpr std::int32_t kWholeName = 4000, kNameStart = 3000, kWordStart = 2500, kInside = 1800, kEveryTerm = 1200;
constexpr std::size_t kScoreReach = 500;
constexpr std::int32_t start_score(std::size_t name_chars, bool whole) {
  return whole ? kWholeName : kNameStart - static_cast<std::int32_t>(std::min(name_chars, kScoreReach));
}
constexpr std::int32_t inside_score(std::size_t place) { return kInside - static_cast<std::int32_t>(std::min(place, kScoreReach)); }

// The last rule: a query of several terms whose every term lies in the name.
std::int32_t every_term_score(std::string_view name, const QueryShape& s) {
  if (s.terms.size() < 2) return 0;
  for (std::string_view t : s.terms)
    if (find_from(name, t, 0) == std::string_view::npos) return 0;
  return kEveryTerm;
}

// The score table on the bytes of a valid UTF-8 name; 0 when no rule holds (every score is above 0).
std::int32_t match_score(std::string_view name, const QueryShape& s) {
  const std::string_view q = s.query;
  const std::size_t pos = find_from(name, q, 0);
  if (pos == 0) return name.size() == q.size() ? kWholeName : start_score(utf8_chars(name), false);
  if (pos != std::string_view::npos) {
    if (s.all_alnum)
      for (std::size_t p = pos; p != std::string_view::npos; p = find_from(name, q, p + 1)) {
        const auto before = static_cast<unsigned char>(name[p - 1]);
        if (before < 0x80 ? !kAsciiAlnum[before] : !alnum(char_before(name, p))) return kWordStart;
      }
    return inside_score(pos);
  }
  return every_term_score(name, s);
}

#if defined(__SSE2__)
// A query's rest after its first bytes is short: compared in place rather than by a call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Names of this many bytes or fewer, for a query of at most four, are scored in one pass over their
// places (most names are that short).
constexpr std::size_t kShortName = 32;
// Bytes past a name's end that the block scans may read (a short name is read as kShortName bytes);
// they also read the byte before the name.
constexpr std::size_t kBlockReach = kShortName;

// Characters of a valid UTF-8 name that may be read kBlockReach bytes past its end: its length when all
// of it is ASCII.
std::size_t block_chars(const char* name, std::size_t n) {
  for (std::size_t b = 0; b < n; b += 16) {
    auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + b))));
    if (n - b < 16) high &= (1u << (n - b)) - 1;
    if (high) return utf8_chars(std::string_view(name, n));
  }
  return n;
}

// The same score as match_score, sixteen starting places at a time, for a name inside a text that holds
// the byte before it and kBlockReach bytes after it.
std::int32_t match_score_blocks(const char* name, std::size_t n, const QueryShape& s) {
  const std::string_view q = s.query;
  const std::size_t m = q.size();
  std::size_t first = std::string_view::npos;
  for (std::size_t b = 0; b + m <= n; b += 16) {
    // Bit i: q begins at b + i (its first `leads` bytes compared here, the rest below).
    __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + b)), s.lead[0]);
    for (std::size_t j = 1; j < s.leads; ++j)
      eq = _mm_and_si128(eq, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + b + j)), s.lead[j]));
    auto starts = static_cast<unsigned>(_mm_movemask_epi8(eq));
    if (const std::size_t room = n - m - b + 1; room < 16) starts &= (1u << room) - 1;
    if (m > s.leads)
      for (unsigned bits = starts; bits; bits &= bits - 1) {
        const std::size_t p = b + static_cast<std::size_t>(std::countr_zero(bits));
        if (!same_bytes(name + p + s.leads, q.data() + s.leads, m - s.leads)) starts &= ~(1u << (p - b));
      }
    if (!starts) continue;
    if (first == std::string_view::npos) {
      first = b + static_cast<std::size_t>(std::countr_zero(starts));
      if (first == 0) return n == m ? kWholeName : start_score(block_chars(name, n), false);
      if (!s.all_alnum) break;
    }
    // A start after a byte that is not an ASCII letter or digit begins a word; after a byte beyond
    // ASCII, the character that byte ends decides.
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + b - 1));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(before, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(before, _mm_set1_epi8('9' + 1)));
    const __m128i folded = _mm_or_si128(before, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(before));
    const auto joined = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
    if (starts & ~joined & ~high) return kWordStart;
    for (unsigned bits = starts & high; bits; bits &= bits - 1)
      if (!alnum(char_before(std::string_view(name, n), b + static_cast<std::size_t>(std::countr_zero(bits))))) return kWordStart;
  }
  if (first != std::string_view::npos) return inside_score(first);
  return every_term_score(std::string_view(name, n), s);
}

// The same score as match_score for a name of at most kShortName bytes (inside a text that holds
// kBlockReach bytes after it) and a query of at most four bytes: every place at once from one read of
// the name, and the rule chosen by selection, for whether a match starts the name or a word is as
// random as names are, and a branch on it is mispredicted often.
std::int32_t match_score_short(const char* name, std::size_t n, const QueryShape& s) {
  const std::size_t m = s.query.size();
  if (n < m) return every_term_score(std::string_view(name, n), s);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + 16));
  const auto mask = [](__m128i a, __m128i b) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(a)) | static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
  };
  // Bit p: the query starts at byte p.
  std::uint32_t starts = static_cast<std::uint32_t>((std::uint64_t{1} << (n - m + 1)) - 1);
  for (std::size_t j = 0; j < m; ++j) starts &= mask(_mm_cmpeq_epi8(lo, s.lead[j]), _mm_cmpeq_epi8(hi, s.lead[j])) >> j;
  if (!starts) return every_term_score(std::string_view(name, n), s);
  const auto first = static_cast<std::size_t>(std::countr_zero(starts));
  const std::uint32_t in_name = static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
  const std::uint32_t beyond_ascii = mask(lo, hi) & in_name;
  // A place after an ASCII byte that is no letter or digit begins a word; after a byte beyond ASCII,
  // the character that byte ends decides. (The first place is the name's start, scored apart.)
  bool word = false;
  if (s.all_alnum) {
    const auto joins = [](__m128i b) {
      // Signed compares on bytes moved so that the range starts at the least: one compare a range.
      const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(0x80 - '0'))), _mm_set1_epi8(static_cast<char>(0x80 + 10)));
      const __m128i folded = _mm_add_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
      return _mm_or_si128(digit, _mm_cmplt_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 + 26))));
    };
    const std::uint32_t after = starts >> 1;  // bit p: a place at p + 1
    word = (after & ~mask(joins(lo), joins(hi)) & ~beyond_ascii) != 0;
    for (std::uint32_t bits = after & beyond_ascii; bits && !word; bits &= bits - 1)
      word = !alnum(char_before(std::string_view(name, n), static_cast<std::size_t>(std::countr_zero(bits)) + 1));
  }
  // Characters: bytes but those that continue one (10xxxxxx).
  const __m128i top = _mm_set1_epi8(-64), continuing = _mm_set1_epi8(-128);
  const std::size_t chars =
      beyond_ascii ? n - bit_count(mask(_mm_cmpeq_epi8(_mm_and_si128(lo, top), continuing), _mm_cmpeq_epi8(_mm_and_si128(hi, top), continuing)) & in_name)
                   : n;
  const std::int32_t prefix = start_score(chars, n == m);
  const std::int32_t inside = word ? kWordStart : inside_score(first);
  return first == 0 ? prefix : inside;
}
#endif

// Buffers a ranking leaves for the next: a ranking of many hits fills a few megabytes of keys, and
// memory touched for the first time costs a fault per page (dear in a virtual machine), so later
// rankings reuse what earlier ones touched. At most kKeptBuffers are kept (of keys, about 15 MiB).
constexpr std::size_t kKeptBuffers = 64;
template <class T>
struct SpareBuffers {
  std::vector<std::vector<T>> free;
};
template <class T>
base::Guarded<SpareBuffers<T>>& spare_buffers() {
  static auto* spares = new base::Guarded<SpareBuffers<T>>();
  return *spares;
}
// A kept buffer as it was left (its size too), with room for `capacity`.
template <class T>
std::vector<T> take_buffer(std::size_t capacity) {
  std::vector<T> v;
  if (auto spares = spare_buffers<T>().lock(); spares && !(*spares)->free.empty()) {
    v = std::move((*spares)->free.back());
    (*spares)->free.pop_back();
  }
  v.reserve(capacity);
  return v;
}
template <class T>
void give_buffer(std::vector<T>& v) {
  if (v.capacity() == 0) return;
  if (auto spares = spare_buffers<T>().lock(); spares && (*spares)->free.size() < kKeptBuffers)
    (*spares)->free.push_back(std::move(v));
  v = {};
}

// Threads kept for the slices of large rankings (a thread started per ranking costs its start and the
// faults of a fresh stack each time). The ranking's own thread takes parts too, so on a busy machine
// it never waits for a helper to begin, only for parts a helper has begun.
struct SharedParts {
  std::function<void(std::size_t part, std::size_t slot)> run;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> slots{0};

  // Runs parts until none is left to begin; true when this thread finished the last. Each thread that
  // runs a part has a slot of its own, numbered from 0 as threads arrive.
  bool take() {
    bool last = false;
    std::size_t slot = count;
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      if (slot == count) slot = slots.fetch_add(1);
      run(k, slot);
      last = done.fetch_add(1) + 1 == count;
    }
    return last;
  }
};

struct RankHelpers {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::shared_ptr<SharedParts>> queue;
  std::size_t threads = 0;
};

RankHelpers& rank_helpers() {
  static RankHelpers* helpers = [] {
    auto* h = new RankHelpers();  // the threads live as long as the process
    const std::size_t want = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kRankThreads) - 1;
    for (std::size_t i = 0; i < want; ++i) {
      try {
        std::thread([h] {
          base::prefer_short_time_slices();
          std::unique_lock lock(h->mu);
          for (;;) {
            h->wake.wait(lock, [&] { return !h->queue.empty(); });
            std::shared_ptr<SharedParts> parts = h->queue.front();
            if (parts->next.load() >= parts->count) {
              h->queue.pop_front();
              continue;
            }
            lock.unlock();
            if (parts->take()) parts->done.notify_all();
            lock.lock();
          }
        }).detach();
        ++h->threads;
      } catch (const std::system_error&) {
        break;  // fewer helpers: the ranking's thread does the rest
      }
    }
    return h;
  }();
  return *helpers;
}

// Runs run(0, slot) to run(count - 1, slot) on this thread and the helpers, and returns when all have
// ended; slot is the running thread's, below count and below the helpers and one.
void run_parts(std::size_t count, std::function<void(std::size_t part, std::size_t slot)> run) {
  static thread_local const bool short_slices = (base::prefer_short_time_slices(), true);
  (void)short_slices;
  auto parts = std::make_shared<SharedParts>();
  parts->run = std::move(run);
  parts->count = count;
  RankHelpers& helpers = rank_helpers();
  if (count > 1 && helpers.threads > 0) {
    {
      std::lock_guard lock(helpers.mu);
      helpers.queue.push_back(parts);
    }
    if (count > 2) helpers.wake.notify_all();
    else helpers.wake.notify_one();
  }
  parts->take();
  for (std::size_t d; (d = parts->done.load()) < count;) parts->done.wait(d);
}

// The highest floor any slice of a ranking has reached in a category: a slice's floor has kHeapSize
// of its hits above it, so no hit below it is among the best of all, and every slice turns it away.
struct SharedFloor {
  std::mutex mu;
  HitKey key = 0;
  std::atomic<std::uint32_t> raised{0};  // how often key has risen
};

// The best hits of one category: every hit above the floor is kept; at kRoom the best
// kHeapSize stay and the least of them becomes the floor. A hit of the final best is never below it.
// A hit is written in any case and kept by counting it, so no branch waits on the comparison.
struct BestHits {
  std::vector<HitKey> room;  // its size is the room; the first `held` are the hits kept
  std::size_t held = 0;
  HitKey floor = 0;
  SharedFloor* shared = nullptr;  // the floor of the other slices of the ranking, if any
  std::uint32_t seen = 0;         // its rises taken

  BestHits() = default;
  BestHits(BestHits&&) = default;
  BestHits& operator=(BestHits&&) = default;
  ~BestHits() { give_buffer(room); }

  std::span<HitKey> keys() { return {room.data(), held}; }
  std::span<const HitKey> keys() const { return {room.data(), held}; }

  // Several hits, key(0) to key(n - 1): what is kept is counted in a register.
  template <class Key>
  void offer_all(std::size_t n, const Key& key) {
    if (room.empty()) make_room();
    if (shared && shared->raised.load(std::memory_order_relaxed) != seen) take_shared();
    std::size_t h = held;
    HitKey f = floor;
    HitKey* r = room.data();
    for (std::size_t j = 0; j < n; ++j) {
      const HitKey k = key(j);
      r[h] = k;
      h += k >= f;
      if (h == kRoom) {
        held = h;
        trim();
        h = held;
        f = floor;
      }
    }
    held = h;
  }
  [[gnu::noinline]] void make_room() {
    room = take_buffer<HitKey>(kRoom);
    room.resize(kRoom);  // a kept buffer is of this size already and is not written again
  }
  [[gnu::noinline]] void take_shared() {
    std::lock_guard lock(shared->mu);
    floor = std::max(floor, shared->key);
    seen = shared->raised.load(std::memory_order_relaxed);
  }
  [[gnu::noinline]] void trim() {
    std::nth_element(room.begin(), room.begin() + (kHeapSize - 1), room.begin() + static_cast<std::ptrdiff_t>(held),
                     std::greater<>());
    held = kHeapSize;
    floor = std::max(floor, room[kHeapSize - 1]);
    if (!shared) return;
    std::lock_guard lock(shared->mu);
    if (floor > shared->key) {
      shared->key = floor;
      shared->raised.fetch_add(1, std::memory_order_relaxed);
    }
    floor = shared->key;
    seen = shared->raised.load(std::memory_order_relaxed);
  }
};

std::vector<std::uint32_t> ids_of(std::span<const HitKey> keys) {
  std::vector<std::uint32_t> ids;
  ids.reserve(keys.size());
  for (HitKey k : keys) ids.push_back(static_cast<std::uint32_t>(k));
  return ids;
}

// Keys greatest first, a byte at a time from the lowest (a byte all keys share is passed over): a
// comparison sort of such keys waits on a mispredicted branch at nearly every step.
void sort_keys(std::span<HitKey> keys) {
  HitKey same = ~HitKey{0}, any = 0;
  for (HitKey k : keys) {
    same &= k;
    any |= k;
  }
  const HitKey varies = same ^ any;
  std::vector<HitKey> other = take_buffer<HitKey>(keys.size());
  other.resize(std::max(other.size(), keys.size()));
  HitKey* from = keys.data();
  HitKey* to = other.data();
  for (int d = 0; d < 16; ++d) {
    if (static_cast<std::uint8_t>(varies >> (8 * d)) == 0) continue;
    std::size_t at[256] = {};
    // The digit read as a byte of the key: a shift of a 128-bit number by a variable costs far more.
    auto digit = [d](const HitKey& k) { return 255 - reinterpret_cast<const unsigned char*>(&k)[d]; };
    for (std::size_t i = 0; i < keys.size(); ++i) ++at[digit(from[i])];
    for (std::size_t b = 0, sum = 0; b < 256; ++b) sum += std::exchange(at[b], sum);
    for (std::size_t i = 0; i < keys.size(); ++i) to[at[digit(from[i])]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy_n(from, keys.size(), keys.data());
  give_buffer(other);
}

// The ids of the keys, greatest first, by a comparison sort: the ranking's definition, against which
// its own sort is checked.
std::vector<std::uint32_t> sorted_ids(std::vector<HitKey> keys) {
  std::sort(keys.begin(), keys.end(), std::greater<>());
  return ids_of(keys);
}

// A hit's level, by score: 0 above kWordStart, 1 from kInside to kWordStart, 2 to 4 for an inside
// score 1 to 3 below kInside, 5 below that.
constexpr std::size_t kLevels = 6;
constexpr std::size_t level_of(std::int32_t score) {
  if (score > kWordStart) return 0;
  if (score >= kInside) return 1;
  return static_cast<std::size_t>(std::min<std::int32_t>(kInside - score, 4)) + 1;
}
// The score of levels 2 to 4.
constexpr std::int32_t level_score(std::size_t level) { return kInside + 1 - static_cast<std::int32_t>(level); }
// A one-letter ranking goes by the leads when at least one item in this many is a candidate.
constexpr std::size_t kLeadShare = 16;

struct RankSlice {
  std::uint64_t counts[8] = {};
  std::uint64_t levels[8][kLevels] = {};  // hits by category and level
  BestHits best[8];
};

// Of the 64 items from `base`, those whose lead byte is v (bit i: item base + i).
std::uint64_t lead_equal(const std::uint8_t* bytes, std::size_t base, std::uint8_t v) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(v));
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < 4; ++i)
    m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
             _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + base + 16 * i)), want))))
         << (16 * i);
  return m;
#else
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(bytes[base + i] == v) << i;
  return m;
#endif
}

// Of the 64 items from `base`, those whose word_bytes hold `bit`, and those whose names are ASCII.
std::uint64_t lead_words(const std::uint32_t* words, std::size_t base, std::uint32_t bit, std::uint64_t& ascii) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(static_cast<int>(bit)), beyond = _mm_set1_epi32(static_cast<int>(kLeadBeyondAscii));
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t none = 0, plain = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + base + 4 * i));
    none |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, want), zero))))) << (4 * i);
    plain |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, beyond), zero))))) << (4 * i);
  }
  ascii = plain;
  return ~none;
#else
  std::uint64_t m = 0;
  ascii = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    m |= static_cast<std::uint64_t>((words[base + i] & bit) != 0) << i;
    ascii |= static_cast<std::uint64_t>((words[base + i] & kLeadBeyondAscii) == 0) << i;
  }
  return m;
#endif
}

// Word w of a bitset of candidates of a query q of one or two ASCII bytes, by the highest level the
// leads allow: level 0 starts with q, level 1 may hold it at a word's start, levels 2 to 4 hold q first
// at byte 1 to 3 and at no word start (so score level_score; at level 4 a second byte is past the leads,
// so there q may lie later), level 5 lower. A hit never scores above the level its leads give it.
struct LeadLevels {
  std::uint64_t level[kLevels] = {};
  std::uint64_t kind_bits[3] = {};  // bit b of each item's kind
  std::uint64_t ascii = 0;          // items whose names are ASCII
  std::uint64_t of_kind(unsigned k) const {
    return (k & 1 ? kind_bits[0] : ~kind_bits[0]) & (k & 2 ? kind_bits[1] : ~kind_bits[1]) & (k & 4 ? kind_bits[2] : ~kind_bits[2]);
  }
};

// Bits 0 to 2 of 64 kinds (below 8), each as a mask.
void lead_kind_bits(const std::uint8_t* kinds, std::uint64_t* out) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + 16 * i));
    // Shifted in 16-bit lanes, bit b of each byte becomes its top bit, untouched by the byte below.
    out[0] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)))) << (16 * i);
    out[1] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 6)))) << (16 * i);
    out[2] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 5)))) << (16 * i);
  }
#else
  for (std::size_t i = 0; i < 64; ++i)
    for (unsigned b = 0; b < 3; ++b) out[b] |= static_cast<std::uint64_t>(kinds[i] >> b & 1) << i;
#endif
}

LeadLevels lead_levels(const NameLeads& leads, std::size_t w, std::uint64_t bits, std::string_view query) {
  LeadLevels m;
  const std::size_t base = w * 64, n = leads.kinds.size();
  const auto q = static_cast<unsigned char>(query[0]);
  const std::uint32_t bit = name_lead_bit(q);
  const bool two = query.size() == 2;
  const auto q2 = static_cast<unsigned char>(query[two ? 1 : 0]);
  std::uint64_t at[4] = {}, second[4] = {}, words = 0;
  if (base + 64 <= n) {
    for (std::size_t k = 0; k < 4; ++k) at[k] = lead_equal(leads.bytes[k].data(), base, q);
    if (two)
      for (std::size_t k = 1; k < 4; ++k) second[k] = lead_equal(leads.bytes[k].data(), base, q2);
    words = lead_words(leads.word_bytes.data(), base, bit, m.ascii);
    lead_kind_bits(leads.kinds.data() + base, m.kind_bits);
  } else {
    for (std::size_t i = 0; base + i < n; ++i) {
      for (std::size_t k = 0; k < 4; ++k) at[k] |= static_cast<std::uint64_t>(leads.bytes[k][base + i] == q) << i;
      for (std::size_t k = 1; k < 4; ++k) second[k] |= static_cast<std::uint64_t>(two && leads.bytes[k][base + i] == q2) << i;
      words |= static_cast<std::uint64_t>((leads.word_bytes[base + i] & bit) != 0) << i;
      m.ascii |= static_cast<std::uint64_t>((leads.word_bytes[base + i] & kLeadBeyondAscii) == 0) << i;
      for (unsigned b = 0; b < 3; ++b) m.kind_bits[b] |= static_cast<std::uint64_t>(leads.kinds[base + i] >> b & 1) << i;
    }
  }
  if (two)
    for (std::size_t k = 0; k < 3; ++k) at[k] &= second[k + 1];
  std::uint64_t left = bits;
  m.level[0] = at[0] & left;
  left &= ~m.level[0];
  m.level[1] = words & left;
  left &= ~m.level[1];
  for (std::size_t k = 1; k < 4; ++k) {
    m.level[k + 1] = at[k] & left;
    left &= ~m.level[k + 1];
  }
  m.level[5] = left;
  return m;
}

// One ranking's candidates offered to a slice's best hits, in descending id order: among hits of equal
// score and time the first offered is the greatest, so the floor turns the others away at once.
struct Ranking {
  const SearchIndex& index;
  const QueryShape& shape;
  const char* names;
  const IndexItemRecord* records;
  std::size_t need;  // a match holds the longest term, so a shorter name is passed over on its length
  std::size_t block_end = 0;  // names ending here or before (and not first) may be scanned in blocks
  const std::vector<const CharPosting*>& sparse_rest;

  Ranking(const SearchIndex& i, const QueryShape& s, std::size_t n, const std::vector<const CharPosting*>& sparse)
      : index(i), shape(s), names(i.name_arena.data()), records(i.items.data()), need(n), sparse_rest(sparse) {
#if defined(__SSE2__)
    if (i.name_arena.size() >= kBlockReach && !s.query.empty()) block_end = i.name_arena.size() - kBlockReach;
#endif
  }

  // Candidates a chunk at a time: first every record is read (and its name asked of memory), then
  // every name scored, then the hits offered, so no branch of the scoring or of the best hits stands
  // between one candidate's misses and the next one's.
  static constexpr std::size_t kChunk = 256;
  void rank_ids(RankSlice& part, std::string& scratch, const std::uint32_t* ids, std::size_t n) const {
    std::uint32_t offset[kChunk];
    std::uint16_t length[kChunk];
    std::uint8_t kind[kChunk];
    std::uint64_t modified[kChunk];
    std::int32_t score[kChunk];
    for (std::size_t k = 0; k < n; ++k) {
      const IndexItemRecord& r = records[ids[k]];
      offset[k] = r.name_offset;
      length[k] = r.name_length;
      kind[k] = r.kind;
      modified[k] = r.modified;
      if (r.name_length >= need) __builtin_prefetch(names + r.name_offset);  // a shorter name is not read
    }
    for (std::size_t k = 0; k < n; ++k) {
      score[k] = 0;
      bool held = true;
      for (const CharPosting* p : sparse_rest) held = held && std::binary_search(p->ids.begin(), p->ids.end(), ids[k]);
      if (!held) continue;
      if (length[k] != kLongSearchName) {
        if (length[k] < need) continue;
#if defined(__SSE2__)
        if (offset[k] > 0 && offset[k] + length[k] <= block_end)
          score[k] = length[k] <= kShortName && shape.query.size() <= 4 ? match_score_short(names + offset[k], length[k], shape)
                                                                       : match_score_blocks(names + offset[k], length[k], shape);
        else
#endif
          score[k] = match_score(std::string_view(names + offset[k], length[k]), shape);
      } else {
        score[k] = match_score(item_search_name(index, ids[k], scratch), shape);
      }
    }
    // The hits of the chunk by category, then each category's offered in one run.
    std::uint16_t by[8][kChunk];
    std::size_t hits[8] = {};
    for (std::size_t k = 0; k < n; ++k) {
      const int category = kind[k] + 1;
      by[category][hits[category]] = static_cast<std::uint16_t>(k);
      hits[category] += score[k] != 0;
      part.levels[category][level_of(score[k])] += score[k] != 0;
    }
    for (int c = 1; c < 8; ++c) {
      part.counts[0] += hits[c];
      part.counts[c] += hits[c];
      part.best[c].offer_all(hits[c], [&](std::size_t j) {
        const std::size_t k = by[c][j];
        return hit_key(score[k], modified[k] == kNoModifiedTime ? 0 : modified[k], ids[k]);
      });
    }
  }

  // Hits whose score is known without their names, score_of(record): only their records are read.
  template <class ScoreOf>
  void offer_known(RankSlice& part, const std::uint32_t* ids, std::size_t n, const ScoreOf& score_of) const {
    std::uint64_t modified[kChunk];
    std::int32_t score[kChunk];
    std::uint16_t by[8][kChunk];
    std::size_t hits[8] = {};
    for (std::size_t k = 0; k < n; ++k) {
      const IndexItemRecord& r = records[ids[k]];
      modified[k] = r.modified == kNoModifiedTime ? 0 : r.modified;
      score[k] = score_of(r);
      const int category = r.kind + 1;
      by[category][hits[category]++] = static_cast<std::uint16_t>(k);
      ++part.levels[category][level_of(score[k])];
    }
    for (int c = 1; c < 8; ++c) {
      part.counts[0] += hits[c];
      part.counts[c] += hits[c];
      part.best[c].offer_all(hits[c], [&](std::size_t j) { return hit_key(score[by[c][j]], modified[by[c][j]], ids[by[c][j]]); });
    }
  }

  // The candidates of words [from, to) of a query of one or two ASCII bytes, by their leads (see
  // lead_levels): of category c, levels low[c] to cut[c]. Levels 2 and 3, and 4 for one byte, are of
  // their fixed score; of an ASCII name the score of level 0 follows from its length and, for one
  // letter, that of level 1 is a word's start; the rest is scored.
  void rank_leads(RankSlice& part, const std::uint64_t* held, std::size_t from, std::size_t to, const LeadLevels* leads,
                  const std::size_t* low, const std::size_t* cut) const {
    // The kinds each level is taken of: mostly all or none.
    constexpr unsigned kEveryKind = 0x7F;
    unsigned want[kLevels] = {};
    for (std::size_t l = 0; l < kLevels; ++l)
      for (std::size_t k = 0; k < 7; ++k)
        if (low[k + 1] <= l && l <= cut[k + 1]) want[l] |= 1u << k;
    std::string scratch;
    std::uint32_t ids[kChunk + 64];
    std::uint32_t fixed[kLevels - 1][kChunk + 64];  // by level, but level 5
    std::size_t n = 0, fixed_n[kLevels - 1] = {};
    const unsigned char q = static_cast<unsigned char>(shape.query[0]);
    const std::size_t bytes = shape.query.size();
    const bool letter = bytes == 1 && q >= 'a' && q <= 'z';
    const std::size_t last_fixed = bytes == 1 ? 4 : 3;
    const auto offer_fixed = [&](std::size_t l) {
      if (l == 0)
        offer_known(part, fixed[0], fixed_n[0], [bytes](const IndexItemRecord& r) {
          return start_score(r.name_length == kLongSearchName ? kScoreReach : r.name_length, r.name_length == bytes);
        });
      else if (l == 1)
        offer_known(part, fixed[1], fixed_n[1], [](const IndexItemRecord&) { return kWordStart; });
      else
        offer_known(part, fixed[l], fixed_n[l], [s = level_score(l)](const IndexItemRecord&) { return s; });
      fixed_n[l] = 0;
    };
    const auto take = [&](std::uint64_t bits, std::size_t w, std::uint32_t* into, std::size_t& count) {
      for (; bits;) {
        const int bit = 63 - std::countl_zero(bits);
        bits ^= std::uint64_t{1} << bit;
        const auto id = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(bit));
        __builtin_prefetch(records + id);
        into[count++] = id;
      }
    };
    for (std::size_t w = to; w-- > from;) {
      if (!held[w]) continue;
      const LeadLevels& m = leads[w];
      const auto of_kinds = [&](unsigned set) {
        if (set == kEveryKind) return ~std::uint64_t{0};
        std::uint64_t mask = 0;
        for (unsigned k = 0; k < 7; ++k)
          if (set >> k & 1) mask |= m.of_kind(k);
        return mask;
      };
      std::uint64_t taken[kLevels] = {};
      for (std::size_t l = 0; l < kLevels; ++l)
        if (want[l] && m.level[l]) taken[l] = m.level[l] & of_kinds(want[l]);
      const std::uint64_t known[2] = {taken[0] & m.ascii, letter ? taken[1] & m.ascii : 0};
      const std::uint64_t bounded = last_fixed < 4 ? taken[4] : 0;
      take((taken[0] & ~known[0]) | (taken[1] & ~known[1]) | bounded | taken[5], w, ids, n);
      if (n >= kChunk - 64) {
        rank_ids(part, scratch, ids, n);
        n = 0;
      }
      for (std::size_t l = 0; l <= last_fixed; ++l) {
        take(l < 2 ? known[l] : taken[l], w, fixed[l], fixed_n[l]);
        if (fixed_n[l] >= kChunk - 64) offer_fixed(l);
      }
    }
    rank_ids(part, scratch, ids, n);
    for (std::size_t l = 0; l <= last_fixed; ++l) offer_fixed(l);
  }

  // The candidates of words [from, to) of a bitset.
  void rank_words(RankSlice& part, const std::uint64_t* bits_of, std::size_t from, std::size_t to) const {
    std::string scratch;
    std::uint32_t ids[kChunk + 64];  // a word's candidates join before the chunk is ranked
    std::size_t n = 0;
    constexpr std::size_t kAhead = 16;  // words whose records are asked of memory before they are read
    const auto ask = [&](std::size_t w) {
      for (std::uint64_t bits = bits_of[w]; bits; bits &= bits - 1)
        __builtin_prefetch(records + w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    };
    for (std::size_t w = to; w-- > from && w + kAhead >= to;) ask(w);
    for (std::size_t w = to; w-- > from;) {
      if (w >= from + kAhead) ask(w - kAhead);
      for (std::uint64_t bits = bits_of[w]; bits;) {
        const int bit = 63 - std::countl_zero(bits);
        bits ^= std::uint64_t{1} << bit;
        ids[n++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(bit));
      }
      if (n >= kChunk - 64) {
        rank_ids(part, scratch, ids, n);
        n = 0;
      }
    }
    rank_ids(part, scratch, ids, n);
  }
};

// A short query's candidates of words [from, to) by level and kind, and each word's levels kept
// for the passes that rank them.
struct LeadCounts {
  std::uint64_t by[8][kLevels] = {};
};
[[gnu::target_clones("popcnt", "default")]] void count_leads(const NameLeads& leads, const std::uint64_t* held, std::size_t from,
                                                           std::size_t to, std::string_view q, LeadCounts& out, LeadLevels* kept) {
  for (std::size_t w = from; w < to; ++w) {
    if (!held[w]) continue;
    const LeadLevels m = kept[w] = lead_levels(leads, w, held[w], q);
    for (unsigned k = 0; k < 7; ++k) {
      const std::uint64_t kind = m.of_kind(k);
      for (std::size_t l = 0; l < kLevels; ++l)
        out.by[k + 1][l] += static_cast<std::uint64_t>(__builtin_popcountll(m.level[l] & kind));
    }
  }
}

// The ranking of a query of one or two ASCII bytes, every candidate of which is a hit (its counts are
// the candidates'): of each category only the levels from the top that can hold its best are ranked,
// those of a fixed score unread. The levels are first chosen as if every name scored at the level its leads
// allow; should the scores show fewer there, the next levels are ranked too, until the hits ranked at
// the levels taken fill the best (what is left lies below them all). Returns the slices used.
template <class RankPieces>
std::size_t rank_best_first(const Ranking& ranking, const std::uint64_t* held, std::size_t words, std::size_t candidates,
                            const NameLeads& leads, std::string_view q, std::vector<RankSlice>& parts,
                            const RankPieces& rank_pieces, SearchCounts& counts) {
  const std::size_t threads = rank_helpers().threads + 1;
  const std::size_t pieces = candidates >= kSliceCandidates ? threads * 2 : 1;
  std::vector<LeadCounts> counted(pieces);
  std::vector<LeadLevels> kept = take_buffer<LeadLevels>(words);
  kept.resize(std::max(kept.size(), words));
  run_parts(pieces, [&](std::size_t k, std::size_t) {
    count_leads(leads, held, words * k / pieces, words * (k + 1) / pieces, q, counted[k], kept.data());
  });
  std::uint64_t by[8][kLevels] = {};
  for (const LeadCounts& part : counted)
    for (int c = 1; c < 8; ++c)
      for (std::size_t l = 0; l < kLevels; ++l) by[c][l] += part.by[c][l];
  std::size_t low[8] = {}, cut[8] = {};
  for (int c = 1; c < 8; ++c) {
    std::uint64_t above = by[c][0];
    for (std::size_t l = 0; l < kLevels; ++l) {
      count_of(counts, c) += by[c][l];
      counts.all += by[c][l];
    }
    while (above < kHeapSize && cut[c] + 1 < kLevels) above += by[c][++cut[c]];
  }
  std::size_t slices = 0;
  for (bool more = true; more;) {
    slices = std::max(slices, rank_pieces(held, candidates, [&](RankSlice& part, std::size_t from, std::size_t to) {
                        ranking.rank_leads(part, held, from, to, kept.data(), low, cut);
                      }));
    // The hits ranked at each level, by their scores: a category still short takes the next levels.
    more = false;
    for (int c = 1; c < 8; ++c) {
      std::uint64_t above = 0;
      for (std::size_t l = 0; l <= cut[c]; ++l)
        for (const RankSlice& part : parts) above += part.levels[c][l];
      low[c] = cut[c] + 1;
      while (above < kHeapSize && cut[c] + 1 < kLevels) {
        ++cut[c];
        above += by[c][cut[c]];
        for (const RankSlice& part : parts) above += part.levels[c][cut[c]];
      }
      more = more || cut[c] >= low[c];
    }
  }
  give_buffer(kept);
  return slices;
}

}  // namespace

// ---- state and status ----

SearchIndexStatus initial_index_status() {
  SearchIndexStatus s;
  s.phase = "empty";
  return s;
}

SearchIndexState::SearchIndexState() {
  auto w = index.write();
  (*w)->status = initial_index_status();
}

SearchIndexState& init_search_index_state() {
  static SearchIndexState* state = new SearchIndexState();
  return *state;
}

SearchIndexStatus status_copy(SearchIndexState& state) {
  auto r = state.index.read();
  if (!r) {
    SearchIndexStatus s;
    s.phase = "error";
    s.error = "搜索索引状态不可用";
    return s;
  }
  return (*r)->status;
}

void set_index_status(SearchIndexState& state, std::string phase, std::uint64_t indexed, std::uint64_t roots,
                      bool truncated, std::optional<std::string> error) {
  auto w = state.index.write();
  if (!w) return;
  SearchIndexStatus& s = (*w)->status;
  s.phase = std::move(phase);
  s.indexedCount = indexed;
  s.rootCount = roots;
  s.truncated = truncated;
  s.error = std::move(error);
}

void set_index_status_error(SearchIndexState& state, std::string error) {
  auto w = state.index.write();
  if (w) (*w)->status.error = std::move(error);
}

void set_index_status_failed(SearchIndexState& state, std::string error) {
  auto w = state.index.write();
  if (!w) return;
  (*w)->status.phase = "error";
  (*w)->status.error = std::move(error);
}

void report_scan_progress(SearchIndexState& state, std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  const std::uint64_t total = counter.fetch_add(n) + n;
  auto w = state.index.write();
  if (!w) return;
  // Another worker may have reported a larger sum first; the status never goes back.
  (*w)->status.phase = "building";
  (*w)->status.indexedCount = std::max((*w)->status.indexedCount, total);
}

void publish_search_index(SearchIndexState& state, SearchIndex index, std::uint64_t updated_at,
                          std::uint64_t root_count, std::optional<std::string> error) {
  SearchIndex old;
  {
    auto w = state.index.write();
    if (!w) return;
    PublishedIndex& p = **w;
    p.status.phase = "ready";
    p.status.indexedCount = index.size();
    p.status.updatedAt = updated_at;
    p.status.truncated = false;
    p.status.rootCount = root_count;
    p.status.error = error ? std::move(error) : p.watcher_error;
    p.built_at = updated_at;
    old = std::exchange(p.index, std::move(index));
  }
  // The replaced index is freed outside the lock, and with it what the scan of the new one left
  // behind goes back to the system.
  old = SearchIndex{};
  base::release_free_memory();
}

// ---- the search ----

std::string collapse_search_white_space(std::string_view query) {
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  const std::string text = base::utf8_lossy(query);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    if (base::is_white_space(c))
      flush();
    else
      piece.append(text, start, i - start);
  }
  flush();
  return joined;
}

std::string normalize_search_query(std::string_view query) { return base::to_lower(collapse_search_white_space(query)); }

base::Result<int> parse_search_category(std::string_view category) {
  std::string c(base::trim(category));
  for (char& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  static const std::pair<std::string_view, int> table[] = {
      {"", 0},          {"all", 0},         {"document", 1},   {"folder", 2},     {"image", 3},
      {"audiovideo", 4}, {"audio_video", 4}, {"audio-video", 4}, {"archive", 5}, {"executable", 6},
      {"other", 7}};
  for (const auto& [text, code] : table)
    if (c == text) return code;
  return base::err(std::string("不支持的搜索分类"));
}

std::string_view longest_query_term(std::string_view q) {
  std::string_view best;
  std::size_t best_chars = 0;
  for (std::string_view t : shape_of(q).terms) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < t.size(); ++chars) next_char(t, i);
    if (chars >= best_chars) {
      best = t;
      best_chars = chars;
    }
  }
  return best;
}

std::optional<std::int32_t> score_name(std::string_view name, std::string_view query) {
  const std::int32_t score = match_score(name, shape_of(query));
  if (!score) return std::nullopt;
  return score;
}

std::vector<std::uint32_t> rank_hit_lists(std::vector<ScoredHit> heap) {
  std::vector<HitKey> keys;
  keys.reserve(heap.size());
  for (const ScoredHit& h : heap) keys.push_back(hit_key(h.score, h.modified, h.id));
  return sorted_ids(std::move(keys));
}

std::vector<IndexedItem> result_page_items(const SearchIndex& index, const std::vector<std::uint32_t>& list,
                                           std::uint64_t offset, std::uint64_t limit) {
  std::vector<IndexedItem> out;
  for (std::uint64_t i = offset; i < list.size() && i < offset + limit; ++i) out.push_back(indexed_item_at(index, list[i]));
  return out;
}

CachedQueryResult rank_query(const SearchIndex& index, std::string_view q) {
  CachedQueryResult result;
  result.generation = index.generation;
  const QueryShape shape = shape_of(q);

  // Every match holds every term (the query itself holds them all), so the candidates are the items
  // posted under every character and every pair of letters of every term. A final sigma is
  // left out: a name posts it as an ordinary sigma when it was a capital, as itself when it was typed so.
  std::vector<const CharPosting*> postings;
  std::u32string seen;
  const auto post = [&](char32_t c) {
    if (seen.find(c) != std::u32string::npos) return true;
    seen.push_back(c);
    auto it = index.postings.find(c);
    if (it == index.postings.end()) return false;
    postings.push_back(&it->second);
    return true;
  };
  for (std::string_view term : shape.terms)
    for (std::size_t i = 0; i < term.size();) {
      const char32_t c = next_char(term, i);
      if (c != 0x3C2 && !post(c)) return result;
      if (i < term.size() && pair_posting_code(c) >= 0 && pair_posting_code(static_cast<unsigned char>(term[i])) >= 0 &&
          !post(pair_posting(c, static_cast<unsigned char>(term[i]))))
        return result;
    }
  CharPosting every;  // a query of final sigmas alone: every item is a candidate
  if (postings.empty()) {
    const std::size_t n = index.items.size();
    if (n == 0) return result;
    every.dense = true;
    every.count = static_cast<std::uint32_t>(n);
    every.words.assign((n + 63) / 64, ~std::uint64_t{0});
    if (n % 64) every.words.back() = (std::uint64_t{1} << (n % 64)) - 1;
    postings.push_back(&every);
  }
  std::sort(postings.begin(), postings.end(), [](const CharPosting* a, const CharPosting* b) { return a->count < b->count; });

  // A match holds the query or every term, so a name shorter than the longest term (in bytes) is
  // passed over on its length alone, before its text is read.
  std::size_t need = 0;
  for (std::string_view t : shape.terms) need = std::max(need, t.size());
  const CharPosting& first = *postings.front();
  std::vector<const CharPosting*> dense_rest, sparse_rest;
  for (std::size_t k = 1; k < postings.size(); ++k) (postings[k]->dense ? dense_rest : sparse_rest).push_back(postings[k]);

  const Ranking ranking(index, shape, need, sparse_rest);
  // The best of one category (1 to 7) over all slices, greatest first, gathered into the first
  // slice's: a slice's floor has kHeapSize of its hits above it, so only what lies above the highest
  // floor is gathered, and the best of that is chosen once.
  auto finish_category = [&](std::vector<RankSlice>& parts, int c) {
    BestHits& best = parts[0].best[c];
    HitKey floor = 0;
    std::size_t held = 0;
    for (const RankSlice& part : parts) {
      floor = std::max(floor, part.best[c].floor);
      held += part.best[c].held;
    }
    if (parts.size() > 1) {
      // Many kept: an even sample of them gives a floor a little below the place of the kHeapSize-th
      // best, so little more than kHeapSize is gathered; should fewer lie above it, the highest of the
      // slices' floors serves.
      HitKey least = floor;
      if (held > 4 * kHeapSize) {
        constexpr std::size_t kSample = 1024;
        HitKey sample[kSample];
        std::size_t taken = 0;
        const std::size_t step = held / kSample + 1;
        std::size_t skip = 0;
        for (const RankSlice& part : parts) {
          const std::span<const HitKey> keys = part.best[c].keys();
          std::size_t j = skip;
          for (; j < keys.size(); j += step) sample[taken++] = keys[j];
          skip = j - keys.size();
        }
        const std::size_t rank = std::min(taken - 1, taken * kHeapSize * 5 / 4 / held + 8);
        std::nth_element(sample, sample + rank, sample + taken, std::greater<>());
        least = std::max(floor, sample[rank]);
      }
      BestHits gathered;
      auto gather = [&](HitKey above) {
        gathered.held = 0;
        gathered.floor = above;
        for (const RankSlice& part : parts) {
          const std::span<const HitKey> keys = part.best[c].keys();
          gathered.offer_all(keys.size(), [&](std::size_t j) { return keys[j]; });
        }
      };
      gather(least);
      if (gathered.held < kHeapSize && least != floor) gather(floor);
      std::swap(best, gathered);
    }
    if (best.held > kHeapSize) best.trim();
    sort_keys(best.keys());
    result.lists[c] = ids_of(best.keys());
  };
  // The best of all, merged from the categories' best once those are done: a hit among the best of
  // all has fewer better hits in its own category than in all, so it is among its category's best.
  auto finish_all = [&](const RankSlice& gathered) {
    std::vector<HitKey> all;
    all.reserve(kHeapSize);
    // Each category's next key, 0 once it has none left (a hit's key is never 0: every score is above 0).
    HitKey next[8] = {};
    std::size_t at[8] = {};
    const auto head = [&](int c) { return at[c] < gathered.best[c].held ? gathered.best[c].room[at[c]] : HitKey{0}; };
    for (int c = 1; c < 8; ++c) next[c] = head(c);
    while (all.size() < kHeapSize) {
      int from = 1;
      for (int c = 2; c < 8; ++c) from = next[c] > next[from] ? c : from;
      if (next[from] == 0) break;
      all.push_back(next[from]);
      ++at[from];
      next[from] = head(from);
    }
    result.lists[0] = ids_of(all);
  };
  SharedFloor floors[8];
  std::vector<RankSlice> parts(1);
  if (first.dense) {
    // The bitsets are intersected a word at a time before any name is read, so the work is known:
    // many candidates are ranked in pieces of equal counts on several threads. Every slice keeps its
    // best hits, and the best of those are the best of all, as hits are totally ordered (ids differ).
    // Once every slice is done, the same threads sort the categories. A posting alone is its own
    // bitset, with its count kept.
    const std::size_t words = first.words.size();
    std::vector<std::uint64_t> held_words;
    const std::uint64_t* held = first.words.data();
    std::size_t candidates = first.count;
    if (!dense_rest.empty()) {
      held_words = take_buffer<std::uint64_t>(words);
      held_words.assign(first.words.begin(), first.words.end());
      candidates = 0;
      for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t& bits = held_words[w];
        for (const CharPosting* p : dense_rest) bits &= w < p->words.size() ? p->words[w] : 0;
        candidates += bit_count(bits);
      }
      held = held_words.data();
    }
    const std::size_t threads = rank_helpers().threads + 1;
    // Runs work(slice, from, to) over pieces of the words of a bitset of `count` candidates; the slices used.
    auto rank_pieces = [&](const std::uint64_t* bits, std::size_t count, const auto& work) {
      const std::size_t slices = std::clamp<std::size_t>((count + kSliceCandidates - 1) / kSliceCandidates, 1, threads);
      // Several pieces per slice, taken as threads come free, so a thread the machine holds up delays
      // the ranking by no more than its piece; each thread's hits go to a slice of its own.
      const std::size_t pieces = slices == 1 ? 1 : slices * kPiecesPerSlice;
      std::vector<std::size_t> cut{0};
      for (std::size_t w = 0, seen = 0; w < words && cut.size() < pieces; ++w) {
        seen += bit_count(bits[w]);
        if (seen * pieces >= count * cut.size()) cut.push_back(w + 1);
      }
      while (cut.size() <= pieces) cut.push_back(words);
      if (parts.size() < std::min(threads, pieces)) {
        parts.resize(std::min(threads, pieces));
        for (RankSlice& part : parts)
          for (int c = 1; c < 8; ++c) part.best[c].shared = &floors[c];
      }
      run_parts(pieces, [&](std::size_t k, std::size_t slot) { work(parts[slot], cut[k], cut[k + 1]); });
      return slices;
    };
    auto rank_bits = [&](const std::uint64_t* bits, std::size_t count) {
      return rank_pieces(bits, count, [&](RankSlice& part, std::size_t from, std::size_t to) { ranking.rank_words(part, bits, from, to); });
    };
    std::size_t slices = 0;
    const NameLeads& leads = index.leads;
    const std::size_t n = index.items.size();
    const bool leads_whole = leads.kinds.size() == n && leads.word_bytes.size() == n &&
                             std::all_of(std::begin(leads.bytes), std::end(leads.bytes), [n](const auto& b) { return b.size() == n; });
    // One ASCII character, or two ASCII letters (posted as a pair): every candidate holds the query (the
    // name's own postings are its characters lower-cased one by one, which differs from the whole name
    // lower-cased only at a capital sigma), so the counts are the candidates' and only the hits that can
    // enter a category's best need a score. The leads of every item are read for it, which pays only
    // when the query is in many names.
    const bool short_query = (q.size() == 1 && postings.size() == 1 && static_cast<unsigned char>(q[0]) < 0x80) ||
                             (q.size() == 2 && pair_posting_code(static_cast<unsigned char>(q[0])) >= 0 &&
                              pair_posting_code(static_cast<unsigned char>(q[1])) >= 0);
    if (leads_whole && short_query && sparse_rest.empty() && candidates * kLeadShare >= n) {
      slices = rank_best_first(ranking, held, words, candidates, leads, q, parts, rank_pieces, result.counts);
    } else {
      slices = rank_bits(held, candidates);
      for (RankSlice& part : parts)
        for (int c = 0; c < 8; ++c) count_of(result.counts, c) += part.counts[c];
    }
    if (slices > 1)
      run_parts(7, [&](std::size_t c, std::size_t) { finish_category(parts, static_cast<int>(c) + 1); });
    else
      for (int c = 1; c < 8; ++c) finish_category(parts, c);
    finish_all(parts[0]);
    give_buffer(held_words);
  } else {
    std::string scratch;
    std::uint32_t chunk[Ranking::kChunk];
    std::size_t n = 0;
    for (auto it = first.ids.rbegin(); it != first.ids.rend(); ++it) {
      bool held = true;
      for (const CharPosting* p : dense_rest) held = held && p->contains(*it);
      if (held) chunk[n++] = *it;
      if (n == Ranking::kChunk) {
        ranking.rank_ids(parts[0], scratch, chunk, n);
        n = 0;
      }
    }
    ranking.rank_ids(parts[0], scratch, chunk, n);
    for (int c = 1; c < 8; ++c) finish_category(parts, c);
    finish_all(parts[0]);
    for (int c = 0; c < 8; ++c) count_of(result.counts, c) += parts[0].counts[c];
  }
  return result;
}

base::Result<LocalSearchResult> search_index_state(SearchIndexState& state, std::string_view query,
                                                   std::string_view category, std::uint64_t offset,
                                                   std::uint64_t limit) {
  const std::string q = normalize_search_query(query);
  if (q.empty()) return base::err(std::string("搜索关键词不能为空"));
  std::size_t chars = 0;
  bool control = false;
  for (std::size_t i = 0; i < q.size(); ++chars) {
    const char32_t c = next_char(q, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) control = true;
  }
  if (chars > kMaxQueryChars) return base::err("搜索关键词不能超过 " + std::to_string(kMaxQueryChars) + " 个字符");
  if (control) return base::err(std::string("搜索关键词包含不支持的控制字符"));
  base::Result<int> cat = parse_search_category(category);
  if (!cat) return base::err(cat.error());
  offset = std::min(offset, kMaxOffset);
  limit = limit == 0 ? 1 : std::min(limit, kMaxLimit);

  auto read = state.index.read();
  if (!read) return base::err(std::string("搜索索引暂时不可用"));
  const PublishedIndex& published = **read;
  const SearchIndex& index = published.index;

  std::shared_ptr<const CachedQueryResult> ranked;
  if (auto cache = state.cache.lock(); cache) {
    QueryCache& c = **cache;
    if (auto it = c.entries.find(q); it != c.entries.end()) {
      std::erase(c.recency, q);
      if (it->second->generation == index.generation) {
        ranked = it->second;
        c.recency.push_back(q);
      } else {
        c.entries.erase(it);
      }
    }
  }
  if (!ranked) {
    state.rankings.fetch_add(1);
    ranked = std::make_shared<const CachedQueryResult>(rank_query(index, q));
    if (auto cache = state.cache.lock(); cache) {
      QueryCache& c = **cache;
      c.entries[q] = ranked;
      std::erase(c.recency, q);
      c.recency.push_back(q);
      while (c.recency.size() > kCachedQueries) {
        c.entries.erase(c.recency.front());
        c.recency.pop_front();
      }
    }
  }

  LocalSearchResult out;
  out.query = q;
  out.items = result_page_items(index, ranked->lists[*cat], offset, limit);
  out.counts = ranked->counts;
  SearchCounts counts = ranked->counts;
  out.total = count_of(counts, *cat);
  out.offset = offset;
  out.limit = limit;
  out.status = published.status;
  return out;
}

}  // namespace files
