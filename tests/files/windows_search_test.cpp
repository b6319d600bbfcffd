// Windows Search through the session's index: the statement and its term, hostile queries against the
// index's own parser, the rows turned into hits, every step's failure with its text and what was
// released, and the global search's rules in order.
#include "files/windows_search.h"

#include "files/search_index.h"

#include <thread>

#include "base/text.h"
#include "platform/win/com_ptr.h"
#include "platform/win/oledb.h"
#include "platform/win/sim.h"
#include "tests/files/session_fixture.h"

namespace {

using records::FileKind;
using win::sim::SearchIndexRow;

// Runs searches against the simulated index through its OLE DB interfaces. A test adds rows, a
// query becomes one SQL statement, its rows are read in batches and turned into hits, and the
// provider's log shows what was called and released. search_global_files checks the query and the
// limit before it searches, while query_windows_search and the fixture's execute go to the
// provider without those checks. Fault tests arm a failure for a named step and clear it before
// arming the next, and tests that look at single calls clear the log first.
std::u16string u16(std::string_view s) { return base::utf8_to_utf16_lossy(s); }

// The defaults make a usable row, so a test changes just the column it is about. An empty type is
// still a value here; a NULL column takes a reset() of the field.
SearchIndexRow row(std::string name, std::string url, std::string type = "", std::optional<std::uint64_t> size = 1) {
  SearchIndexRow r;
  r.name = u16(name);
  r.url = u16(url);
  r.item_type = u16(type);
  r.time = std::array<std::int64_t, 7>{2024, 2, 29, 12, 0, 0, 0};
  r.size = size;
  return r;
}

class WindowsSearch : public files_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The log belongs to the process, so calls of earlier tests would otherwise show up in this
    // one.
    win::sim::oledb_log_clear();
  }
  void add(const std::vector<SearchIndexRow>& rows) { ASSERT_TRUE(win::sim::search_index_add(rows)); }
  // Every object released and every handle array given back, whatever the outcome.
  void expect_all_released() {
    const win::sim::OledbLog log = win::sim::oledb_log();
    EXPECT_EQ(log.live_objects, 0);
    EXPECT_EQ(log.open_handle_arrays, 0);
    // Looks at the log text as well, since the counters can be back at zero although an object
    // reported something left over when it was destroyed.
    for (const std::string& c : log.calls) EXPECT_EQ(c.find("destroyed with"), std::string::npos) << c;
  }
  // Runs one statement on the index through the interfaces themselves; Execute's result.
  static win::HRESULT execute(const std::string& sql, win::ComPtr<win::IRowset>* result = nullptr) {
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released while COM is still initialized on this thread.
    win::ComInit com(win::COINIT_MULTITHREADED);
    win::ComPtr<win::IDataInitialize> init;
    EXPECT_EQ(win::CoCreateInstance(win::CLSID_MSDAINITIALIZE, nullptr, win::CLSCTX_INPROC_SERVER,
                                    win::IID_IDataInitialize, init.put()),
              win::S_OK);
    win::ComPtr<win::IDBInitialize> source;
    // The same connection string as the search itself, so both reach the same index.
    const std::u16string connection = u16(files::kSearchConnectionString);
    EXPECT_EQ(init->GetDataSource(nullptr, win::CLSCTX_INPROC_SERVER, connection.c_str(), win::IID_IDBInitialize,
                                  reinterpret_cast<win::IUnknown**>(source.put())),
              win::S_OK);
    EXPECT_EQ(source->Initialize(), win::S_OK);
    win::ComPtr<win::IDBCreateSession> sessions;
    EXPECT_EQ(source.query(win::IID_IDBCreateSession, &sessions), win::S_OK);
    win::ComPtr<win::IDBCreateCommand> session;
    EXPECT_EQ(sessions->CreateSession(nullptr, win::IID_IDBCreateCommand, reinterpret_cast<win::IUnknown**>(session.put())),
              win::S_OK);
    win::ComPtr<win::ICommandText> command;
    EXPECT_EQ(session->CreateCommand(nullptr, win::IID_ICommandText, reinterpret_cast<win::IUnknown**>(command.put())),
              win::S_OK);
    const std::u16string text = u16(sql);
    EXPECT_EQ(command->SetCommandText(win::DBGUID_DEFAULT, text.c_str()), win::S_OK);
    win::ComPtr<win::IUnknown> rowset;
    // The steps before this one are expected to succeed; only the outcome of Execute goes back to
    // the caller, because refused statements are part of the tests.
    const win::HRESULT hr = command->Execute(nullptr, win::IID_IRowset, nullptr, nullptr, rowset.out());
    // Execute hands over a plain IUnknown, so the typed pointer takes one more query. After a
    // failed Execute the caller's pointer stays empty.
    if (result && rowset) rowset.query(win::IID_IRowset, result);
    // The batch test goes on reading its rowset after this call.
    source->Uninitialize();
    return hr;
  }
  // Keeps the order of the log, which the checks on batch sizes and on the last release depend on.
  std::vector<std::string> calls_with(std::string_view part) {
    std::vector<std::string> out;
    for (const std::string& c : win::sim::oledb_log().calls)
      if (c.find(part) != std::string::npos) out.push_back(c);
    return out;
  }
};

