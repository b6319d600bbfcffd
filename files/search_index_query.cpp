// The shared state with its status operations, and the search: query checks, candidates from the
// postings of the longest term, scoring, the eight bounded heaps and the cache of recent rankings.
#include <algorithm>
#include <bit>
#include <thread>

#include "base/text.h"
#include "base/thread.h"
#include "files/search_index.h"
#include "files/search_index_text.h"

namespace files {
namespace {

using detail::is_ascii;
using detail::next_char;

constexpr std::size_t kHeapSize = 5100;
constexpr std::uint64_t kMaxOffset = 5000, kMaxLimit = 100;
constexpr std::size_t kCachedQueries = 8;
constexpr std::size_t kMaxQueryChars = 128;
// From this many candidates a ranking runs in slices on several threads.
constexpr std::size_t kSliceCandidates = 65536;
constexpr std::size_t kRankThreads = 4;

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

bool hit_less(const ScoredHit& a, const ScoredHit& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.modified != b.modified) return a.modified < b.modified;
  return a.id < b.id;
}

// A min-heap of the best hits seen, at most kHeapSize.
void offer(std::vector<ScoredHit>& heap, const ScoredHit& hit) {
  auto greater = [](const ScoredHit& a, const ScoredHit& b) { return hit_less(b, a); };
  if (heap.size() < kHeapSize) {
    heap.push_back(hit);
    std::push_heap(heap.begin(), heap.end(), greater);
  } else if (hit_less(heap.front(), hit)) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    heap.back() = hit;
    std::push_heap(heap.begin(), heap.end(), greater);
  }
}

std::uint64_t& count_of(SearchCounts& c, int category) {
  std::uint64_t* fields[] = {&c.all, &c.document, &c.folder, &c.image, &c.audioVideo, &c.archive, &c.executable, &c.other};
  return *fields[category];
}

struct QueryShape {
  std::string_view query;
  std::vector<std::string_view> terms;
  bool all_alnum = true;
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
  return s;
}

std::optional<std::int32_t> score_with(std::string_view name, const QueryShape& s) {
  const std::string_view q = s.query;
  if (name == q) return 4000;
  std::size_t pos = name.find(q);
  if (pos == 0) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < 500; ++chars) next_char(name, i);
    return 3000 - static_cast<std::int32_t>(chars);
  }
  if (pos != std::string_view::npos) {
    if (s.all_alnum)
      for (std::size_t p = pos; p != std::string_view::npos; p = name.find(q, p + 1))
        if (!alnum(char_before(name, p))) return 2500;
    return 1800 - static_cast<std::int32_t>(std::min<std::size_t>(pos, 500));
  }
  if (s.terms.size() >= 2 &&
      std::all_of(s.terms.begin(), s.terms.end(), [&](std::string_view t) { return name.find(t) != std::string_view::npos; }))
    return 1200;
  return std::nullopt;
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
  return score_with(name, shape_of(query));
}

void retain_in_posting(std::vector<std::uint32_t>& candidates, const CharPosting& posting) {
  std::erase_if(candidates, [&](std::uint32_t id) { return !posting.contains(id); });
}

