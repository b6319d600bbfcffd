// The snapshot reader's steps for the entries and their kinds, apart from the file's I/O so that the
// reader's fuzzer builds them with the codec alone.
#include "app/records/codec.h"
#include "app/records/search_index.h"

namespace records {

namespace {

bool map_search_item_kind(std::string_view name, SearchItemKind& kind, std::string& error) {
  base::Result<SearchItemKind> parsed = parse_search_item_kind(name);
  if (!parsed) {
    error = std::move(parsed.error());
    return false;
  }
  kind = *parsed;
  return true;
}

bool read_search_item_kind_name(TextReader& r, SearchItemKind& kind) {
  return read_name_string(r, kind, map_search_item_kind);
}

bool read_search_item_kind_key(TextReader& r, SearchItemKind& kind) {
  return read_name_key(r, kind, map_search_item_kind);
}

bool read_indexed_item(TextReader& r, IndexedItem& item) { return Codec<IndexedItem>::read(r, item); }

}  // namespace

base::Result<SearchItemKind> parse_search_item_kind(std::string_view name) {
  SearchItemKind kind;
  std::string error;
  if (name_to_value(name, kind, error)) return kind;
  return base::err(std::move(error));
}

bool read_search_item_kind(TextReader& r, SearchItemKind& kind) {
  const int c = r.peek_ws();
  if (c == '"') return read_search_item_kind_name(r, kind);
  if (c == '{') return read_search_item_kind_key(r, kind);
  return r.fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
}

bool read_indexed_items(TextReader& r, std::vector<IndexedItem>& items) {
  if (read_list(r, items, read_indexed_item)) return true;
  std::vector<IndexedItem>().swap(items);
  return false;
}

}  // namespace records