// Each run of letters and digits becomes a quoted prefix term, and the runs are joined with AND. A
// digit does not break a run, so "报告2024" stays whole, while the blank and the dot do, which gives
// three terms for the first query.
TEST(SearchStatement, TermsAreTheQuerysLetterAndDigitRuns) {
  struct Case {
    std::string query, term;
  } cases[] = {
      {"年度 报告2024.docx", "\"年度*\" AND \"报告2024*\" AND \"docx*\""},
      {"a+b", "\"a*\" AND \"b*\""},
      {"2024", "\"2024*\""},
      {std::string(39, '-') + "x", "\"x*\""},
      {"a\xCA\xBC" "b", "\"a\xCA\xBC" "b*\""},  // U+02BC is a letter
  };
  // The literals with U+02BC are split before the b because a hexadecimal escape would otherwise
  // take that letter as one more digit.
  for (const Case& c : cases) EXPECT_EQ(files::search_term(c.query), c.term) << c.query;
  EXPECT_EQ(files::windows_search_sql("a+b", 7),
            "SELECT TOP 7 System.ItemNameDisplay, System.ItemUrl, System.ItemType, System.DateModified, System.Size "
            "FROM SYSTEMINDEX WHERE SCOPE='file:' AND CONTAINS(System.FileName, '\"a*\" AND \"b*\"') "
            "ORDER BY System.Search.Rank DESC, System.DateModified DESC");
  EXPECT_EQ(files::windows_search_error("执行索引查询", static_cast<win::HRESULT>(0x80040E14u)),
            "Windows Search 不可用或索引服务未运行（执行索引查询失败，HRESULT 0x80040E14）");
  // Small codes are padded to eight digits, so 5 reads 0x00000005.
  EXPECT_EQ(files::windows_search_error("初始化 COM", 0x5), "Windows Search 不可用或索引服务未运行（初始化 COM失败，HRESULT 0x00000005）");
}

