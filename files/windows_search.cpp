/*
 * Turns a user's query into SQL for the Windows Search index, runs it through OLE DB and converts
 * the rows to file hits. search_global_files checks the text and the limit, then
 * query_windows_search opens a data source, a session and a command and hands the resulting rowset
 * to read_windows_search_rows. There each row is copied into one reused buffer, from which hit_of
 * builds a hit or drops the row. Interfaces sit in scoped holders, so the order of their
 * declarations fixes the order of release.
 */
#include "files/windows_search.h"

#include <cstddef>
#include <cstdio>
#include <memory>

#include "app/records/codec.h"
#include "base/text.h"
#include "files/path_key.h"
#include "files/search_index.h"
#include "files/url.h"
#include "platform/win/com_ptr.h"
#include "platform/win/ole32.h"
#include "platform/win/win_text.h"

namespace files {

namespace {

// A text column of the buffer: accepted by status, cut to its area, trailing NULs dropped, strictly
// decoded (a lone surrogate gives none).
std::optional<std::string> read_search_text_column(win::DBSTATUS status, win::DBLENGTH length, const char16_t* area,
                                                   std::size_t area_units, bool truncation_accepted);
// Whole seconds since 1970 for a valid date and time from 1970 on, else none.
std::optional<std::uint64_t> search_timestamp_seconds(const win::DBTIMESTAMP& t);
records::FileKind classify_search_hit(std::string_view path, std::string_view item_type);

using win::FAILED;
using win::HRESULT;
using win::SUCCEEDED;

constexpr HRESULT kNoObjectAfterQuery = win::E_POINTER;

// Holds one interface and releases it on every path.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Hands the raw slot to a creating call, which overwrites it without releasing, so the holder
  // must be empty at that moment.
  void** out() { return reinterpret_cast<void**>(&p); }
  win::IUnknown** unknown() { return reinterpret_cast<win::IUnknown**>(&p); }
};

// A QueryInterface that may succeed without its interface: E_POINTER stands for the missing object.
template <class T, class From>
HRESULT query_as(From* from, const win::IID& iid, Held<T>& to) {
  HRESULT hr = from->QueryInterface(iid, to.out());
  if (SUCCEEDED(hr) && !to.p) hr = kNoObjectAfterQuery;
  return hr;
}

// CoCreateInstance, CreateSession and CreateCommand that succeed without an object report code 0.
template <class T>
HRESULT made(HRESULT hr, const Held<T>& obj) {
  // Success without an object becomes 0, so the message shows HRESULT 0x00000000; any other code
  // passes through unchanged.
  return SUCCEEDED(hr) && !obj.p ? 0 : hr;
}
bool failed_or_empty(HRESULT hr, const void* obj) { return FAILED(hr) || !obj; }

std::u16string wide(std::string_view s) { return base::utf8_to_utf16_lossy(s); }

// The data source stays open until the end: Uninitialize comes before its last release.
struct OpenSource {
  Held<win::IDBInitialize> init;
  bool initialized = false;
  // The destructor body runs before the member init is destroyed, so Uninitialize still has a live
  // interface. The flag is set only after Initialize has succeeded, so a source that failed to
  // start is just released.
  ~OpenSource() {
    if (initialized && init.p) init.p->Uninitialize();
  }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to a Gregorian date. January and February count toward the previous year,
// which puts the leap day at the end of the counted year. For 2024-03-01: era 5, yoe 24, doy 0,
// doe 24 * 365 + 6 - 0 = 8766, and 5 * 146097 + 8766 - 719468 = 19783.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Needs a usable name and a URL that leads to a Windows path; otherwise the row is dropped without
// an error and the search goes on. A missing type, date or size does not cost the row.
std::optional<GlobalSearchHit> hit_of(const SearchRowBuffer& b) {
  std::optional<std::string> name =
      read_search_text_column(b.name_status, b.name_length, b.name, std::size(b.name), true);
  if (!name) return std::nullopt;
  // Truncation is refused here, unlike for the name and the type, because a shortened URL would
  // point to a different file.
  std::optional<std::string> url = read_search_text_column(b.url_status, b.url_length, b.url, std::size(b.url), false);
  if (!url) return std::nullopt;
  const std::string type =
      read_search_text_column(b.type_status, b.type_length, b.type, std::size(b.type), true).value_or("");
  base::Result<Url> parsed = parse_url(*url);
  if (!parsed || parsed->scheme != "file") return std::nullopt;
  base::Result<std::string> path = file_url_to_windows_path(*parsed);
  if (!path) return std::nullopt;
  GlobalSearchHit hit;
  hit.name = std::move(*name);
  hit.path = base::utf8_lossy(*path);
  hit.kind = classify_search_hit(hit.path, type);
  // A missing or out-of-range date leaves modifiedAt empty, while an unavailable size becomes 0
  // because the record requires that field.
  if (b.modified_status == win::DBSTATUS_S_OK) hit.modifiedAt = search_timestamp_seconds(b.modified);
  hit.size = b.size_status == win::DBSTATUS_S_OK ? b.size : 0;
  return hit;
}

}  // namespace

std::string windows_search_error(std::string_view step, HRESULT hr) {
  char code[9];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
  return "Windows Search 不可用或索引服务未运行（" + std::string(step) + "失败，HRESULT 0x" + code + "）";
}

// A character that is neither letter nor digit ends the current run and is itself discarded, so
// punctuation from the query does not reach the SQL. The query report-2024 final gives "report*"
// AND "2024*" AND "final*". Without any letter or digit the result is empty, which
// search_global_files rules out beforehand.
std::string search_term(std::string_view query) {
  std::string out, run;
  auto flush = [&] {
    if (run.empty()) return;
    if (!out.empty()) out += " AND ";
    out += "\"" + run + "*\"";
    run.clear();
  };
  for (char32_t c : base::utf8_to_utf32_lossy(query)) {
    if (base::is_alphanumeric(c))
      base::append_utf8(run, c);
    else
      flush();
  }
  flush();
  return out;
}

// The order of the selected columns is tied to the ordinals in search_row_bindings: name 1, URL 2,
// type 3, date 4, size 5. TOP limits the rows before hit_of filters them, so a search can return
// fewer hits than asked for even when the index holds more matches.
std::string windows_search_sql(std::string_view query, std::uint32_t rows) {
  return "SELECT TOP " + std::to_string(rows) +
         " System.ItemNameDisplay, System.ItemUrl, System.ItemType, System.DateModified, System.Size FROM "
         "SYSTEMINDEX WHERE SCOPE='file:' AND CONTAINS(System.FileName, '" +
         search_term(query) + "') ORDER BY System.Search.Rank DESC, System.DateModified DESC";
}

base::Result<std::vector<GlobalSearchHit>> query_windows_search(std::string_view query, std::uint32_t rows) {
  const HRESULT co = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  if (FAILED(co) && co != win::RPC_E_CHANGED_MODE) return base::err(windows_search_error("初始化 COM", co));
  // Declared first, so it ends last: COM is uninitialised after every interface is gone.
  struct Uninit {
    // True for S_OK and S_FALSE, since each successful CoInitializeEx needs its own
    // CoUninitialize. With RPC_E_CHANGED_MODE the thread already runs COM in another mode; the
    // search uses that and must not undo it.
    bool on;
    ~Uninit() {
      if (on) win::CoUninitialize();
    }
  } uninit{SUCCEEDED(co)};

  OpenSource source;
  Held<win::ICommandText> text;
  {
    Held<win::IDataInitialize> initializer;
    HRESULT hr = win::CoCreateInstance(win::CLSID_MSDAINITIALIZE, nullptr, win::CLSCTX_INPROC_SERVER,
                                       win::IID_IDataInitialize, initializer.out());
    if (failed_or_empty(hr, initializer.p))
      return base::err(windows_search_error("创建 Windows Search 数据提供程序", made(hr, initializer)));

    Held<win::IUnknown> object;
    const std::u16string connection = wide(kSearchConnectionString);
    hr = initializer.p->GetDataSource(nullptr, win::CLSCTX_INPROC_SERVER, connection.c_str(), win::IID_IDBInitialize,
                                      object.unknown());
    if (FAILED(hr)) return base::err(windows_search_error("连接 Windows Search 索引", hr));
    if (!object.p) return base::err("Windows Search 数据提供程序未返回数据源");
    hr = query_as(object.p, win::IID_IDBInitialize, source.init);
    object.reset();
    if (FAILED(hr)) return base::err(windows_search_error("获取 Windows Search 数据源", hr));
    hr = source.init.p->Initialize();
    if (FAILED(hr)) return base::err(windows_search_error("初始化 Windows Search 索引", hr));
    source.initialized = true;

    Held<win::IDBCreateSession> create_session;
    hr = query_as(source.init.p, win::IID_IDBCreateSession, create_session);
    if (FAILED(hr)) return base::err(windows_search_error("创建 Windows Search 会话", hr));
    Held<win::IUnknown> session;
    hr = create_session.p->CreateSession(nullptr, win::IID_IDBCreateCommand, session.unknown());
    if (failed_or_empty(hr, session.p)) return base::err(windows_search_error("打开 Windows Search 会话", made(hr, session)));
    Held<win::IDBCreateCommand> create_command;
    hr = query_as(session.p, win::IID_IDBCreateCommand, create_command);
    if (FAILED(hr)) return base::err(windows_search_error("获取 Windows Search 命令接口", hr));
    Held<win::IUnknown> command;
    hr = create_command.p->CreateCommand(nullptr, win::IID_ICommandText, command.unknown());
    if (failed_or_empty(hr, command.p)) return base::err(windows_search_error("创建 Windows Search 查询", made(hr, command)));
    hr = query_as(command.p, win::IID_ICommandText, text);
    if (FAILED(hr)) return base::err(windows_search_error("获取 Windows Search 查询接口", hr));
  }  // the session and the creating interfaces end here

  const std::u16string sql = wide(windows_search_sql(query, rows));
  HRESULT hr = text.p->SetCommandText(win::DBGUID_DEFAULT, sql.c_str());
  if (FAILED(hr)) return base::err(windows_search_error("设置索引查询", hr));
  Held<win::IUnknown> result;
  hr = text.p->Execute(nullptr, win::IID_IRowset, nullptr, nullptr, result.unknown());
  if (FAILED(hr)) return base::err(windows_search_error("执行索引查询", hr));
  if (!result.p) return base::err("Windows Search 查询未返回结果集");
  Held<win::IRowset> rowset;
  hr = query_as(result.p, win::IID_IRowset, rowset);
  result.reset();
  if (FAILED(hr)) return base::err(windows_search_error("读取索引结果集", hr));
  return read_windows_search_rows(rowset.p, rows);
}

namespace {

// The five bindings of SearchRowBuffer, ordinals 1 to 5.
std::vector<win::DBBINDING> search_row_bindings() {
  struct Place {
    std::size_t value, length, status, size;
    win::DBTYPE type;
  };
  const Place places[] = {
      {offsetof(SearchRowBuffer, name), offsetof(SearchRowBuffer, name_length), offsetof(SearchRowBuffer, name_status),
       sizeof(SearchRowBuffer::name), win::DBTYPE_WSTR},
      {offsetof(SearchRowBuffer, url), offsetof(SearchRowBuffer, url_length), offsetof(SearchRowBuffer, url_status),
       sizeof(SearchRowBuffer::url), win::DBTYPE_WSTR},
      {offsetof(SearchRowBuffer, type), offsetof(SearchRowBuffer, type_length), offsetof(SearchRowBuffer, type_status),
       sizeof(SearchRowBuffer::type), win::DBTYPE_WSTR},
      {offsetof(SearchRowBuffer, modified), offsetof(SearchRowBuffer, modified_length),
       offsetof(SearchRowBuffer, modified_status), sizeof(win::DBTIMESTAMP), win::DBTYPE_DBTIMESTAMP},
      {offsetof(SearchRowBuffer, size), offsetof(SearchRowBuffer, size_length), offsetof(SearchRowBuffer, size_status),
       sizeof(std::uint64_t), win::DBTYPE_UI8},
  };
  std::vector<win::DBBINDING> out;
  for (std::size_t i = 0; i < std::size(places); ++i) {
    win::DBBINDING b;
    b.iOrdinal = i + 1;
    b.obValue = places[i].value;
    b.obLength = places[i].length;
    b.obStatus = places[i].status;
    b.dwPart = win::DBPART_VALUE | win::DBPART_LENGTH | win::DBPART_STATUS;
    b.dwMemOwner = win::DBMEMOWNER_CLIENTOWNED;
    b.eParamIO = win::DBPARAMIO_NOTPARAM;
    // In bytes, not characters: the name area of 1024 char16_t units gives 2048.
    b.cbMaxLen = places[i].size;
    b.wType = places[i].type;
    out.push_back(b);
  }
  return out;
}

}  // namespace

// Fetches batches until enough hits are collected or no more rows come. Dropped rows do not count
// toward the limit. A failed fetch or row read returns the error and discards the hits gathered so
// far.
base::Result<std::vector<GlobalSearchHit>> read_windows_search_rows(win::IRowset* rowset, std::uint32_t rows) {
  Held<win::IAccessor> accessor;
  HRESULT hr = query_as(rowset, win::IID_IAccessor, accessor);
  if (FAILED(hr)) return base::err(windows_search_error("获取索引行读取接口", hr));
  const std::vector<win::DBBINDING> bindings = search_row_bindings();
  win::HACCESSOR handle = 0;
  hr = accessor.p->CreateAccessor(win::DBACCESSOR_ROWDATA, bindings.size(), bindings.data(), sizeof(SearchRowBuffer),
                                  &handle, nullptr);
  if (FAILED(hr)) return base::err(windows_search_error("创建索引行读取器", hr));
  struct ReleaseAccessor {
    win::IAccessor* a;
    win::HACCESSOR h;
    ~ReleaseAccessor() { a->ReleaseAccessor(h, nullptr); }
  } release_accessor{accessor.p, handle};

  std::vector<GlobalSearchHit> hits;
  // On the heap because the three text areas alone take 68608 bytes.
  auto buffer = std::make_unique<SearchRowBuffer>();
  while (hits.size() < rows) {
    // Asks for at most 16 rows and no more than are still missing: for 50 rows, with full batches
    // and none dropped, 16, 16, 16 and 2.
    const auto wanted = static_cast<win::DBROWCOUNT>(std::min<std::size_t>(rows - hits.size(), 16));
    win::DBCOUNTITEM obtained = 0;
    win::HROW* handles = nullptr;
    hr = rowset->GetNextRows(win::DB_NULL_HCHAPTER, 0, wanted, &obtained, &handles);
    if (FAILED(hr)) return base::err(windows_search_error("读取 Windows Search 结果", hr));
    if (obtained == 0 || !handles) break;
    // Cleans up at the end of each round and on an early return from the row loop. The provider
    // allocated the handle array, so it is freed with CoTaskMemFree, but only after ReleaseRows
    // has read the handles from it.
    struct Batch {
      win::IRowset* r;
      win::DBCOUNTITEM n;
      win::HROW* h;
      ~Batch() {
        r->ReleaseRows(n, h, nullptr, nullptr, nullptr);
        win::CoTaskMemFree(h);
      }
    } batch{rowset, obtained, handles};
    for (win::DBCOUNTITEM i = 0; i < obtained && hits.size() < rows; ++i) {
      *buffer = SearchRowBuffer{};
      hr = rowset->GetData(handles[i], handle, buffer.get());
      if (FAILED(hr)) return base::err(windows_search_error("解析 Windows Search 结果", hr));
      if (std::optional<GlobalSearchHit> hit = hit_of(*buffer)) hits.push_back(std::move(*hit));
    }
  }
  return hits;
}

namespace {

std::optional<std::string> read_search_text_column(win::DBSTATUS status, win::DBLENGTH length, const char16_t* area,
                                                   std::size_t area_units, bool truncation_accepted) {
  if (status != win::DBSTATUS_S_OK && !(truncation_accepted && status == win::DBSTATUS_S_TRUNCATED)) return std::nullopt;
  // length counts bytes and can exceed the area when the text was truncated. A length of 5000 for
  // an area of 1024 units gives min(5000, 2048) / 2 = 1024 units.
  const std::size_t units = std::min<std::size_t>(length, area_units * 2) / 2;
  std::u16string_view text(area, units);
  while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
  base::Result<std::string> utf8 = base::utf16_to_utf8(text);
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

std::optional<std::uint64_t> search_timestamp_seconds(const win::DBTIMESTAMP& t) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  const unsigned month_days = kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
  if (t.day < 1 || t.day > month_days) return std::nullopt;
  const std::int64_t days = days_from_civil(t.year, t.month, t.day);
  // 2024-03-01 00:00:10 gives 19783 * 86400 + 10 = 1709251210. The year check above keeps the sum
  // from being negative before the cast; fractions of a second are not used.
  return static_cast<std::uint64_t>(days * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
}

// The item type alone decides on folders. For the rest the path's extension comes first, and the
// item type steps in when there is none or it does not convert to UTF-16. With no extension and
// the type .PDF, the key goes from PDF to pdf and the lookup receives x.pdf.
records::FileKind classify_search_hit(std::string_view path, std::string_view item_type) {
  while (!item_type.empty() && item_type.front() == '.') item_type.remove_prefix(1);
  if (win::text::ascii_iequal(item_type, "folder") || win::text::ascii_iequal(item_type, "directory"))
    return records::FileKind::folder;
  std::optional<std::string> ext = last_extension(path);
  std::string key = ext && base::utf8_to_utf16(*ext) ? *ext : std::string(item_type);
  if (key.empty()) return records::FileKind::other;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return file_kind_for_extension("x." + key, false);
}

}  // namespace

base::Result<std::vector<GlobalSearchHit>> search_global_files(std::string_view raw, std::uint64_t limit) {
  const std::string query = collapse_search_white_space(raw);
  if (query.empty()) return base::err("搜索关键词不能为空");
  const std::u32string chars = base::utf8_to_utf32_lossy(query);
  // The limit counts code points, not bytes, so 128 Chinese characters pass although they can take
  // 384 bytes in UTF-8.
  if (chars.size() > 128) return base::err("搜索关键词不能超过 " + std::to_string(128) + " 个字符");
  bool alnum = false;
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return base::err("搜索关键词包含不支持的控制字符");
    alnum = alnum || base::is_alphanumeric(c);
  }
  // Guarantees that search_term yields at least one term, since both apply base::is_alphanumeric
  // to the same decoded text.
  if (!alnum) return base::err("搜索关键词至少需要包含一个字母或数字");
  if (limit == 0) return base::err("搜索结果数量必须大于 0");
  // The cap is applied in 64 bits before the cast, so a huge limit becomes 50 instead of being cut
  // to its low 32 bits.
  return query_windows_search(query, static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 50)));
}

}  // namespace files

namespace records {

std::string write_json(const std::vector<GlobalSearchHit>& v) { return to_json(v); }

}  // namespace records
