// The local file-name index: the in-memory index (records, folder table, name and text arenas, key map,
// character postings), the process-wide state with its locks, the search and its ranking, the scan of
// the roots, the snapshot and journal files, the loader with its background rebuild, and the change
// watcher that keeps the published index current. Lock order: the journal lock before the index lock;
// the index lock (read) before the query-cache lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/records/search_index.h"
#include "base/clock.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/sync.h"
#include "files/change_watcher.h"
#include "platform/appshell/app.h"

namespace files {

using records::IndexedItem;
using records::LocalSearchResult;
using records::SearchCounts;
using records::SearchIndexStatus;
using records::SearchItemKind;

inline constexpr std::string_view kIndexFull = "搜索索引已达到容量上限";

// ---- the index ----

// 32 bytes. A path is stored as its folder (a node of the folder table) and its name: the stored text
// is the folder's text, the separator and the name, byte for byte as it was inserted.
struct IndexItemRecord {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // all bits set: unknown
  std::uint32_t folder = 0;    // kNoFolder: the path has no separator
  std::uint32_t name_offset = 0;  // the search name, in the name arena
  std::uint16_t name_length = 0;  // kLongSearchName: formed from the stored name when asked
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;         // kSlashBeforeName, kOwnText
  std::uint32_t text_offset = 0;  // with kOwnText: the stored name in the text arena
};
inline constexpr std::uint16_t kLongSearchName = 0xFFFF;
inline constexpr std::uint32_t kNoFolder = ~std::uint32_t{0};
inline constexpr std::uint8_t kSlashBeforeName = 1;  // '/' rather than '\'
inline constexpr std::uint8_t kOwnText = 2;          // the stored name differs from its search name

// The text before a stored name's last separator: a parent node, the separator and one component.
struct FolderNode {
  std::uint32_t parent = kNoFolder;
  std::uint32_t text_offset = 0;  // the component, in the text arena
  bool slash = false;             // '/' before the component (none without a parent)
};

inline constexpr std::uint64_t kNoModifiedTime = ~std::uint64_t{0};
inline constexpr std::size_t kDensePostingIds = 16384;
// Postings of two ASCII letters that follow each other in a lower-cased name, under keys past every
// code point: a term holds its own pairs, so an item lacking one is no candidate, however many items
// hold both letters apart. (Pairs of digits are left out: many names hold them, few queries.)
inline constexpr char32_t kPairPostings = 0x110000;
inline constexpr std::size_t kPairPostingKeys = 26 * 26;
constexpr int pair_posting_code(char32_t c) { return c >= 'a' && c <= 'z' ? static_cast<int>(c - 'a') : -1; }
// The key of a and b in turn, both of which have a pair_posting_code.
constexpr char32_t pair_posting(char32_t a, char32_t b) {
  return kPairPostings + static_cast<char32_t>(pair_posting_code(a) * 26 + pair_posting_code(b));
}

// The ids of the items whose name holds one character (or pair): a sorted list, or from 16,384 ids a bitset.
struct CharPosting {
  bool dense = false;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> ids;     // sparse
  std::vector<std::uint64_t> words;   // dense
  bool contains(std::uint32_t id) const;
};

// Open addressing from a path key to an item id (linear probing, backward-shift removal).
struct KeyMap {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> ids;  // kEmpty marks a free slot
  std::size_t size = 0;
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