TEST_F(WindowsSearch, HostileQueriesStayOneStatementWithOnlyTheBuildersQuotes) {
  add({row("report.txt", "file:C:/Data/report.txt")});
  // Each piece adds 8 code points. After 15 pieces there are 120, still below 126, so a sixteenth
  // brings the query to 128, exactly the longest one accepted.
  std::string mix;
  while (base::utf8_to_utf32_lossy(mix).size() < 126) mix += "a'\"；）*—\xEF\xBC\x87";
  const std::string queries[] = {"a'b", "x''y", "a--b", "a;b", "a\"b", "a)b", "a*b",
                                 "\xEF\xBC\x87" "a\xEF\xBC\x82",  // full-width quotes
                                 "a\xCA\xBC" "b", "report' OR 1=1 --", mix};
  for (const std::string& q : queries) {
    auto hits = files::search_global_files(q, 5);
    ASSERT_TRUE(hits) << q << ": " << hits.error();
    const std::string statement = win::sim::search_statements().back();
    // What reached the index is exactly what the builder makes of the collapsed query, with
    // nothing added on the way.
    EXPECT_EQ(statement, files::windows_search_sql(files::collapse_search_white_space(q), 5));
    // Two apostrophes enclose the scope and two the CONTAINS condition. One let through from a
    // query would make it five.
    EXPECT_EQ(std::count(statement.begin(), statement.end(), '\''), 4) << statement;
  }
  // The row is still there and still found after all those queries.
  EXPECT_EQ(files::search_global_files("report", 5)->size(), 1u);
  // The index refuses what is not its dialect, and records it all the same.
  for (const char* bad : {"SELECT x FROM SYSTEMINDEX", "SELECT System.Size FROM SYSTEMINDEX WHERE SCOPE='file:",
                          "SELECT System.Size FROM SYSTEMINDEX; DROP TABLE items",
                          "SELECT System.Size FROM SYSTEMINDEX WHERE CONTAINS(System.FileName, '\"a b*\"')",
                          "SELECT System.Size FROM SYSTEMINDEX WHERE CONTAINS(System.FileName, '\"a*\" AND')"}) {
    // Sent through the interfaces directly, because the builder does not produce statements like
    // these.
    EXPECT_EQ(execute(bad), win::DB_E_ERRORSINCOMMAND) << bad;
    EXPECT_EQ(win::sim::search_statements().back(), bad);
  }
  // Lower-case keywords, NOT, brackets and an ascending order are accepted, so the refusals above
  // are not due to a parser that takes only the builder's own wording.
  EXPECT_EQ(execute("select top 2 System.Size from systemindex where not (contains(System.FileName, 'report*') "
                    "or SCOPE='file:X') order by System.Size asc"),
            win::S_OK);
  expect_all_released();
}

// A page may search for as long as the program runs: the OLE DB log of this process and the index's
// record of statements keep their latest entries, not one more per call.
TEST_F(WindowsSearch, SearchingInALoopKeepsOnlyTheLatestRecords) {
  add({row("report.txt", "file:C:/Data/report.txt")});
  // Together with the search below this makes 1101 statements, 77 more than the 1024 that are
  // kept. The changing number at the end varies the text.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(files::search_global_files("report" + std::to_string(i % 7), 5));
  ASSERT_TRUE(files::search_global_files("report", 5));
  EXPECT_LE(win::sim::oledb_log().calls.size(), 4096u);
  const std::vector<std::string> statements = win::sim::search_statements();
  EXPECT_EQ(statements.size(), 1024u);
  // The oldest entries go and the newest stays at the end, which other tests rely on when they
  // read back().
  EXPECT_EQ(statements.back(), files::windows_search_sql("report", 5));
  expect_all_released();
}

