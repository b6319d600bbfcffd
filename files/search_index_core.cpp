// The in-memory index: path forms and keys, character postings, the key map with its collision lists,
// upsert and swap-removal, and the rendering of one item.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "base/process.h"
#include "base/text.h"
#include "files/search_index.h"
#include "files/search_index_text.h"

namespace files {
namespace {

using detail::is_ascii;
using detail::next_char;

std::atomic<std::uint64_t> g_index_build_serial{1};

// The last '\\' or '/', found from the end: a name is far shorter than the folder before it.
std::size_t last_separator(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (s[i - 1] == '\\' || s[i - 1] == '/') return i - 1;
  return std::string_view::npos;
}

// SipHash-1-3 with the all-zero key over 32-bit little-endian code points.
struct SipHash13 {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  std::uint64_t pending = 0;
  bool half = false;
  std::uint64_t length = 0;

  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void add(char32_t c) {
    length += 4;
    if (!half) {
      pending = c;
      half = true;
      return;
    }
    const std::uint64_t m = pending | (static_cast<std::uint64_t>(c) << 32);
    half = false;
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t finish() {
    std::uint64_t b = (length & 0xFF) << 56;
    if (half) b |= pending;
    v3 ^= b;
    round();
    v0 ^= b;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::string lower_whole(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  return base::to_lower(s);
}

std::uint64_t key_of(const SearchIndex& index, std::string_view path) {
  return index.key_of ? index.key_of(path) : search_path_key(path);
}

void add_posting(CharPosting& p, std::uint32_t id) {
  if (p.dense) {
    const std::size_t w = id / 64;
    if (p.words.size() <= w) p.words.resize(w + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if (!(p.words[w] & bit)) {
      p.words[w] |= bit;
      ++p.count;
    }
    return;
  }
  if (p.ids.empty() || p.ids.back() < id) {
    p.ids.push_back(id);
  } else {
    auto it = std::lower_bound(p.ids.begin(), p.ids.end(), id);
    if (it != p.ids.end() && *it == id) return;
    p.ids.insert(it, id);
  }
  p.count = static_cast<std::uint32_t>(p.ids.size());
  if (p.ids.size() >= kDensePostingIds) {
    p.words.assign(p.ids.back() / 64 + 1, 0);
    for (std::uint32_t v : p.ids) p.words[v / 64] |= std::uint64_t{1} << (v % 64);
    p.dense = true;
    std::vector<std::uint32_t>().swap(p.ids);
  }
}

void remove_posting(CharPosting& p, std::uint32_t id) {
  if (p.dense) {
    const std::size_t w = id / 64;
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if (w < p.words.size() && (p.words[w] & bit)) {
      p.words[w] &= ~bit;
      if (p.count > 0) --p.count;
    }
    return;
  }
  auto it = std::lower_bound(p.ids.begin(), p.ids.end(), id);
  if (it != p.ids.end() && *it == id) p.ids.erase(it);
  p.count = static_cast<std::uint32_t>(p.ids.size());
}

// `ascii`: the postings of ASCII characters by code, then of the pairs, for a run of inserts that
// removes no posting (a build): the map's nodes stay where they are, so each character costs one map
// lookup per build.
void add_posting_chars(SearchIndex& index, std::uint32_t id, std::u32string_view chars, CharPosting** ascii) {
  for (char32_t c : chars) {
    const bool cached = c < 128 || (c >= kPairPostings && c < kPairPostings + kPairPostingKeys);
    if (ascii && cached) {
      CharPosting*& p = ascii[c < 128 ? c : 128 + (c - kPairPostings)];
      if (!p) p = &index.postings[c];
      add_posting(*p, id);
    } else {
      add_posting(index.postings[c], id);
    }
  }
}

void add_name_leads(NameLeads& leads, std::string_view form, std::uint8_t kind) {
  for (std::size_t k = 0; k < 4; ++k) leads.bytes[k].push_back(k < form.size() ? static_cast<std::uint8_t>(form[k]) : 0);
  leads.kinds.push_back(kind);
  std::uint32_t words = 0;
  for (std::size_t p = 1; p < form.size(); ++p) {
    const auto before = static_cast<unsigned char>(form[p - 1]);
    const bool joins = (before >= '0' && before <= '9') || (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z');
    if (!joins) words |= name_lead_bit(static_cast<unsigned char>(form[p]));
  }
  for (char c : form)
    if (static_cast<unsigned char>(c) >= 0x80) words |= kLeadBeyondAscii;
  leads.word_bytes.push_back(words);
}

// The last item's leads take the place of item `id`'s, as its record does.
void drop_name_leads(NameLeads& leads, std::uint32_t id) {
  auto drop = [id](auto& v) {
    if (v.empty() || id >= v.size()) return;
    v[id] = v.back();
    v.pop_back();
  };
  for (auto& b : leads.bytes) drop(b);
  drop(leads.kinds);
  drop(leads.word_bytes);
}

void add_name_postings(SearchIndex& index, std::uint32_t id, std::string_view name, CharPosting** ascii = nullptr) {
  thread_local std::u32string chars;
  name_posting_chars_into(name, chars);
  add_posting_chars(index, id, chars, ascii);
}

void remove_name_postings(SearchIndex& index, std::uint32_t id, std::string_view name) {
  for (char32_t c : name_posting_chars(name)) {
    auto it = index.postings.find(c);
    if (it == index.postings.end()) continue;
    remove_posting(it->second, id);
    if (it->second.count == 0) index.postings.erase(it);
  }
}

void register_path_key(SearchIndex& index, std::uint64_t key, std::uint32_t id) {
  std::optional<std::uint32_t> held = index.key_to_item.find(key);
  if (!held) {
    index.key_to_item.set(key, id);
  } else if (*held != id) {
    index.key_collisions[key].push_back(id);
  }
}

void unregister_path_key(SearchIndex& index, std::uint64_t key, std::uint32_t id) {
  std::optional<std::uint32_t> held = index.key_to_item.find(key);
  auto list = index.key_collisions.find(key);
  if (held && *held == id) {
    if (list != index.key_collisions.end() && !list->second.empty()) {
      index.key_to_item.set(key, list->second.back());
      list->second.pop_back();
      if (list->second.empty()) index.key_collisions.erase(list);
    } else {
      index.key_to_item.erase(key);
    }
    return;
  }
  if (list == index.key_collisions.end()) return;
  std::erase(list->second, id);
  if (list->second.empty()) index.key_collisions.erase(list);
}

std::uint64_t mix(std::uint64_t k) {  // the keys are hashes already; spread them over the slots
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  return k ^ (k >> 33);
}

// The home slot of a key among `slots` (any count, not only powers of two).
std::size_t home_slot(std::uint64_t key, std::size_t slots) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(mix(key)) * slots) >> 64);
}

}  // namespace

bool CharPosting::contains(std::uint32_t id) const {
  if (dense) {
    const std::size_t w = id / 64;
    return w < words.size() && (words[w] >> (id % 64)) & 1;
  }
  return std::binary_search(ids.begin(), ids.end(), id);
}

// ---- the key map ----

void KeyMap::reserve(std::size_t n) {
  const std::size_t want = std::max<std::size_t>(16, n + n / 3 + 1);  // load at most three quarters
  if (want <= keys.size()) return;
  std::vector<std::uint64_t> old_keys = std::move(keys);
  std::vector<std::uint32_t> old_ids = std::move(ids);
  keys.reserve(want);
  ids.reserve(want);
  base::prefer_large_pages(keys.data(), want * sizeof(std::uint64_t));
  base::prefer_large_pages(ids.data(), want * sizeof(std::uint32_t));
  keys.assign(want, 0);
  ids.assign(want, kEmpty);
  size = 0;
  for (std::size_t i = 0; i < old_ids.size(); ++i)
    if (old_ids[i] != kEmpty) set(old_keys[i], old_ids[i]);
}

std::optional<std::uint32_t> KeyMap::find(std::uint64_t key) const {
  if (keys.empty()) return std::nullopt;
  const std::size_t n = keys.size();
  for (std::size_t i = home_slot(key, n);; i = i + 1 == n ? 0 : i + 1) {
    if (ids[i] == kEmpty) return std::nullopt;
    if (keys[i] == key) return ids[i];
  }
}

void KeyMap::set(std::uint64_t key, std::uint32_t id) {
  if ((size + 1) * 4 > keys.size() * 3) reserve(std::max<std::size_t>(size + 1, keys.size() * 3 / 2));
  const std::size_t n = keys.size();
  for (std::size_t i = home_slot(key, n);; i = i + 1 == n ? 0 : i + 1) {
    if (ids[i] == kEmpty) {
      keys[i] = key;
      ids[i] = id;
      ++size;
      return;
    }
    if (keys[i] == key) {
      ids[i] = id;
      return;
    }
  }
}

void KeyMap::erase(std::uint64_t key) {
  if (keys.empty()) return;
  const std::size_t n = keys.size();
  auto next = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  std::size_t i = home_slot(key, n);
  for (;; i = next(i)) {
    if (ids[i] == kEmpty) return;
    if (keys[i] == key) break;
  }
  // Backward shift: pull later entries of the run into the hole when their home allows it.
  for (std::size_t j = next(i);; j = next(j)) {
    if (ids[j] == kEmpty) break;
    const std::size_t home = home_slot(keys[j], n);
    const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (between) continue;
    keys[i] = keys[j];
    ids[i] = ids[j];
    i = j;
  }
  ids[i] = kEmpty;
  --size;
}

// ---- forms and keys ----

std::string normalize_search_path(std::string_view path) {
  std::string s = is_ascii(path) ? std::string(path) : base::utf8_lossy(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return lower_whole(s);
}

namespace {

void hash_path_text(SipHash13& h, std::string_view text) {
  char32_t low[3];
  for (std::size_t i = 0; i < text.size();) {
    if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
      h.add(b == '/' ? '\\' : b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    char32_t c = next_char(text, i);
    if (c == '/') c = '\\';
    const int n = base::lower_char_into(c, low);
    for (int k = 0; k < n; ++k) h.add(low[k]);
  }
}

// Whether the text ends on a whole character as next_char reads it (which takes a lead byte's length on
// trust): then decoding the text and what follows it apart gives what decoding them together does.
bool ends_on_whole_char(std::string_view s) {
  std::size_t i = s.size(), k = 0;
  while (i > 0 && k < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i, ++k;
  if (i == 0) return k == 0;
  const auto b = static_cast<unsigned char>(s[i - 1]);
  if (b < 0x80) return k == 0;
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return n == k + 1;
}

// The key of a path whose folder text was hashed last on this thread: the hash of the folder and its
// separator is taken up again, so the entries of one folder hash only their names.
std::uint64_t path_key_after_folder(std::string_view path) {
  thread_local std::string folder;
  thread_local SipHash13 state;
  thread_local bool known = false;
  const std::size_t slash = last_separator(path);
  if (slash == std::string_view::npos || slash + 1 == path.size() || !ends_on_whole_char(path.substr(0, slash)))
    return search_path_key(path);
  // The separator counts as '\\' either way, so it belongs to the hashed folder text.
  const std::string_view prefix = path.substr(0, slash + 1);
  if (!known || prefix.size() != folder.size() || prefix.substr(0, slash) != std::string_view(folder).substr(0, slash)) {
    folder.assign(prefix);
    state = SipHash13{};
    hash_path_text(state, prefix);
    known = true;
  }
  SipHash13 h = state;
  hash_path_text(h, path.substr(slash + 1));
  return h.finish();
}

}  // namespace

std::uint64_t search_path_key(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  SipHash13 h;
  hash_path_text(h, path.substr(0, end));
  return h.finish();
}

namespace {
// Appends the keys of the pairs of letters of chars[0..n) (ASCII capitals lower-cased), sorted and
// distinct: kept as bits and read out in order, so no list is sorted.
void add_pair_postings(const auto* chars, std::size_t n, std::u32string& out) {
  const auto code = [chars](std::size_t i) {
    const auto c = static_cast<char32_t>(chars[i]);
    return pair_posting_code(c >= 'A' && c <= 'Z' ? c + 32 : c);
  };
  constexpr std::size_t kWords = (kPairPostingKeys + 63) / 64;
  std::uint64_t bits[kWords] = {};
  bool any = false;
  for (std::size_t i = 1, a = n ? static_cast<std::size_t>(code(0)) : 0; i < n; ++i) {
    const auto b = static_cast<std::size_t>(code(i));
    if (a < 26 && b < 26) {
      bits[(a * 26 + b) / 64] |= std::uint64_t{1} << ((a * 26 + b) % 64);
      any = true;
    }
    a = b;
  }
  if (!any) return;
  for (std::size_t w = 0; w < kWords; ++w)
    for (std::uint64_t m = bits[w]; m; m &= m - 1) out.push_back(kPairPostings + static_cast<char32_t>(w * 64 + std::countr_zero(m)));
}
}  // namespace

void name_posting_chars_into(std::string_view name, std::u32string& out) {
  out.clear();
  if (is_ascii(name)) {
    // The distinct lower-cased characters as bits, read out in order: no list to sort.
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!name.empty() && ws(name.front())) name.remove_prefix(1);
    while (!name.empty() && ws(name.back())) name.remove_suffix(1);
    std::uint64_t bits[2] = {0, 0};
    for (char ch : name) {
      auto c = static_cast<unsigned char>(ch);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    char32_t chars[128];
    std::size_t n = 0;
    for (int w = 0; w < 2; ++w)
      for (std::uint64_t b = bits[w]; b; b &= b - 1) chars[n++] = static_cast<char32_t>(w * 64 + std::countr_zero(b));
    out.assign(chars, n);
    add_pair_postings(reinterpret_cast<const unsigned char*>(name.data()), name.size(), out);
    return;
  }
  const std::string_view t = base::trim(name);
  // A character lower-cases to at most three, and takes at least a byte.
  thread_local std::u32string lowered;
  lowered.resize(3 * t.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size();) n += static_cast<std::size_t>(base::lower_char_into(next_char(t, i), lowered.data() + n));
  out.assign(lowered.data(), n);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  add_pair_postings(lowered.data(), n, out);
}

std::u32string name_posting_chars(std::string_view name) {
  std::u32string out;
  name_posting_chars_into(name, out);
  return out;
}

void search_name_form(std::string_view name, std::string& out) {
  if (is_ascii(name)) {
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!name.empty() && ws(name.front())) name.remove_prefix(1);
    while (!name.empty() && ws(name.back())) name.remove_suffix(1);
    out.assign(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return;
  }
  name = base::trim(name);
  // Whole-text lower-casing differs from the per-character mapping only at a capital sigma (its final
  // form); without one the cheap mapping gives the same text.
  if (name.find("\xCE\xA3") != std::string_view::npos) {
    out = base::to_lower(name);
    return;
  }
  out.clear();
  char32_t low[3];
  for (std::size_t i = 0; i < name.size();) {
    const int n = base::lower_char_into(next_char(name, i), low);
    for (int k = 0; k < n; ++k) base::append_utf8(out, low[k]);
  }
}

std::string_view item_search_name(const SearchIndex& index, std::uint32_t id, std::string& scratch) {
  const IndexItemRecord& r = index.items[id];
  if (r.name_length != kLongSearchName) return std::string_view(index.name_arena).substr(r.name_offset, r.name_length);
  search_name_form(item_name_at(index, id), scratch);
  return scratch;
}

std::string_view path_name(std::string_view path) {
  const std::size_t slash = last_separator(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ---- the text arena and the folder table ----

namespace {

std::size_t length_bytes(std::size_t n) {
  std::size_t b = 1;
  for (; n >= 0x80; n >>= 7) ++b;
  return b;
}

void append_text(std::string& arena, std::string_view text) {
  for (std::size_t n = text.size();; n >>= 7) {
    if (n < 0x80) {
      arena.push_back(static_cast<char>(n));
      break;
    }
    arena.push_back(static_cast<char>(0x80 | (n & 0x7F)));
  }
  arena.append(text);
}

std::string_view text_at(const std::string& arena, std::uint32_t offset) {
  std::size_t n = 0;
  std::size_t i = offset;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(arena[i++]);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return std::string_view(arena).substr(i, n);
}

std::uint64_t folder_hash(std::uint32_t parent, bool slash, std::string_view component) {
  return std::hash<std::string_view>{}(component) ^ mix((static_cast<std::uint64_t>(parent) << 1) | slash);
}

std::uint64_t folder_node_hash(const SearchIndex& index, std::uint32_t node) {
  const FolderNode& n = index.folders[node];
  return folder_hash(n.parent, n.slash, text_at(index.text_arena, n.text_offset));
}

std::optional<std::uint32_t> find_folder_child(const SearchIndex& index, std::uint32_t parent, bool slash,
                                               std::string_view component) {
  const std::vector<std::uint32_t>& slots = index.folder_slots;
  if (slots.empty()) return std::nullopt;
  const std::size_t n = slots.size();
  for (std::size_t i = home_slot(folder_hash(parent, slash, component), n);; i = i + 1 == n ? 0 : i + 1) {
    if (slots[i] == KeyMap::kEmpty) return std::nullopt;
    const FolderNode& f = index.folders[slots[i]];
    if (f.parent == parent && f.slash == slash && text_at(index.text_arena, f.text_offset) == component) return slots[i];
  }
}

void place_folder(std::vector<std::uint32_t>& slots, std::uint64_t hash, std::uint32_t node) {
  const std::size_t n = slots.size();
  std::size_t i = home_slot(hash, n);
  while (slots[i] != KeyMap::kEmpty) i = i + 1 == n ? 0 : i + 1;
  slots[i] = node;
}

void add_folder_slot(SearchIndex& index, std::uint32_t node) {
  std::vector<std::uint32_t>& slots = index.folder_slots;
  if ((index.folders.size()) * 4 > slots.size() * 3) {  // load at most three quarters
    std::vector<std::uint32_t> grown(std::max<std::size_t>(64, slots.size() * 2), KeyMap::kEmpty);
    for (std::uint32_t k = 0; k < node; ++k) place_folder(grown, folder_node_hash(index, k), k);
    slots = std::move(grown);
  }
  place_folder(slots, folder_node_hash(index, node), node);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The node whose text is exactly `prefix`, made when `create`; without it, none when missing, and
// `cost` gets the text bytes the missing nodes would take.
std::optional<std::uint32_t> folder_node(SearchIndex& index, std::string_view prefix, bool create, std::size_t* cost) {
  std::uint32_t node = kNoFolder;
  bool slash = false;
  bool missing = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= prefix.size(); ++i) {
    if (i < prefix.size() && !is_separator(prefix[i])) continue;
    const std::string_view component = prefix.substr(start, i - start);
    if (std::optional<std::uint32_t> child =
            missing ? std::nullopt : find_folder_child(index, node, slash, component)) {
      node = *child;
    } else if (!missing && create) {
      FolderNode n;
      n.parent = node;
      n.slash = slash;
      n.text_offset = static_cast<std::uint32_t>(index.text_arena.size());
      append_text(index.text_arena, component);
      node = static_cast<std::uint32_t>(index.folders.size());
      index.folders.push_back(n);
      add_folder_slot(index, node);
    } else {
      missing = true;
    }
    if (missing && cost) *cost += length_bytes(component.size()) + component.size();
    if (i < prefix.size()) slash = prefix[i] == '/';
    start = i + 1;
  }
  if (missing) return std::nullopt;
  return node;
}

void append_folder_text(const SearchIndex& index, std::uint32_t node, std::string& out) {
  std::uint32_t chain[256];
  std::size_t depth = 0;
  std::vector<std::uint32_t> deep;  // past 256 levels
  for (std::uint32_t n = node; n != kNoFolder; n = index.folders[n].parent) {
    if (depth < std::size(chain))
      chain[depth++] = n;
    else
      deep.push_back(n);
  }
  auto put = [&](std::uint32_t n) {
    const FolderNode& f = index.folders[n];
    if (f.parent != kNoFolder) out += f.slash ? '/' : '\\';
    out.append(text_at(index.text_arena, f.text_offset));
  };
  for (auto it = deep.rbegin(); it != deep.rend(); ++it) put(*it);
  for (std::size_t k = depth; k > 0; --k) put(chain[k - 1]);
}

}  // namespace

std::size_t index_text_bytes(const SearchIndex& index) { return index.name_arena.size() + index.text_arena.size(); }

std::vector<std::string> folder_texts(const SearchIndex& index) {
  std::vector<std::string> out(index.folders.size());
  for (std::size_t n = 0; n < index.folders.size(); ++n) {
    const FolderNode& f = index.folders[n];
    const std::string_view text = text_at(index.text_arena, f.text_offset);
    if (f.parent == kNoFolder) {
      out[n] = std::string(text);
      continue;
    }
    out[n].reserve(out[f.parent].size() + 1 + text.size());
    out[n] = out[f.parent];
    out[n] += f.slash ? '/' : '\\';
    out[n] += text;
  }
  return out;
}

// ---- the index ----

SearchIndex new_search_index() { return SearchIndex{}; }

void item_path_into(const SearchIndex& index, std::uint32_t id, std::string& out) {
  const IndexItemRecord& r = index.items[id];
  out.clear();
  if (r.folder != kNoFolder) {
    append_folder_text(index, r.folder, out);
    out += (r.flags & kSlashBeforeName) ? '/' : '\\';
  }
  out.append(item_name_at(index, id));
}

std::string item_path_at(const SearchIndex& index, std::uint32_t id) {
  std::string out;
  item_path_into(index, id, out);
  return out;
}

std::string_view item_name_at(const SearchIndex& index, std::uint32_t id) {
  const IndexItemRecord& r = index.items[id];
  if (r.flags & kOwnText) return text_at(index.text_arena, r.text_offset);
  return std::string_view(index.name_arena).substr(r.name_offset, r.name_length);
}

IndexedItem indexed_item_at(const SearchIndex& index, std::uint32_t id) {
  const IndexItemRecord& r = index.items[id];
  IndexedItem out;
  out.name = std::string(item_name_at(index, id));
  out.path = item_path_at(index, id);
  out.kind = static_cast<SearchItemKind>(r.kind);
  out.size = r.size;
  if (r.modified != kNoModifiedTime) out.modifiedAt = r.modified;
  return out;
}

std::optional<std::uint32_t> find_item_by_path(const SearchIndex& index, std::uint64_t key, std::string_view path) {
  std::optional<std::uint32_t> first = index.key_to_item.find(key);
  if (!first) return std::nullopt;
  const std::string want = normalize_search_path(path);
  if (normalize_search_path(item_path_at(index, *first)) == want) return first;
  auto list = index.key_collisions.find(key);
  if (list == index.key_collisions.end()) return std::nullopt;
  for (std::uint32_t id : list->second)
    if (normalize_search_path(item_path_at(index, id)) == want) return id;
  return std::nullopt;
}

std::optional<std::uint32_t> find_item_by_path(const SearchIndex& index, std::string_view path) {
  return find_item_by_path(index, key_of(index, path), path);
}

namespace {

// `build`: the run of a build, whose folder of the last insert is tried first.
base::Status upsert_item(SearchIndex& index, const IndexedItem& entry, IndexBuild* build,
                         std::optional<std::uint64_t> known_key = std::nullopt, PreparedEntry* prep = nullptr) {
  const std::uint64_t key = prep             ? prep->key
                            : known_key      ? *known_key
                            : build && !index.key_of ? path_key_after_folder(entry.path)
                                                     : key_of(index, entry.path);
  const std::uint64_t modified = entry.modifiedAt ? *entry.modifiedAt : kNoModifiedTime;
  if (prep) prep->id = kNoItem;
  // Whether the last upsert of this build inserted an item under a folder, which is then the folder
  // of the last insert.
  const bool follows = build && build->follows_insert;
  if (build) build->follows_insert = false;
  if (std::optional<std::uint32_t> id = find_item_by_path(index, key, entry.path)) {
    // The name of the stored path keeps its postings; only the record's values change.
    IndexItemRecord& r = index.items[*id];
    r.size = entry.size;
    r.modified = modified;
    r.kind = static_cast<std::uint8_t>(entry.kind);
    if (*id < index.leads.kinds.size()) index.leads.kinds[*id] = r.kind;
    ++index.generation;
    return base::ok();
  }
  const std::string_view path = entry.path;
  const std::size_t slash = last_separator(path);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view prefix = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  thread_local std::string own_form;
  if (!prep) search_name_form(name, own_form);
  const std::string& form = prep ? prep->form : own_form;
  const bool long_name = form.size() >= kLongSearchName;
  const bool own = long_name || form != name;
  std::size_t bytes = (long_name ? 0 : form.size()) + (own ? length_bytes(name.size()) + name.size() : 0);
  std::optional<std::uint32_t> folder;
  if (slash == std::string_view::npos) {
    folder = kNoFolder;
  } else if (follows && prep && prep->same_folder) {
    folder = build->folder_node;
  } else if (build && build->folder_known && build->folder_text == prefix) {
    folder = build->folder_node;
  } else {
    folder = folder_node(index, prefix, false, &bytes);
  }
  if (index.items.size() >= index.max_items || index_text_bytes(index) + bytes > index.max_arena_bytes) {
    ++index.refused;
    return base::err(std::string(kIndexFull));
  }
  if (!folder) folder = folder_node(index, prefix, true, nullptr);
  if (build && slash != std::string_view::npos && !(build->folder_known && build->folder_node == *folder)) {
    build->folder_text.assign(prefix);
    build->folder_node = *folder;
    build->folder_known = true;
  }
  const auto id = static_cast<std::uint32_t>(index.items.size());
  IndexItemRecord r;
  r.size = entry.size;
  r.modified = modified;
  r.kind = static_cast<std::uint8_t>(entry.kind);
  r.folder = *folder;
  if (slash != std::string_view::npos && path[slash] == '/') r.flags |= kSlashBeforeName;
  if (long_name) {
    r.name_length = kLongSearchName;
  } else {
    r.name_offset = static_cast<std::uint32_t>(index.name_arena.size());
    r.name_length = static_cast<std::uint16_t>(form.size());
    index.name_arena.append(form);
  }
  if (own) {
    r.flags |= kOwnText;
    r.text_offset = static_cast<std::uint32_t>(index.text_arena.size());
    append_text(index.text_arena, name);
  }
  index.items.push_back(r);
  add_name_leads(index.leads, form, r.kind);
  if (build) build->follows_insert = slash != std::string_view::npos;
  // Postings from the stored path's own name, so insert and removal always agree.
  if (prep)
    prep->id = id;  // its postings are added by add_prepared_postings
  else
    add_name_postings(index, id, name, build ? build->ascii : nullptr);
  register_path_key(index, key, id);
  ++index.generation;
  return base::ok();
}

}  // namespace

base::Status upsert_indexed_item(SearchIndex& index, const IndexedItem& entry) { return upsert_item(index, entry, nullptr); }

base::Status upsert_indexed_item(SearchIndex& index, const IndexedItem& entry, std::uint64_t key) {
  return upsert_item(index, entry, nullptr, key);
}

void remove_indexed_item(SearchIndex& index, std::uint32_t id) {
  if (id >= index.items.size()) return;
  const auto last = static_cast<std::uint32_t>(index.items.size() - 1);
  const std::uint64_t key = key_of(index, item_path_at(index, id));
  remove_indexed_item(index, id, key, id == last ? key : key_of(index, item_path_at(index, last)));
}

void remove_indexed_item(SearchIndex& index, std::uint32_t id, std::uint64_t key, std::uint64_t last_key) {
  if (id >= index.items.size()) return;
  remove_name_postings(index, id, item_name_at(index, id));
  unregister_path_key(index, key, id);
  const auto last = static_cast<std::uint32_t>(index.items.size() - 1);
  if (id != last) {
    const std::string_view last_name = item_name_at(index, last);  // the arenas do not move here
    remove_name_postings(index, last, last_name);
    unregister_path_key(index, last_key, last);
    index.items[id] = index.items[last];
    index.items.pop_back();
    register_path_key(index, last_key, id);
    add_name_postings(index, id, last_name);
  } else {
    index.items.pop_back();
  }
  drop_name_leads(index.leads, id);
  ++index.generation;
}

std::uint64_t index_path_key(const SearchIndex& index, std::string_view path) { return key_of(index, path); }

namespace {

enum class Under { no, equal, below, unsure };

// Whether a stored path, in comparison form, is the folder `p` (a comparison form) or lies under it,
// decided on the stored bytes: ASCII lower-cases to itself, and the only characters beyond ASCII whose
// lower case begins with an ASCII letter are U+0130 (to i) and U+212A (to k); those, and non-ASCII
// text where `p` holds non-ASCII too, take the full comparison form.
Under under_ascii(std::string_view stored, std::string_view p) {
  std::size_t i = 0;
  for (; i < p.size(); ++i) {
    if (i >= stored.size()) return Under::no;
    auto c = static_cast<unsigned char>(stored[i]);
    const auto q = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) return q >= 0x80 || q == 'i' || q == 'k' ? Under::unsure : Under::no;
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != q) return Under::no;
  }
  // What follows is the end, trailing separators or a separator and more.
  if (i == stored.size()) return Under::equal;
  if (!is_separator(stored[i])) return Under::no;
  while (i < stored.size() && is_separator(stored[i])) ++i;
  return i == stored.size() ? Under::equal : Under::below;
}

Under relation(std::string_view stored, std::string_view p) {
  const Under u = under_ascii(stored, p);
  if (u != Under::unsure) return u;
  const std::string n = normalize_search_path(stored);
  if (n == p) return Under::equal;
  return n.size() > p.size() && n.compare(0, p.size(), p) == 0 && n[p.size()] == '\\' ? Under::below : Under::no;
}

}  // namespace

std::vector<std::uint32_t> items_at_or_under_any(const SearchIndex& index, const std::vector<std::string>& folders) {
  std::vector<std::string> forms, parents;
  for (const std::string& f : folders) {
    forms.push_back(normalize_search_path(f));
    const std::size_t slash = forms.back().rfind('\\');
    if (slash == std::string::npos) continue;
    std::string q = forms.back().substr(0, slash);
    while (!q.empty() && q.back() == '\\') q.pop_back();
    parents.push_back(std::move(q));
  }
  std::vector<std::uint32_t> out;
  if (forms.empty()) return out;
  // An item lies under a folder exactly when its own folder text is that folder or under it (a name
  // holds no separator); it is the folder itself only when its folder text is the folder's parent.
  const std::vector<std::string> texts = folder_texts(index);
  std::vector<std::uint8_t> under(texts.size()), near(texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const std::uint32_t parent = index.folders[n].parent;
    under[n] = (parent != kNoFolder && under[parent]) ||
               std::any_of(forms.begin(), forms.end(), [&](const std::string& p) { return relation(texts[n], p) != Under::no; });
    near[n] = !under[n] && std::any_of(parents.begin(), parents.end(),
                                       [&](const std::string& q) { return relation(texts[n], q) == Under::equal; });
  }
  std::string path;
  const std::uint32_t count = static_cast<std::uint32_t>(index.items.size());
  for (std::uint32_t id = 0; id < count; ++id) {
    const std::uint32_t f = index.items[id].folder;
    if (f != kNoFolder && under[f]) {
      out.push_back(id);
      continue;
    }
    if (f != kNoFolder && !near[f]) continue;
    item_path_into(index, id, path);
    if (std::any_of(forms.begin(), forms.end(), [&](const std::string& p) { return relation(path, p) != Under::no; }))
      out.push_back(id);
  }
  return out;
}

std::vector<std::uint32_t> items_at_or_under(const SearchIndex& index, std::string_view path) {
  return items_at_or_under_any(index, {std::string(path)});
}

// ---- builds ----

void begin_index_build(IndexBuild& build, std::size_t entries, std::size_t name_bytes) {
  // Every large array in blocks of its own, which go back to the system when a replaced index is freed;
  // a moving threshold would put the next index's arrays in the heap, where each rebuild leaves more of
  // it resident.
  static const bool fixed = base::allocate_large_blocks_apart(128 * 1024);
  (void)fixed;
  // With room for the first changes after the build (see finish_index_build).
  build.index.items.reserve(entries + entries / 16);
  build.index.name_arena.reserve(name_bytes + name_bytes / 16);
  for (auto& b : build.index.leads.bytes) b.reserve(entries + entries / 16);
  build.index.leads.kinds.reserve(entries + entries / 16);
  build.index.leads.word_bytes.reserve(entries + entries / 16);
  base::prefer_large_pages(build.index.items.data(), build.index.items.capacity() * sizeof(IndexItemRecord));
  base::prefer_large_pages(build.index.name_arena.data(), build.index.name_arena.capacity());
  build.index.key_to_item.reserve(entries + entries / 16);
}

void add_index_entry(IndexBuild& build, const IndexedItem& entry) { (void)upsert_item(build.index, entry, &build); }

void prepare_index_entries(const SearchIndex& index, std::span<const IndexedItem> entries, PreparedEntry* out) {
  std::string_view previous;  // the folder of the previous entry of the run
  for (const IndexedItem& e : entries) {
    PreparedEntry& p = *out++;
    p.key = index.key_of ? index.key_of(e.path) : path_key_after_folder(e.path);
    const std::size_t slash = last_separator(e.path);
    const std::string_view folder = std::string_view(e.path).substr(0, slash == std::string_view::npos ? 0 : slash);
    p.same_folder = slash != std::string_view::npos && !previous.empty() && folder == previous;
    previous = slash == std::string_view::npos ? std::string_view() : folder;
    const std::string_view name = path_name(e.path);
    search_name_form(name, p.form);
    name_posting_chars_into(name, p.chars);
  }
}

void add_index_entries(IndexBuild& build, std::span<const IndexedItem> entries, PreparedEntry* prepared) {
  // Each key's slot is a cache miss in a large map, and the entries and their prepared texts were
  // written on other threads: all are asked for a few entries ahead, the texts first.
  constexpr std::size_t kAhead = 8;
  const KeyMap& map = build.index.key_to_item;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 2 * kAhead < entries.size()) {
      const IndexedItem& e = entries[i + 2 * kAhead];
      const PreparedEntry& p = prepared[i + 2 * kAhead];
      __builtin_prefetch(e.path.data());
      __builtin_prefetch(e.path.data() + e.path.size() - 1);
      __builtin_prefetch(p.form.data());
    }
    if (i + kAhead < entries.size() && !map.keys.empty()) {
      const std::size_t slot = home_slot(prepared[i + kAhead].key, map.keys.size());
      __builtin_prefetch(map.keys.data() + slot);
      __builtin_prefetch(map.ids.data() + slot);
    }
    (void)upsert_item(build.index, entries[i], &build, std::nullopt, &prepared[i]);
  }
}

void add_prepared_postings(IndexBuild& build, std::span<const PreparedEntry> prepared) {
  for (const PreparedEntry& p : prepared)
    if (p.id != kNoItem) add_posting_chars(build.index, p.id, p.chars, build.ascii);
}

void add_scanned_folder(IndexBuild& build, const ScannedFolder& folder) {
  thread_local IndexedItem e;
  std::uint32_t start = 0;
  for (const ScannedEntry& s : folder.entries) {
    const std::string_view name = std::string_view(folder.names).substr(start, s.name_end - start);
    start = s.name_end;
    e.path.assign(folder.folder);
    if (!e.path.empty() && !is_separator(e.path.back())) e.path += '\\';
    e.path.append(name);
    e.kind = static_cast<SearchItemKind>(s.kind);
    e.size = s.size;
    e.modifiedAt = s.modified == kNoModifiedTime ? std::nullopt : std::optional<std::uint64_t>(s.modified);
    (void)upsert_item(build.index, e, &build);
  }
}

SearchIndex finish_index_build(IndexBuild& build) {
  SearchIndex& index = build.index;
  // Every array keeps room for the first changes after the build, so no batch copies a whole array
  // (or rehashes the key map) under the write lock. An excess is left as it is: each large array is a
  // block of its own, whose room never touched is not resident, and cutting it would cost a copy (a
  // sixth of a snapshot load for the name arena alone).
  auto fit = [](auto& v) {
    if (v.capacity() >= v.size() + v.size() / 32 + 8) return;
    std::remove_reference_t<decltype(v)> fitted;
    fitted.reserve(v.size() + v.size() / 16 + 16);
    fitted.insert(fitted.end(), v.begin(), v.end());  // plain values: one block copy
    v.swap(fitted);
  };
  for (auto& [c, p] : index.postings) {
    p.ids.shrink_to_fit();  // a sparse list is small: growing it again copies little
    fit(p.words);
  }
  fit(index.items);
  for (auto& b : index.leads.bytes) fit(b);
  fit(index.leads.kinds);
  fit(index.leads.word_bytes);
  fit(index.name_arena);
  fit(index.text_arena);
  fit(index.folders);
  const std::uint64_t n = g_index_build_serial.fetch_add(1);
  index.generation = n > ~std::uint64_t{0} / 1'000'000'000ull ? ~std::uint64_t{0} : n * 1'000'000'000ull;
  SearchIndex out = std::move(index);
  build = IndexBuild{};
  return out;
}

SearchIndex build_search_index(std::vector<IndexedItem> entries) {
  IndexBuild build;
  std::size_t names = 0;
  for (const IndexedItem& e : entries) names += e.name.size();
  begin_index_build(build, entries.size(), names);
  for (const IndexedItem& e : entries) add_index_entry(build, e);
  return finish_index_build(build);
}

IndexMemory index_memory(const SearchIndex& index) {
  IndexMemory m;
  m.records = index.items.capacity() * sizeof(IndexItemRecord) + index.leads.kinds.capacity() +
              index.leads.word_bytes.capacity() * 4;
  for (const auto& b : index.leads.bytes) m.records += b.capacity();
  m.key_map = index.key_to_item.bytes();
  for (const auto& [k, v] : index.key_collisions) m.collisions += 8 + v.capacity() * 4 + 32;
  for (const auto& [c, p] : index.postings)
    m.postings += sizeof(CharPosting) + 16 + p.ids.capacity() * 4 + p.words.capacity() * 8;
  m.names = index.name_arena.capacity();
  // The path text: stored names of their own, folder components and the folder table.
  m.path_text = index.text_arena.capacity() + index.folders.capacity() * sizeof(FolderNode) + index.folder_slots.capacity() * 4;
  return m;
}

}  // namespace files