  void reserve(std::size_t n);
  std::optional<std::uint32_t> find(std::uint64_t key) const;
  void set(std::uint64_t key, std::uint32_t id);  // insert or replace
  void erase(std::uint64_t key);
  std::size_t bytes() const { return keys.capacity() * 8 + ids.capacity() * 4; }
};

using PathKeyFunction = std::uint64_t (*)(std::string_view path);

// What a ranking reads of each name before the name itself, by id beside the records: a name whose
// first bytes and word starts cannot hold a broad query early is passed over once enough better hits
// are known. Nine bytes an item.
struct NameLeads {
  std::vector<std::uint8_t> bytes[4];     // byte k of the search name, 0 past its end
  std::vector<std::uint8_t> kinds;        // the record's kind
  // name_lead_bit of every byte after one that is no ASCII letter or digit, and kLeadBeyondAscii.
  std::vector<std::uint32_t> word_bytes;
};
// The bit of a byte among an item's word_bytes: a letter its own, digits four, anything else one.
constexpr std::uint32_t name_lead_bit(unsigned char b) {
  if (b >= 'a' && b <= 'z') return std::uint32_t{1} << (b - 'a');
  if (b >= '0' && b <= '9') return std::uint32_t{1} << (26 + (b - '0') % 4);
  return std::uint32_t{1} << 31;
}
// Among word_bytes: the name holds a byte beyond ASCII (else a letter's bit is set exactly where it
// starts a word, and the name's characters are its bytes).
inline constexpr std::uint32_t kLeadBeyondAscii = std::uint32_t{1} << 30;

struct SearchIndex {
  std::vector<IndexItemRecord> items;
  NameLeads leads;  // as many as items
  // Each item's name as the search compares it (trimmed, lower-cased as a whole), end to end in id
  // order as items arrive, so a ranking reads names from one contiguous text and never the paths.
  // A stored name equal to its search name is read from here too.
  std::string name_arena;
  // Stored names that differ from their search names and folder components, each after its length
  // (LEB128). Both arenas and the folder table only grow; a new build starts them afresh.
  std::string text_arena;
  std::vector<FolderNode> folders;  // a parent before its children
  // Open addressing over the folder nodes by (parent, separator, component); kEmpty marks a free slot.
  // One block, so a freed index leaves no scattered nodes behind.
  std::vector<std::uint32_t> folder_slots;
  KeyMap key_to_item;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> key_collisions;
  std::unordered_map<char32_t, CharPosting> postings;
  std::uint64_t generation = 0;
  // Test seams: the key function and the layout's limits.
  PathKeyFunction key_of = nullptr;  // null: search_path_key
  std::uint64_t max_items = 0xFFFFFFFFull;
  std::uint64_t max_arena_bytes = 0xFFFFFFFFull;  // both arenas together
  std::uint64_t refused = 0;  // inserts refused at the limits