std::vector<std::uint32_t> rank_hit_lists(std::vector<ScoredHit> heap) {
  std::sort(heap.begin(), heap.end(), [](const ScoredHit& a, const ScoredHit& b) { return hit_less(b, a); });
  std::vector<std::uint32_t> ids;
  ids.reserve(heap.size());
  for (const ScoredHit& h : heap) ids.push_back(h.id);
  return ids;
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
  const std::string_view term = longest_query_term(q);

  std::vector<const CharPosting*> postings;
  std::u32string seen;
  for (std::size_t i = 0; i < term.size();) {
    char32_t c = next_char(term, i);
    // Names are posted character by character, where a final sigma is an ordinary one.
    if (c == 0x3C2) c = 0x3C3;
    if (seen.find(c) != std::u32string::npos) continue;
    seen.push_back(c);
    auto it = index.postings.find(c);
    if (it == index.postings.end()) return result;
    postings.push_back(&it->second);
  }
  if (postings.empty()) return result;
  std::sort(postings.begin(), postings.end(), [](const CharPosting* a, const CharPosting* b) { return a->count < b->count; });

  // A match holds the query or every term, so a name shorter than the longest term (in bytes) is
  // passed over on its length alone, before its text is read.
  std::size_t need = 0;
  for (std::string_view t : shape.terms) need = std::max(need, t.size());
  const CharPosting& first = *postings.front();
  std::vector<const CharPosting*> dense_rest, sparse_rest;
  for (std::size_t k = 1; k < postings.size(); ++k) (postings[k]->dense ? dense_rest : sparse_rest).push_back(postings[k]);

  struct Slice {
    SearchCounts counts;
    std::vector<ScoredHit> heaps[8];
  };
  const char* names = index.name_arena.data();
  auto consider = [&](Slice& part, std::string& scratch, std::uint32_t id) {
    for (const CharPosting* p : sparse_rest)
      if (!std::binary_search(p->ids.begin(), p->ids.end(), id)) return;
    const IndexItemRecord& r = index.items[id];
    std::string_view name;
    if (r.name_length != kLongSearchName) {
      if (r.name_length < need) return;
      name = std::string_view(names + r.name_offset, r.name_length);
    } else {
      name = item_search_name(index, id, scratch);
    }
    const std::optional<std::int32_t> score = score_with(name, shape);
    if (!score) return;
    const int category = r.kind + 1;
    ++part.counts.all;
    ++count_of(part.counts, category);
    const ScoredHit hit{*score, r.modified == kNoModifiedTime ? 0 : r.modified, id};
    offer(part.heaps[0], hit);
    offer(part.heaps[category], hit);
  };
  // Candidates in ascending id order: the smallest posting's ids, kept when every other posting holds
  // them (bitsets are intersected a word at a time).
  auto rank_words = [&](Slice& part, std::size_t from, std::size_t to) {
    std::string scratch;
    for (std::size_t w = from; w < to; ++w) {
      std::uint64_t bits = first.words[w];
      for (const CharPosting* p : dense_rest) bits &= w < p->words.size() ? p->words[w] : 0;
      for (; bits; bits &= bits - 1) consider(part, scratch, static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits)));
    }
  };
  std::vector<Slice> parts(1);
  if (first.dense) {
    // Many candidates are ranked in slices on several threads; every slice keeps its best hits, and
    // the best of those are the best of all, as hits are totally ordered (ids differ).
    const std::size_t words = first.words.size();
    const std::size_t slices = first.count < kSliceCandidates ? 1 : std::min<std::size_t>(kRankThreads, words);
    parts.resize(slices);
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < slices; ++k) {
      auto slice = [&, k] { rank_words(parts[k], words * k / slices, words * (k + 1) / slices); };
      try {
        helpers.emplace_back(slice);
      } catch (const std::system_error&) {
        slice();  // no thread to be had: this one ranks the slice
      }
    }
    rank_words(parts[0], 0, words / slices);
    for (std::thread& t : helpers) t.join();
  } else {
    std::string scratch;
    for (std::uint32_t id : first.ids) {
      bool held = true;
      for (const CharPosting* p : dense_rest) held = held && p->contains(id);
      if (held) consider(parts[0], scratch, id);
    }
  }
  for (int c = 0; c < 8; ++c) {
    std::vector<ScoredHit> hits = std::move(parts[0].heaps[c]);
    for (std::size_t k = 1; k < parts.size(); ++k) hits.insert(hits.end(), parts[k].heaps[c].begin(), parts[k].heaps[c].end());
    if (hits.size() > kHeapSize) {
      std::nth_element(hits.begin(), hits.begin() + kHeapSize, hits.end(),
                       [](const ScoredHit& a, const ScoredHit& b) { return hit_less(b, a); });
      hits.resize(kHeapSize);
    }
    result.lists[c] = rank_hit_lists(std::move(hits));
  }
  for (Slice& part : parts)
    for (int c = 0; c < 8; ++c) count_of(result.counts, c) += count_of(part.counts, c);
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
