// The session's Windows Search index: rows held in SQLite, the statement dialect the OLE DB clients
// send (SELECT [TOP n] … FROM SYSTEMINDEX [WHERE …] [ORDER BY …] with SCOPE and CONTAINS), and the
// service's fault controls. Internal to platform/winsim; answered by ops/oledb.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace winsim {

using json = nlohmann::json;

struct SearchService;

// Made on first use; lives as long as the session.
SearchService& search_service(std::shared_ptr<SearchService>& slot);

// Rows as the wire carries them: text columns as {"b": Base64 of UTF-16LE} (any units, lone
// surrogates included) or null, "time" as [year, month, day, hour, minute, second, fraction] or null,
// "size" a number or null, "rank" a number, "file_name" the text CONTAINS matches (UTF-8).
win::HRESULT search_add_rows(SearchService& s, const json& rows, std::string& error);
void search_clear(SearchService& s);

struct SearchAnswer {
  win::HRESULT hr = 0;
  json columns = json::array();  // selected column names, in order
  json rows = json::array();     // each an array of values in the columns' order
};
// Parses `statement` (UTF-16 units) and runs it; the latest statements are recorded with their outcome.
SearchAnswer search_execute(SearchService& s, const std::u16string& statement);
json search_statements(const SearchService& s);

// Fault controls: step name -> {"hr", "null_object", "at", "no_array"}.
json& search_faults(SearchService& s);

}  // namespace winsim