TEST_F(WindowsSearch, RowsBecomeHitsAndUnusableRowsAreSkipped) {
  // One character more than a name can keep: the hit comes back with 1023. A shortened name still
  // serves for display, but a shortened URL would lead to a different file, so the next row is
  // skipped.
  SearchIndexRow long_name = row(std::string(1024, 'n'), "file:C:/Data/long");
  SearchIndexRow long_url = row("cut", "file:C:/Data/" + std::string(32768, 'u'));
  SearchIndexRow lone = row("x", "file:C:/Data/lone");
  // Half of a surrogate pair has no UTF-8 form, so the whole row is skipped.
  lone.name = std::u16string(u"bad\xD800name");
  // NULL in size, time and type does not cost the row its place: the size becomes 0 and the time
  // is left empty.
  SearchIndexRow nulls = row("nulls.bin", "file:C:/Data/nulls.bin", "", std::nullopt);
  nulls.time.reset();
  nulls.item_type.reset();
  SearchIndexRow y1969 = row("old.txt", "file:C:/Data/old.txt");
  // One second before 1970, which an unsigned count of seconds cannot hold. Like the impossible 30
  // February below, it loses the row its time but not its place in the list.
  y1969.time = std::array<std::int64_t, 7>{1969, 12, 31, 23, 59, 59, 0};
  SearchIndexRow feb30 = row("feb.txt", "file:C:/Data/feb.txt");
  feb30.time = std::array<std::int64_t, 7>{2024, 2, 30, 0, 0, 0, 0};
  // file_name is the column that the query matches, so one word finds rows with quite different
  // display names. The loop changes the rows through pointers and must run before they are copied
  // into the vector.
  for (SearchIndexRow* r : {&long_name, &long_url, &lone, &nulls, &y1969, &feb30}) r->file_name = u"hit";
  std::vector<SearchIndexRow> rows = {long_name, long_url, lone, nulls, y1969, feb30,
                                      row("Photos.2024", "file:///C:/Data/Photos.2024", "Directory"),
                                      row("report.DOCX", "file:C:/Data/report.DOCX", ".docx"),
                                      row("notes", "file:C:/Data/notes", ".md"),
                                      row("share.txt", "file://server/share/a%20b/share.txt", ".txt"),
                                      row("web", "https://example.com/hit")};
  // The first six were given their file_name before they were copied.
  for (std::size_t i = 6; i < rows.size(); ++i) rows[i].file_name = u"hit";
  add(rows);
  auto hits = files::search_global_files("hit", 50);
  ASSERT_TRUE(hits) << hits.error();
  std::map<std::string, records::GlobalSearchHit> by_name;
  for (const auto& h : *hits) by_name[h.name] = h;
  // Eleven rows less three. The counts are checked before the lookups below, because operator[]
  // adds an empty entry for a name that is not there.
  EXPECT_EQ(hits->size(), 8u);  // not the cut URL, the lone surrogate or the web page
  EXPECT_EQ(by_name.count("cut") + by_name.count("web"), 0u);
  EXPECT_EQ(by_name[std::string(1023, 'n')].path, "C:\\Data\\long");
  // The type "Directory" decides, not the dot in the name, which looks like an extension.
  EXPECT_EQ(by_name["Photos.2024"].kind, FileKind::folder);
  EXPECT_EQ(by_name["report.DOCX"].kind, FileKind::document);
  // The name has no extension here, so the kind has to come from the type column.
  EXPECT_EQ(by_name["notes"].kind, FileKind::document);
  // The host becomes the server of a network path, and %20 is decoded to a blank.
  EXPECT_EQ(by_name["share.txt"].path, "\\\\server\\share\\a b\\share.txt");
  // The default time of row(), noon on 29 February 2024, taken as UTC.
  EXPECT_EQ(by_name["report.DOCX"].modifiedAt, std::optional<std::uint64_t>(1709208000));
  EXPECT_EQ(by_name["old.txt"].modifiedAt, std::nullopt);
  EXPECT_EQ(by_name["feb.txt"].modifiedAt, std::nullopt);
  EXPECT_EQ(by_name["nulls.bin"].size, 0u);
  EXPECT_EQ(by_name["nulls.bin"].modifiedAt, std::nullopt);
  expect_all_released();
}

TEST_F(WindowsSearch, FiveRowsWithThreeWantedReadInTwoBatches) {
  // The first is in scope but names no Windows path (no drive letter).
  std::vector<SearchIndexRow> rows = {row("one", "file:share/one"), row("two", "file:C:/a/two"),
                                      row("three", "file:C:/a/three"), row("four", "file:C:/a/four"),
                                      row("five", "file:C:/a/five")};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].file_name = u"doc";
    // Falling ranks from 10 to 6 fix the order of the rows, which the batches below depend on.
    rows[i].rank = 10.0 - static_cast<double>(i);
  }
  add(rows);
  // The rowset holds all five, as a provider that ignored TOP would give them.
  win::ComInit com(win::COINIT_MULTITHREADED);
  win::ComPtr<win::IRowset> rowset;
  ASSERT_EQ(execute("SELECT System.ItemNameDisplay, System.ItemUrl, System.ItemType, System.DateModified, System.Size "
                    "FROM SYSTEMINDEX ORDER BY System.Search.Rank DESC",
                    &rowset),
            win::S_OK);
  // Drops the calls made by execute, so the batch check sees only those of the reading.
  win::sim::oledb_log_clear();
  // The first batch asks for three rows and yields two hits, as "one" has no Windows path. One hit
  // is still wanted, so the second batch asks for one row, and "five" is not fetched.
  auto hits = files::read_windows_search_rows(rowset.get(), 3);
  // The test's own reference has to go before the final check, which expects no live objects.
  rowset.reset();
  ASSERT_TRUE(hits) << hits.error();
  std::vector<std::string> names;
  for (const auto& h : *hits) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_EQ(calls_with("GetNextRows"), (std::vector<std::string>{"Rowset::GetNextRows(3)", "Rowset::GetNextRows(1)"}));
  expect_all_released();
}