  std::size_t size() const { return items.size(); }
};

// Bytes the index holds beyond its path text, by part (the records with their name leads).
struct IndexMemory {
  std::size_t records = 0, key_map = 0, collisions = 0, postings = 0, names = 0, path_text = 0;
};
IndexMemory index_memory(const SearchIndex& index);
std::size_t index_text_bytes(const SearchIndex& index);  // what counts against max_arena_bytes

std::string normalize_search_path(std::string_view path);
std::uint64_t search_path_key(std::string_view path);
// The posting characters of a name: trimmed, lower-cased character by character, sorted, distinct;
// then the keys of its pairs of letters, sorted, distinct.
std::u32string name_posting_chars(std::string_view name);
void name_posting_chars_into(std::string_view name, std::u32string& out);

SearchIndex new_search_index();
SearchIndex build_search_index(std::vector<IndexedItem> entries);

// One listed folder's entries, compact: their names end to end, each entry's values beside.
struct ScannedEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = kNoModifiedTime;
  std::uint32_t name_end = 0;  // in `names`
  std::uint8_t kind = 0;
  bool folder = false;
};
struct ScannedFolder {
  std::string folder;
  std::string names;
  std::vector<ScannedEntry> entries;
};
// An index built from entries as they come, in order; the same result as build_search_index over the
// same entries. Reserves for `entries` items and `name_bytes` of names when they are known.
struct IndexBuild {
  SearchIndex index;
  // Postings of ASCII characters, then of the pairs (no posting is removed in a build).
  CharPosting* ascii[128 + kPairPostingKeys] = {};
  std::string folder_text;       // the folder of the last insert, and its node
  std::uint32_t folder_node = kNoFolder;
  bool folder_known = false;
  bool follows_insert = false;   // the last upsert inserted an item under a folder
  std::string path;              // scratch
};
void begin_index_build(IndexBuild& build, std::size_t entries, std::size_t name_bytes);
void add_index_entry(IndexBuild& build, const IndexedItem& entry);
// What a build needs of an entry apart from the index, found beforehand on any thread (the folder of
// the previous entry is hashed once): its path key, its search name and its posting characters. A run
// of entries added in order with them, and then their postings, gives what add_index_entry gives; the
// postings touch nothing else of the index, so they can follow on another thread, run after run.
struct PreparedEntry {
  std::uint64_t key = 0;
  std::string form;
  std::u32string chars;
  bool same_folder = false;  // the same folder text as the previous entry of the run
  std::uint32_t id = 0;  // set by add_index_entries: the new item, or kNoItem (an update or a refusal)
};
inline constexpr std::uint32_t kNoItem = ~std::uint32_t{0};
void prepare_index_entries(const SearchIndex& index, std::span<const IndexedItem> entries, PreparedEntry* out);
void add_index_entries(IndexBuild& build, std::span<const IndexedItem> entries, PreparedEntry* prepared);
void add_prepared_postings(IndexBuild& build, std::span<const PreparedEntry> prepared);
void add_scanned_folder(IndexBuild& build, const ScannedFolder& folder);
SearchIndex finish_index_build(IndexBuild& build);
// Inserts, or updates the item with the same path identity; refuses with kIndexFull past the layout's
// limits (the index is left as it was).
base::Status upsert_indexed_item(SearchIndex& index, const IndexedItem& entry);
// With the entry's path key found beforehand (`index_path_key`).
base::Status upsert_indexed_item(SearchIndex& index, const IndexedItem& entry, std::uint64_t key);
std::uint64_t index_path_key(const SearchIndex& index, std::string_view path);
std::optional<std::uint32_t> find_item_by_path(const SearchIndex& index, std::uint64_t key, std::string_view path);
std::optional<std::uint32_t> find_item_by_path(const SearchIndex& index, std::string_view path);
void remove_indexed_item(SearchIndex& index, std::uint32_t id);
// With the keys of the item and of the last item found beforehand.
void remove_indexed_item(SearchIndex& index, std::uint32_t id, std::uint64_t key, std::uint64_t last_key);
std::vector<std::uint32_t> items_at_or_under(const SearchIndex& index, std::string_view path);
// The ids at or under any of the folders, in one pass, ascending.
std::vector<std::uint32_t> items_at_or_under_any(const SearchIndex& index, const std::vector<std::string>& folders);
IndexedItem indexed_item_at(const SearchIndex& index, std::uint32_t id);
// The stored path, formed from the folder table (a few hundred nanoseconds).
std::string item_path_at(const SearchIndex& index, std::uint32_t id);
void item_path_into(const SearchIndex& index, std::uint32_t id, std::string& out);
// The full text of every folder node, by node id.
std::vector<std::string> folder_texts(const SearchIndex& index);
std::string_view item_name_at(const SearchIndex& index, std::uint32_t id);
std::string_view path_name(std::string_view path);  // the text after the last '\' or '/'
// The name as the search compares it: trimmed, lower-cased as a whole (into `out`).
void search_name_form(std::string_view name, std::string& out);
// The item's search name, from the arena, or formed into `scratch` for a name too long for it.
std::string_view item_search_name(const SearchIndex& index, std::uint32_t id, std::string& scratch);

// ---- the shared state ----

struct PublishedIndex {
  SearchIndexStatus status;
  SearchIndex index;
  std::uint64_t built_at = 0;  // updatedAt of the last full build or snapshot (kept by compaction)
  std::optional<std::string> watcher_error;  // kept across publications while no watcher runs
};

struct CachedQueryResult {
  std::vector<std::uint32_t> lists[8];
  std::uint64_t generation = 0;
  SearchCounts counts;
};

struct QueryCache {
  std::deque<std::string> recency;  // least recent first
  std::unordered_map<std::string, std::shared_ptr<const CachedQueryResult>> entries;
};

// Changes applied to the index whose journal lines could not be written yet (a full disk): they are
// written ahead of the next batch's, or folded into the next snapshot.
struct JournalFiles {
  std::vector<std::string> unwritten;
  bool overflowed = false;  // more than could be kept: only a snapshot holds them all
};

struct SearchIndexState {
  base::SharedGuarded<PublishedIndex> index;
  base::Guarded<QueryCache> cache;
  base::Guarded<JournalFiles> journal;
  std::atomic<bool> started{false};
  std::atomic<std::uint64_t> rankings{0};  // full rankings computed (cache misses)

  SearchIndexState();
};

// The process's state, created on first use and never destroyed.
SearchIndexState& init_search_index_state();

