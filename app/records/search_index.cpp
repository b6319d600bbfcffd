/*
 * Turns a byte source into a PersistedIndex, and the index and search records back into JSON text.
 * The readers form a chain: a path is opened as a file, a file or a stream is wrapped in a fill
 * callback, and both callbacks end in the same read_document call, which takes kMaxPathBytes as
 * its string bound.
 */
#include "app/records/search_index.h"

#include "app/records/codec.h"
#include "base/file_io.h"

namespace records {

base::Result<PersistedIndex> parse_persisted_index(TextReader::Fill fill, std::size_t buffer_size) {
  return read_document<PersistedIndex>(std::move(fill), buffer_size, kMaxPathBytes);
}

base::Result<PersistedIndex> parse_persisted_index(std::istream& in, std::size_t buffer_size) {
  auto fill = [&](char* buf, std::size_t cap, std::string& error) -> std::optional<std::size_t> {
    in.read(buf, static_cast<std::streamsize>(cap));
    if (in.bad()) {
      error = "stream read failed";
      return std::nullopt;
    }
    // A short last read sets failbit too, so only bad() counts as failure: with cap 8192 and 100
    // bytes left this returns 100, and the next call returns 0.
    return static_cast<std::size_t>(in.gcount());
  };
  return parse_persisted_index(fill, buffer_size);
}

base::Result<PersistedIndex> read_persisted_index(base::File& file) {
  std::uint64_t at = 0;
  auto fill = [&](char* buf, std::size_t cap, std::string& error) -> std::optional<std::size_t> {
    base::Result<std::size_t> n = file.read_at(at, buf, cap);
    if (!n) {
      error = n.error();
      return std::nullopt;
    }
    // The offset advances by the bytes actually read, so a short read leaves no gap.
    at += *n;
    return *n;
  };
  return parse_persisted_index(fill, kSnapshotBufferSize);
}

base::Result<PersistedIndex> read_persisted_index_file(const std::filesystem::path& path) {
  base::Result<base::File> file = base::File::open(path, base::FileMode::read);
  if (!file) return base::err(file.error());
  return read_persisted_index(*file);
}

std::string write_persisted_index(const PersistedIndex& index) { return to_json(index); }
std::string write_indexed_item(const IndexedItem& item) { return to_json(item); }
std::string write_json(const SearchIndexStatus& v) { return to_json(v); }
std::string write_json(const LocalSearchResult& v) { return to_json(v); }
std::string_view search_item_kind_name(SearchItemKind kind) {
  // The enumerator's value is the index, unchecked, so the names must keep the enum's order: image
  // is 2 and gives "image".
  return Names<SearchItemKind>::names[static_cast<std::size_t>(kind)];
}

}  // namespace records