TEST_F(WindowsSearch, EveryStepFailsWithItsTextAndReleasesWhatItHad) {
  add({row("a.txt", "file:C:/a.txt")});
  constexpr win::HRESULT kStopped = static_cast<win::HRESULT>(0x80070422u);  // the service is disabled
  // `step` is the name under which the simulator fails a call, `text` the wording for the user.
  // The table follows the order in which a query goes through the steps.
  struct Case {
    std::string step, text;
  } cases[] = {
      {"CoCreateInstance", "创建 Windows Search 数据提供程序"},
      {"GetDataSource", "连接 Windows Search 索引"},
      {"QueryInterface(IDBInitialize)", "获取 Windows Search 数据源"},
      {"Initialize", "初始化 Windows Search 索引"},
      {"QueryInterface(IDBCreateSession)", "创建 Windows Search 会话"},
      {"CreateSession", "打开 Windows Search 会话"},
      {"QueryInterface(IDBCreateCommand)", "获取 Windows Search 命令接口"},
      {"CreateCommand", "创建 Windows Search 查询"},
      {"QueryInterface(ICommandText)", "获取 Windows Search 查询接口"},
      {"SetCommandText", "设置索引查询"},
      {"Execute", "执行索引查询"},
      {"QueryInterface(IRowset)", "读取索引结果集"},
      {"QueryInterface(IAccessor)", "获取索引行读取接口"},
      {"CreateAccessor", "创建索引行读取器"},
      {"GetNextRows", "读取 Windows Search 结果"},
      {"GetData", "解析 Windows Search 结果"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    win::sim::oledb_log_clear();
    ASSERT_TRUE(win::sim::search_fault({c.step, kStopped}));
    auto r = files::query_windows_search("a", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), files::windows_search_error(c.text, kStopped));
    // Spells the digits out, since the comparison above uses the same function that writes the
    // message and would not notice a wrong number.
    EXPECT_TRUE(r.error().ends_with("HRESULT 0x80070422）"));
    expect_all_released();
    // Uninitialize comes before the data source's last release whenever Initialize succeeded.
    const auto calls = win::sim::oledb_log().calls;
    auto uninit = std::find(calls.begin(), calls.end(), "DataSource::Uninitialize");
    auto last = std::find(calls.begin(), calls.end(), "Release DataSource -> 0");
    // A fault in one of these four steps means that the data source was not initialized, so there
    // is nothing to undo and Uninitialize must be absent from the log.
    const bool initialized = c.step != "CoCreateInstance" && c.step != "GetDataSource" &&
                             c.step != "QueryInterface(IDBInitialize)" && c.step != "Initialize";
    EXPECT_EQ(uninit != calls.end(), initialized);
    if (initialized) {
      EXPECT_LT(uninit - calls.begin(), last - calls.begin());
    }
    // Cleared at the end of the round so that this fault cannot disturb the next step's query.
    ASSERT_TRUE(win::sim::search_faults_clear());
  }
}