SearchIndexStatus initial_index_status();
SearchIndexStatus status_copy(SearchIndexState& state);  // the fixed error status when poisoned

void set_index_status(SearchIndexState& state, std::string phase, std::uint64_t indexed, std::uint64_t roots,
                      bool truncated, std::optional<std::string> error);
void set_index_status_error(SearchIndexState& state, std::string error);
void set_index_status_failed(SearchIndexState& state, std::string error);
void report_scan_progress(SearchIndexState& state, std::atomic<std::uint64_t>& counter, std::uint64_t n);
void publish_search_index(SearchIndexState& state, SearchIndex index, std::uint64_t updated_at,
                          std::uint64_t root_count, std::optional<std::string> error);

// ---- the search ----


struct ScoredHit {
  std::int32_t score = 0;
  std::uint64_t modified = 0;
  std::uint32_t id = 0;
};

// Split at Unicode White_Space, empty pieces dropped, joined with single spaces; the global file
// search uses this as it is, the local index lower-cased.
std::string collapse_search_white_space(std::string_view query);
std::string normalize_search_query(std::string_view query);
base::Result<int> parse_search_category(std::string_view category);
std::string_view longest_query_term(std::string_view normalized_query);
// The score of a lower-cased name for the normalised query; none when no rule holds.
std::optional<std::int32_t> score_name(std::string_view name, std::string_view query);
std::vector<std::uint32_t> rank_hit_lists(std::vector<ScoredHit> heap);
std::vector<IndexedItem> result_page_items(const SearchIndex& index, const std::vector<std::uint32_t>& list,
                                           std::uint64_t offset, std::uint64_t limit);
CachedQueryResult rank_query(const SearchIndex& index, std::string_view normalized_query);

// The search over a state (the index is not started here).
base::Result<LocalSearchResult> search_index_state(SearchIndexState& state, std::string_view query,
                                                   std::string_view category, std::uint64_t offset,
                                                   std::uint64_t limit);

// ---- roots and scan ----

// Reporting mode: called per flush, adds `flushed` to the build's counter itself. Empty: silent.
using ScanProgress = std::function<void(std::atomic<std::uint64_t>& counter, std::uint64_t flushed)>;

std::vector<std::string> scan_index_roots();
bool lies_inside(std::string_view path, std::string_view folder);  // component-wise, or equal
bool is_excluded_scan_dir(std::string_view folder, std::string_view excluded);
std::optional<IndexedItem> make_indexed_entry(std::string_view path, bool folder);
// The item's own size and last-write time (a link not followed); none when they cannot be read.
struct ItemMetadata {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};
std::optional<ItemMetadata> read_item_metadata(std::string_view path);
// One folder's entries with the listing's own attributes; `scanned` is false for what the full scan
// leaves out (name-surrogate links, excluded folders). None when the folder cannot be listed.
struct ListedEntry {
  std::string path;
  bool folder = false;
  bool scanned = true;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};
std::optional<std::vector<ListedEntry>> list_index_folder(std::string_view folder, std::string_view excluded);
SearchItemKind search_kind_for_name(std::string_view name, bool folder);
// `threads` 0: the machine's (up to 8); the result and its order do not depend on it.
std::vector<IndexedItem> scan_directory_tree(std::string_view root, std::string_view excluded,
                                             std::atomic<std::uint64_t>& counter, const ScanProgress& progress,
                                             unsigned threads = 0);
std::vector<IndexedItem> scan_all_index_roots(const std::vector<std::string>& roots, std::string_view excluded,
                                              const ScanProgress& progress);
// The same entries in the same order, put straight into an index (no list of entries in between).
SearchIndex scan_roots_into_index(const std::vector<std::string>& roots, std::string_view excluded,
                                  const ScanProgress& progress);

// ---- files ----

inline constexpr std::string_view kSnapshotFileName = "search-index-v1.json";
inline constexpr std::string_view kJournalFileName = "search-index-v2-delta.jsonl";
inline constexpr std::uint64_t kJournalCompactBytes = 16ull << 20;
// The longest line of the journal: the longest path as a JSON string, and a carriage return.
inline constexpr std::size_t kMaxJournalLineBytes = records::kMaxPathJsonBytes + 1;
inline constexpr std::string_view kJournalLineTooLong = "搜索索引增量记录的行过长";
// The status of an index file that was no file or did not read, kept aside before its place was
// written again: its kept name follows, or (when it could not be moved) its own name and why.
inline constexpr std::string_view kIndexFileKeptAside = "搜索索引文件已损坏，已另存为: ";
inline constexpr std::string_view kIndexFileDamaged = "搜索索引文件已损坏: ";

