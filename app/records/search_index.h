// The local file-name index records: the snapshot `search-index-v1.json` (`PersistedIndex` of
// `IndexedItem`), read as a stream in bounded memory, and the status and counts the search answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_reader.h"
#include "app/records/record.h"
#include "base/file_io.h"
#include "base/result.h"

namespace records {

enum class SearchItemKind { document, folder, image, audioVideo, archive, executable, other };

struct IndexedItem {
  std::string name;
  std::string path;
  SearchItemKind kind = SearchItemKind::other;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modifiedAt;
  bool operator==(const IndexedItem&) const = default;
};

struct PersistedIndex {
  std::uint32_t version = 0;
  std::uint64_t updatedAt = 0;
  std::vector<std::string> roots;
  std::vector<IndexedItem> entries;
  bool operator==(const PersistedIndex&) const = default;
};

struct SearchCounts {
  std::uint64_t all = 0, document = 0, folder = 0, image = 0, audioVideo = 0, archive = 0, executable = 0, other = 0;
  bool operator==(const SearchCounts&) const = default;
};

struct SearchIndexStatus {
  std::string phase;
  std::uint64_t indexedCount = 0;
  std::optional<std::uint64_t> updatedAt;
  bool truncated = false;
  std::uint64_t rootCount = 0;
  std::optional<std::string> error;
  bool operator==(const SearchIndexStatus&) const = default;
};

struct LocalSearchResult {
  std::string query;
  std::vector<IndexedItem> items;
  SearchCounts counts;
  std::uint64_t total = 0, offset = 0, limit = 0;
  SearchIndexStatus status;
};

inline constexpr std::size_t kSnapshotBufferSize = 8192;

// A Windows path holds at most 32,767 UTF-16 units, each at most three bytes of UTF-8: no text of the
// index's files (a root, a name, a path) is longer, and one that is makes the file damaged.
inline constexpr std::size_t kMaxPathUnits = 32767;
inline constexpr std::size_t kMaxPathBytes = 3 * kMaxPathUnits;
// Such a path as a JSON string: at most six bytes a unit (an escape like \u001f), and the quotes.
inline constexpr std::size_t kMaxPathJsonBytes = 6 * kMaxPathUnits + 2;

// Reads the snapshot from a byte stream to its end, straight into the entries (no tree); a string
// past kMaxPathBytes fails the read (string_bound_message).
base::Result<PersistedIndex> parse_persisted_index(TextReader::Fill fill, std::size_t buffer_size = kSnapshotBufferSize);
base::Result<PersistedIndex> parse_persisted_index(std::istream& in, std::size_t buffer_size = kSnapshotBufferSize);
// Opens the file and reads it through an 8,192-byte buffer; I/O failures carry the system's text.
base::Result<PersistedIndex> read_persisted_index_file(const std::filesystem::path& path);
// The same from the start of a file already open (its position is left alone).
base::Result<PersistedIndex> read_persisted_index(base::File& file);
// A name ("document", …, "other") to its kind, or the unknown-name message.
base::Result<SearchItemKind> parse_search_item_kind(std::string_view name);
// The snapshot reader's own steps. The `entries` array, element by element; the first element that
// fails fails the list, and the elements read so far are dropped.
bool read_indexed_items(TextReader& r, std::vector<IndexedItem>& items);
// A kind as a string ("image") or as an object whose single key is the name ({"image":null}).
bool read_search_item_kind(TextReader& r, SearchItemKind& kind);

std::string write_persisted_index(const PersistedIndex& index);  // compact
std::string write_indexed_item(const IndexedItem& item);
std::string_view search_item_kind_name(SearchItemKind kind);
std::string write_json(const SearchIndexStatus& v);
std::string write_json(const LocalSearchResult& v);

template <>
struct Names<SearchItemKind> {
  static constexpr std::array<std::string_view, 7> names = {"document", "folder",     "image", "audioVideo",
                                                            "archive",  "executable", "other"};
};

template <>
struct Record<IndexedItem> {
  using T = IndexedItem;
  static constexpr std::string_view name = "IndexedItem";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("path", &T::path),
                                                 read_with(required("kind", &T::kind), read_search_item_kind),
                                                 required("size", &T::size),
                                                 optional("modifiedAt", &T::modifiedAt));
};

template <>
struct Record<PersistedIndex> {
  using T = PersistedIndex;
  static constexpr std::string_view name = "PersistedIndex";
  static constexpr auto fields = std::make_tuple(required("version", &T::version), required("updatedAt", &T::updatedAt),
                                                 required("roots", &T::roots),
                                                 read_with(required("entries", &T::entries), read_indexed_items));
};

template <>
struct Record<SearchCounts> {
  using T = SearchCounts;
  static constexpr std::string_view name = "SearchCounts";
  static constexpr auto fields = std::make_tuple(
      required("all", &T::all), required("document", &T::document), required("folder", &T::folder),
      required("image", &T::image), required("audioVideo", &T::audioVideo), required("archive", &T::archive),
      required("executable", &T::executable), required("other", &T::other));
};

template <>
struct Record<SearchIndexStatus> {
  using T = SearchIndexStatus;
  static constexpr std::string_view name = "SearchIndexStatus";
  static constexpr auto fields = std::make_tuple(
      required("phase", &T::phase), required("indexedCount", &T::indexedCount), optional("updatedAt", &T::updatedAt),
      required("truncated", &T::truncated), required("rootCount", &T::rootCount), optional("error", &T::error));
};

template <>
struct Record<LocalSearchResult> {
  using T = LocalSearchResult;
  static constexpr std::string_view name = "LocalSearchResult";
  static constexpr auto fields = std::make_tuple(
      required("query", &T::query), required("items", &T::items), required("counts", &T::counts),
      required("total", &T::total), required("offset", &T::offset), required("limit", &T::limit),
      required("status", &T::status));
};

}  // namespace records