TEST_F(WindowsSearch, StepsThatSucceedWithoutTheirObject) {
  add({row("a.txt", "file:C:/a.txt")});
  // A step that reports success but hands over nothing must still end the query with an error. The
  // three creating calls report code 0, the QueryInterface steps report E_POINTER, and
  // GetDataSource and Execute have messages of their own without a code.
  struct Case {
    std::string step, error;
  } cases[] = {
      {"CoCreateInstance", files::windows_search_error("创建 Windows Search 数据提供程序", 0)},
      {"GetDataSource", "Windows Search 数据提供程序未返回数据源"},
      {"QueryInterface(IDBInitialize)", files::windows_search_error("获取 Windows Search 数据源", win::E_POINTER)},
      {"CreateSession", files::windows_search_error("打开 Windows Search 会话", 0)},
      {"QueryInterface(IDBCreateCommand)", files::windows_search_error("获取 Windows Search 命令接口", win::E_POINTER)},
      {"CreateCommand", files::windows_search_error("创建 Windows Search 查询", 0)},
      {"Execute", "Windows Search 查询未返回结果集"},
      {"QueryInterface(IRowset)", files::windows_search_error("读取索引结果集", win::E_POINTER)},
      {"QueryInterface(IAccessor)", files::windows_search_error("获取索引行读取接口", win::E_POINTER)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    win::sim::oledb_log_clear();
    // Code 0 means success, and the third field withholds the object.
    ASSERT_TRUE(win::sim::search_fault({c.step, 0, true}));
    auto r = files::query_windows_search("a", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    expect_all_released();
    ASSERT_TRUE(win::sim::search_faults_clear());
  }
}

TEST_F(WindowsSearch, BatchesAndRowsFailingPartWayGiveNoPartialList) {
  std::vector<SearchIndexRow> rows;
  // Forty rows do not fit into one batch of 16, so the faults below can strike after some rows
  // have been read.
  for (int i = 0; i < 40; ++i) {
    rows.push_back(row("f" + std::to_string(i), "file:C:/f" + std::to_string(i)));
    rows.back().file_name = u"doc";
  }
  add(rows);
  // The second batch fails after 16 good rows. The caller gets the error and not those 16.
  ASSERT_TRUE(win::sim::search_fault({"GetNextRows", static_cast<win::HRESULT>(0x80004005u), false, 2}));
  EXPECT_EQ(files::query_windows_search("doc", 40).error(),
            files::windows_search_error("读取 Windows Search 结果", static_cast<win::HRESULT>(0x80004005u)));
  expect_all_released();

  ASSERT_TRUE(win::sim::search_faults_clear());
  // The second batch now reports success but comes without its array of handles. That counts as
  // the end of the rows, so the 16 of the first batch are a valid result.
  ASSERT_TRUE(win::sim::search_fault({"GetNextRows", 0, false, 2, true}));
  auto stopped = files::query_windows_search("doc", 40);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->size(), 16u);  // the batch without an array ends the reading
  expect_all_released();

  ASSERT_TRUE(win::sim::search_faults_clear());
  win::sim::oledb_log_clear();
  // Row 20 is the fourth of the second batch, so the failure comes while handles are still held.
  ASSERT_TRUE(win::sim::search_fault({"GetData", static_cast<win::HRESULT>(0x80004005u), false, 20}));
  EXPECT_EQ(files::query_windows_search("doc", 40).error(),
            files::windows_search_error("解析 Windows Search 结果", static_cast<win::HRESULT>(0x80004005u)));
  // The whole batch is given back, including the rows that had not been looked at yet.
  EXPECT_EQ(calls_with("ReleaseRows").back(), "Rowset::ReleaseRows(16)");
  expect_all_released();
}

TEST_F(WindowsSearch, AnApartmentThreadRunsTheQueryAndStaysInItsApartment) {
  add({row("a.txt", "file:C:/a.txt")});
  // Needs a thread of its own, because a thread's COM apartment is settled by its first
  // initialization and the test's thread must stay out of it.
  std::thread([] {
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
    auto hits = files::query_windows_search("a", 5);
    EXPECT_TRUE(hits) << hits.error();
    // Only the thread's own initialization is left: the query has neither added one nor taken this
    // one away.
    EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), 1u);
    win::CoUninitialize();
  }).join();
  EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), 0u);  // MTA given back
}