// Streams the snapshot into a temporary sibling, flushes it and puts it in place.
base::Status write_index_snapshot(const std::filesystem::path& file, const std::vector<std::string>& roots,
                                  std::uint64_t updated_at, const SearchIndex& index);
// `damaged`: the file is there but is no regular file or its text does not read as a snapshot (not
// one of another version or other roots, nor one that is missing or cannot be opened).
base::Result<records::PersistedIndex> load_index_snapshot(const std::filesystem::path& file,
                                                          const std::vector<std::string>& roots,
                                                          bool* damaged = nullptr);
// The same from the start of a file already open.
base::Result<records::PersistedIndex> load_index_snapshot(base::File& file, const std::vector<std::string>& roots,
                                                          bool* damaged = nullptr);
// Whether the stored roots are the current ones (normalised, as sets).
bool snapshot_roots_match(const std::vector<std::string>& stored, const std::vector<std::string>& current);
// Reads the snapshot straight into an index (no list of entries in between); the same accepted
// format, index and failures as load_index_snapshot followed by build_search_index.
struct LoadedSnapshot {
  std::uint64_t updated_at = 0;
  SearchIndex index;
};
base::Result<LoadedSnapshot> load_index_snapshot_into_index(const std::filesystem::path& file,
                                                            const std::vector<std::string>& roots,
                                                            bool* damaged = nullptr);
// Writes whole lines only: on a failure the journal ends after the last line written whole, and
// `whole_lines` tells how many of `paths` that is (the rest is the caller's to write again).
base::Status append_index_journal(const std::filesystem::path& file, const std::vector<std::string>& paths,
                                  std::size_t* whole_lines = nullptr);
// A torn tail (a last line without its line feed) is cut off the file and not used. `whole` is false
// when a record could not be read, so changes may be missing from the list: a line that is not
// UTF-8, a record that does not parse, a line past kMaxJournalLineBytes or a path past
// records::kMaxPathBytes (what follows is not read), a failed read.
base::Result<std::vector<std::string>> read_index_journal(const std::filesystem::path& file, bool* whole = nullptr);
base::Status clear_index_journal(const std::filesystem::path& file);
// Moves a damaged index file (or whatever stands in its place) aside as base::keep_damaged_file names
// it, so that its place can be written again; the status text that says so, none when nothing was there.
std::optional<std::string> keep_index_file_aside(const std::filesystem::path& file);
// Whether a failure of an index file's open or append means the file is damaged rather than out of
// reach for now: no regular file at its place, or a torn tail longer than any line.
bool index_file_refused(std::string_view error);

// ---- changes ----

// A batch read from the file system before any lock: what each path is now, and what lies under
// folders that entered the index.
struct PreparedChanges {
  std::vector<IndexedItem> upserts;      // in order
  std::vector<std::string> vanished;     // paths that no longer exist
};
// `known` tells whether the index holds a folder already (only unknown folders are walked).
PreparedChanges prepare_changed_paths(const std::vector<std::string>& paths, std::string_view excluded,
                                      const std::function<bool(std::string_view)>& known);
// Refusals past the limits leave the index consistent and answer kIndexFull.
base::Status apply_prepared_changes(SearchIndex& index, const PreparedChanges& changes);
// The ids a batch removes (vanished items and everything under vanished folders), highest first, and
// the application with those ids found beforehand.
std::vector<std::uint32_t> vanished_item_ids(const SearchIndex& index, const PreparedChanges& changes);
base::Status apply_prepared_changes(SearchIndex& index, const PreparedChanges& changes,
                                    const std::vector<std::uint32_t>& gone);
