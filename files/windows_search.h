// The Windows Search index as a second source of files by name: the OLE DB query, the reading of its
// rows into GlobalSearchHit records, and the global file search command's validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"
#include "base/result.h"
#include "files/path_key.h"
#include "platform/win/oledb.h"

namespace records {

struct GlobalSearchHit {
  std::string name, path;
  FileKind kind = FileKind::other;
  std::optional<std::uint64_t> modifiedAt;
  std::uint64_t size = 0;
};

std::string write_json(const std::vector<GlobalSearchHit>& v);

template <>
struct Record<GlobalSearchHit> {
  using T = GlobalSearchHit;
  static constexpr std::string_view name = "GlobalSearchHit";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("path", &T::path),
                                                 required("kind", &T::kind), optional("modifiedAt", &T::modifiedAt),
                                                 required("size", &T::size));
};

}  // namespace records

namespace files {

using records::GlobalSearchHit;

inline constexpr std::string_view kSearchConnectionString =
    "Provider=Search.CollatorDSO.1;Extended Properties='Application=Windows';";

// "Windows Search 不可用或索引服务未运行（<step>失败，HRESULT 0x<8 hex digits>）".
std::string windows_search_error(std::string_view step, win::HRESULT hr);

// The only source of the CONTAINS literal: the query's letter-and-digit runs as quoted prefix terms
// joined by " AND ". By construction it holds no quote of its own.
std::string search_term(std::string_view query);
std::string windows_search_sql(std::string_view query, std::uint32_t rows);

base::Result<std::vector<GlobalSearchHit>> query_windows_search(std::string_view query, std::uint32_t rows);

// The row buffer of the five bound columns.
struct SearchRowBuffer {
  win::DBSTATUS name_status;
  win::DBLENGTH name_length;
  char16_t name[1024];
  win::DBSTATUS url_status;
  win::DBLENGTH url_length;
  char16_t url[32768];
  win::DBSTATUS type_status;
  win::DBLENGTH type_length;
  char16_t type[512];
  win::DBSTATUS modified_status;
  win::DBLENGTH modified_length;
  win::DBTIMESTAMP modified;
  win::DBSTATUS size_status;
  win::DBLENGTH size_length;
  std::uint64_t size;
};

base::Result<std::vector<GlobalSearchHit>> read_windows_search_rows(win::IRowset* rowset, std::uint32_t rows);

// The global file search: white space collapsed (not lower-cased), the query's rules in order, then
// at most 50 rows.
base::Result<std::vector<GlobalSearchHit>> search_global_files(std::string_view query, std::uint64_t limit);

}  // namespace files