TEST_F(WindowsSearch, TheGlobalSearchRulesInOrder) {
  add({row("年度 报告.docx", "file:C:/d/r.docx", ".docx")});
  const std::string too_long = "搜索关键词不能超过 128 个字符";
  std::string astral128, astral129;
  // Each of these takes four bytes in UTF-8 and two units in UTF-16. That 128 of them pass the
  // length rule and fail only for want of a letter shows that the limit counts code points.
  for (int i = 0; i < 128; ++i) astral128 += "\xF0\x9F\x98\x80";  // U+1F600, outside the BMP
  astral129 = astral128 + "\xF0\x9F\x98\x80";
  // Exactly 128 characters with a single letter at the very end, the longest query that passes.
  std::string lettered128 = std::string(127, '.') + "a";
  // Cases that break two rules show the order. With a limit of 0, 129 symbols report the length,
  // "---" reports the missing letter or digit, and only "第1", which passes the other rules,
  // reports the limit.
  struct Case {
    std::string query;
    std::uint64_t limit;
    std::string error;  // "" for success
  } cases[] = {
      {"\xE3\x80\x80 \t", 5, "搜索关键词不能为空"},
      {astral129, 0, too_long},
      {lettered128, 5, ""},
      {lettered128 + "b", 5, too_long},
      {astral128, 5, "搜索关键词至少需要包含一个字母或数字"},
      {"...", 5, "搜索关键词至少需要包含一个字母或数字"},
      {"---", 0, "搜索关键词至少需要包含一个字母或数字"},
      {"a\x1B" "b", 5, "搜索关键词包含不支持的控制字符"},
      {"a\xC2\x85" "b", 5, ""},  // NEL is white space, gone before the check
      {"第1", 5, ""},
      {"第1", 0, "搜索结果数量必须大于 0"},
  };
  for (const Case& c : cases) {
    auto r = files::search_global_files(c.query, c.limit);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.query;
  }
  // The ideographic space U+3000 counts as white space: it is trimmed at the ends, and a mixed run
  // becomes one plain blank.
  EXPECT_EQ(files::collapse_search_white_space("\xE3\x80\x80 年度 \xE3\x80\x80\xE3\x80\x80 报告  "), "年度 报告");
  ASSERT_TRUE(files::search_global_files("\xE3\x80\x80年度\xE3\x80\x80  报告", 500));
  // A limit of 500 is cut to 50, while the limit of 1 below is passed on as it is.
  EXPECT_EQ(win::sim::search_statements().back(), files::windows_search_sql("年度 报告", 50));
  ASSERT_TRUE(files::search_global_files("年度", 1));
  EXPECT_EQ(win::sim::search_statements().back(), files::windows_search_sql("年度", 1));
  EXPECT_EQ(files::search_global_files("报告", 5)->size(), 1u);  // every ideograph begins a word
}

TEST_F(WindowsSearch, ACrawledFolderIsFoundByName) {
  // The five bytes written here are the size expected below.
  write("C:\\Data\\Quarter report.docx", "12345");
  mkdir("C:\\Data\\Reports");
  // Has to come before the crawl, which is what puts the file's time into the index.
  set_mtime("C:\\Data\\Quarter report.docx", 1709208000);
  ASSERT_TRUE(win::sim::search_index_crawl(u"C:\\Data", 5));
  auto hits = files::search_global_files("report", 10);
  ASSERT_TRUE(hits) << hits.error();
  // Both names have a word that begins with "report": the second word of the document, and
  // "Reports" with a longer ending and another case.
  ASSERT_EQ(hits->size(), 2u);
  std::map<std::string, records::GlobalSearchHit> by_name;
  for (const auto& h : *hits) by_name[h.name] = h;
  EXPECT_EQ(by_name["Quarter report.docx"].path, "C:\\Data\\Quarter report.docx");
  EXPECT_EQ(by_name["Quarter report.docx"].kind, FileKind::document);
  EXPECT_EQ(by_name["Quarter report.docx"].size, 5u);
  EXPECT_EQ(by_name["Quarter report.docx"].modifiedAt, std::optional<std::uint64_t>(1709208000));
  EXPECT_EQ(by_name["Reports"].kind, FileKind::folder);
  EXPECT_TRUE(files::search_global_files("uarter", 10)->empty());  // words match from their start
}

}  // namespace