// Everything a batch needs from the index, found under the read lock: the ids it removes (highest
// first), the path keys of the items those removals touch and of the upserts, and the generation it
// was found at. The write lock then only removes and inserts.
struct PlannedChanges {
  std::vector<std::uint32_t> gone;
  std::unordered_map<std::uint32_t, std::uint64_t> keys;  // by id
  std::vector<std::uint64_t> upsert_keys;
  std::uint64_t generation = 0;
};
PlannedChanges plan_prepared_changes(const SearchIndex& index, const PreparedChanges& changes);
base::Status apply_planned_changes(SearchIndex& index, const PreparedChanges& changes, PlannedChanges plan);
base::Status apply_changed_paths(SearchIndex& index, const std::vector<std::string>& paths, std::string_view excluded);

// ---- loader, rebuild, watcher ----

struct IndexEnvironment {
  std::filesystem::path data_dir;  // this machine's folder of the two files
  std::string excluded;            // the same folder as a Windows path
  std::vector<std::string> roots;
  base::Clock clock;
  ChangeWatcherFactory watcher_factory = create_change_watcher;
  std::uint64_t journal_compact_bytes = kJournalCompactBytes;
  std::function<void()> after_scan;  // test seam: runs between a full build's scan and its publication
  std::filesystem::path snapshot() const { return data_dir / kSnapshotFileName; }
  std::filesystem::path journal() const { return data_dir / kJournalFileName; }
};

inline constexpr std::uint64_t kStaleAgeSeconds = 86399;
inline constexpr auto kRebuildDelay = std::chrono::seconds(10);
inline constexpr auto kQuietPeriod = std::chrono::milliseconds(700);
inline constexpr auto kMaxPending = std::chrono::seconds(2);
inline constexpr std::size_t kMaxPendingPaths = 100000;

std::uint64_t unix_now(const base::Clock& clock);
bool snapshot_is_stale(std::uint64_t now, std::uint64_t updated_at);

// The watcher's inputs and its channel, started before the first snapshot read or scan so that
// nothing that changes meanwhile is lost; it asks for the roots' change reads and returns, their
// folders being watched beside the loader.
struct IndexWatcher;
std::shared_ptr<IndexWatcher> start_index_watcher(SearchIndexState& state, const IndexEnvironment& env);
// Processes batches until the channel closes (never, for the process's own watcher).
void run_index_watcher(SearchIndexState& state, const IndexEnvironment& env, std::shared_ptr<IndexWatcher> watcher);
void close_index_watcher(IndexWatcher& watcher);
// One batch of changed paths as the watcher applies it (journal append, then the published index).
void process_index_batch(SearchIndexState& state, const IndexEnvironment& env, std::vector<std::string> paths);  // ends run_index_watcher (tests)
// Batches applied so far (tests wait on it).
std::uint64_t index_watcher_batches(const IndexWatcher& watcher);
std::uint64_t index_watcher_rebuilds(const IndexWatcher& watcher);
std::uint64_t index_watcher_recoveries(const IndexWatcher& watcher);
// After an overflow, and after a snapshot load for what changed while no watcher ran: the paths whose
// state differs from the published index, found by listing again the roots and every folder whose
// last-write time moved or lies at or after `since` (seconds), instead of a full scan; folders new to
// the index are then walked by the batch. Sizes of files changed in place elsewhere are not re-read.
std::vector<std::string> paths_changed_since(SearchIndexState& state, const IndexEnvironment& env, std::uint64_t since);

// Paths A (snapshot) and B (full build) with the watcher started beforehand (null: started here,
// once the phase is "loading").
// After a full build the watcher runs on this thread; after a snapshot load on a thread of its own
// while this one waits for the day-old rebuild. Returns when the watcher ends (B) or after that step (A).
void run_search_index_loader(SearchIndexState& state, IndexEnvironment env, std::shared_ptr<IndexWatcher> watcher);
void rebuild_search_index(SearchIndexState& state, const IndexEnvironment& env);

// Starts the loader once per state, on a thread of its own; the first call answers at once.
void ensure_search_index_started(SearchIndexState& state, std::function<base::Result<IndexEnvironment>()> resolve);
// The process's index.
void ensure_search_index_started(const appshell::AppHandle& app);
base::Result<LocalSearchResult> search_local_index(const appshell::AppHandle& app, std::string_view query,
                                                   std::string_view category, std::uint64_t offset,
                                                   std::uint64_t limit);
SearchIndexStatus get_search_index_status(const appshell::AppHandle& app);

}  // namespace files
