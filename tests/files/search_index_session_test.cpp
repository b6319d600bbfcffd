// The index over a simulated session: roots, the walk, and the loader, rebuild and watcher with real
// threads and files (fault scenarios), plus the watcher's timing rules on a manual clock.
#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include "files/search_index.h"
#include "tests/files/search_index_test_support.h"
#include "tests/files/session_fixture.h"
#include "tests/files/watcher_fixture.h"
#include "tests/base/eventually.h"
#include "tests/base/hostile_files.h"

namespace {

namespace fs = std::filesystem;
using files::IndexedItem;
using files::SearchItemKind;

std::vector<std::string> paths_of(const std::vector<IndexedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

class SearchIndexSession : public files_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    mkdir(kData);
    env.data_dir = host(kData);
    env.excluded = kData;
    env.roots = {kRoot};
    mkdir(kRoot);
  }
  void TearDown() override {
    stop();
    SessionTest::TearDown();
  }
  // States outlive every thread that uses them: they go after TearDown.
  files::SearchIndexState& fresh_state() { return states.emplace_back(); }
  void stop() {
    if (watcher) files::close_index_watcher(*watcher);
    if (loader.joinable()) loader.join();
    watcher.reset();
  }

  void start(files::SearchIndexState& s) {
    stop();
    watcher = files::start_index_watcher(s, env);
    loader = std::thread([this, &s] { files::run_search_index_loader(s, env, watcher); });
  }
  // Waits (up to 30 s) until `pred` holds.
  static bool eventually(const std::function<bool()>& pred) {
    return test_support::eventually(pred, std::chrono::seconds(30));
  }
  bool ready(files::SearchIndexState& s) {
    return eventually([&] { return files::status_copy(s).phase == "ready"; });
  }
  std::vector<std::string> found(files::SearchIndexState& s, const std::string& q, std::uint64_t limit = 100) {
    std::vector<std::string> out;
    auto r = files::search_index_state(s, q, "all", 0, limit);
    if (r)
      for (const auto& i : r->items) out.push_back(i.path);
    return out;
  }
  bool finds(files::SearchIndexState& s, const std::string& q, const std::string& path) {
    return eventually([&] {
      auto f = found(s, q);
      return std::find(f.begin(), f.end(), path) != f.end();
    });
  }

  static constexpr const char* kRoot = "C:\\Store";
  static constexpr const char* kData = "C:\\Users\\Data\\com.orvelane.rireririv";
  files::IndexEnvironment env;
  std::deque<files::SearchIndexState> states;
  std::shared_ptr<files::IndexWatcher> watcher;
  std::thread loader;
};

TEST_F(SearchIndexSession, RootsFromProfileProgramDataAndOtherFixedDrives) {
  const std::string profile = known_folder(win::FOLDERID_Profile);
  EXPECT_EQ(files::scan_index_roots(), (std::vector<std::string>{"C:\\ProgramData", profile}));
  ASSERT_TRUE(win::sim::set_drive_type(u'D', win::DRIVE_FIXED));
  ASSERT_TRUE(win::sim::set_drive_type(u'E', win::DRIVE_REMOVABLE));
  EXPECT_EQ(files::scan_index_roots(), (std::vector<std::string>{"D:\\", "C:\\ProgramData", profile}));
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"SystemDrive", nullptr));
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"ProgramData", u"C:\\Missing"));
  EXPECT_EQ(files::scan_index_roots(), (std::vector<std::string>{"D:\\", profile})) << "c:\\ is skipped as C: is assumed";
}

TEST_F(SearchIndexSession, WalkSkipsExcludedFoldersAndLinksAndDecidesKinds) {
  write("C:\\Store\\archive.tar.gz");
  write("C:\\Store\\photo.JPG");
  write("C:\\Store\\README");
  write("C:\\Store\\.gitignore");
  mkdir("C:\\Store\\backup.zip");
  write("C:\\Store\\RECOVERY\\hidden.txt");
  write("C:\\Store\\sub\\$Recycle.Bin\\gone.txt");
  write("C:\\Store\\sub\\recovery");  // a file of that name is indexed
  write("C:\\Store\\sub\\deep\\found.md");
  write("C:\\Target\\linked.txt");
  symlink("C:\\Target", "C:\\Store\\link");
  write("C:\\Store\\tagged\\inside.txt");
  ASSERT_TRUE(win::sim::set_reparse_tag(u"C:\\Store\\tagged", 0x80000013));  // no name-surrogate bit
  mkdir("C:\\Store\\own");
  write("C:\\Store\\own\\skip.txt");
  std::atomic<std::uint64_t> counter{0};
  std::vector<IndexedItem> got = files::scan_directory_tree(kRoot, "C:\\Store\\own", counter, {});
  std::map<std::string, SearchItemKind> kinds;
  for (const auto& e : got) kinds[e.path] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, SearchItemKind>{
                       {"C:\\Store\\archive.tar.gz", SearchItemKind::archive},
                       {"C:\\Store\\photo.JPG", SearchItemKind::image},
                       {"C:\\Store\\README", SearchItemKind::other},
                       {"C:\\Store\\.gitignore", SearchItemKind::other},
                       {"C:\\Store\\backup.zip", SearchItemKind::folder},
                       {"C:\\Store\\sub", SearchItemKind::folder},
                       {"C:\\Store\\sub\\recovery", SearchItemKind::other},
                       {"C:\\Store\\sub\\deep", SearchItemKind::folder},
                       {"C:\\Store\\sub\\deep\\found.md", SearchItemKind::document},
                       {"C:\\Store\\tagged", SearchItemKind::folder},
                       {"C:\\Store\\tagged\\inside.txt", SearchItemKind::document},
                   }));
  EXPECT_EQ(counter.load(), got.size());
  for (const auto& e : got)
    if (e.path == "C:\\Store\\photo.JPG") {
      EXPECT_EQ(e.size, 1u);
      EXPECT_TRUE(e.modifiedAt.has_value());
    }
  mkdir("C:\\Recovery\\x");
  EXPECT_TRUE(files::scan_directory_tree("C:\\Recovery", "", counter, {}).empty()) << "an excluded root yields nothing";
}

TEST_F(SearchIndexSession, FlushesEveryTenThousandEntries) {
  for (int f = 0; f < 5; ++f) {
    fs::create_directories(host("C:\\Store\\f" + std::to_string(f)));
    for (int i = 0; i < 5000 - 5 * (f == 0); ++i)  // 24,995 files and 5 folders
      std::ofstream(host("C:\\Store\\f" + std::to_string(f)) / ("n" + std::to_string(i)));
  }
  std::vector<std::uint64_t> flushes;
  std::atomic<std::uint64_t> counter{0};
  auto got = files::scan_directory_tree(kRoot, "", counter, [&](std::atomic<std::uint64_t>& c, std::uint64_t n) {
    c += n;
    flushes.push_back(n);
  });
  EXPECT_EQ(got.size(), 25000u);
  EXPECT_EQ(flushes, (std::vector<std::uint64_t>{10000, 10000, 5000}));
}

TEST_F(SearchIndexSession, FullBuildWritesTheSnapshotAndTheNextStartLoadsIt) {
  write("C:\\Store\\docs\\annual report.pdf");
  write(std::string(kData) + "\\own.txt");
  env.roots = {kRoot, kData};
  files::SearchIndexState& first = fresh_state();
  start(first);
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(found(first, "annual"), std::vector<std::string>{"C:\\Store\\docs\\annual report.pdf"});
  EXPECT_TRUE(found(first, "own").empty()) << "the index's own folder is excluded";
  EXPECT_TRUE(fs::exists(env.snapshot()));
  EXPECT_EQ(files::status_copy(first).rootCount, 2u);
  stop();

  // A change recorded in the journal by an earlier run is replayed over the snapshot.
  write("C:\\Store\\docs\\later.txt");
  ASSERT_TRUE(files::append_index_journal(env.journal(), {"C:\\Store\\docs\\later.txt"}));
  files::SearchIndexState& second = fresh_state();
  start(second);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(found(second, "later"), std::vector<std::string>{"C:\\Store\\docs\\later.txt"});
  EXPECT_EQ(files::status_copy(second).updatedAt, files::status_copy(first).updatedAt);
}

TEST_F(SearchIndexSession, BadSnapshotsRebuildAndNeverAnswerGarbage) {
  write("C:\\Store\\real.txt");
  const std::string good_prefix = R"({"version":2, "updatedAt":1, "roots":["C:\\Store"], "entries":[)";
  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"truncated", good_prefix + R"({"name":"ghost.txt","path":"C:\\Store\\ghost.txt","ki)"},
           {"corrupt", "\x01\x02 not json"},
           {"wrong version", R"({"version":1, "updatedAt":1, "roots":["C:\\Store"], "entries":[]})"},
           {"other roots", R"({"version":2, "updatedAt":1, "roots":["C:\\Else"], "entries":[]})"},
       }) {
    std::ofstream(env.snapshot(), std::ios::binary | std::ios::trunc) << c.text;
    files::SearchIndexState& s = fresh_state();
    start(s);
    ASSERT_TRUE(ready(s)) << c.name;
    EXPECT_EQ(files::status_copy(s).indexedCount, 1u) << c.name;
    EXPECT_EQ(found(s, "t"), std::vector<std::string>{"C:\\Store\\real.txt"}) << c.name;
    stop();
  }
  // A name that disagrees with its path: the path decides, so removal and search stay consistent.
  std::ofstream(env.snapshot(), std::ios::binary | std::ios::trunc)
      << R"({"version":2, "updatedAt":)" << files::unix_now(env.clock)
      << R"(, "roots":["C:\\Store"], "entries":[{"name":"zzz","path":"C:\\Store\\gone.txt","kind":"document","size":1,"modifiedAt":null},{"name":"real.txt","path":"C:\\Store\\real.txt","kind":"document","size":1,"modifiedAt":null}]})";
  ASSERT_TRUE(files::append_index_journal(env.journal(), {"C:\\Store\\gone.txt"}));
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  EXPECT_TRUE(found(s, "zzz").empty());
  EXPECT_EQ(found(s, "t"), std::vector<std::string>{"C:\\Store\\real.txt"});
}

// The journal while the data folder is full: the changes are applied and the status says the journal
// failed; once space is back the lines it missed go out whole with the next change and the status is
// clear; a restart then finds every change. A journal damaged beyond its tail makes a full build.
TEST_F(SearchIndexSession, AFullDiskUnderTheJournalLosesNoChangeAndTheStatusTellsTheTruth) {
  files_test::FakeWatcher fake;  // batches come from the test alone
  env.watcher_factory = fake.factory();
  write("C:\\Store\\before.txt");
  files::SearchIndexState& first = fresh_state();
  start(first);
  ASSERT_TRUE(ready(first));
  // Journal lines of earlier changes, so that the full disk's limit lies above the session's own files.
  ASSERT_TRUE(files::append_index_journal(env.journal(), std::vector<std::string>(2000, "C:\\Store\\before.txt")));
  std::vector<std::string> during;
  for (int n = 0; n < 300; ++n) {
    during.push_back("C:\\Store\\报告 during " + std::to_string(n) + ".txt");
    write(during.back());
  }
  {
    search_index_test::FullDisk full(fs::file_size(env.journal()) + 3000);
    files::process_index_batch(first, env, during);
  }
  std::optional<std::string> error = files::status_copy(first).error;
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("搜索索引增量记录失败: ")) << *error;
  EXPECT_EQ(files::status_copy(first).indexedCount, 1 + during.size()) << "applied all the same";
  write("C:\\Store\\after.txt");
  files::process_index_batch(first, env, {"C:\\Store\\after.txt"});
  EXPECT_EQ(files::status_copy(first).error, std::nullopt);
  stop();

  files::SearchIndexState& second = fresh_state();
  start(second);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(files::status_copy(second).indexedCount, 2 + during.size());
  EXPECT_EQ(found(second, "during 299"), std::vector<std::string>{during.back()});
  EXPECT_EQ(found(second, "after"), std::vector<std::string>{"C:\\Store\\after.txt"});
  EXPECT_GT(fs::file_size(env.journal()), 0u) << "replayed, not rebuilt";
  stop();

  // A record that does not read: the snapshot and the rest of the journal are not trusted.
  write("C:\\Store\\unjournaled.txt");
  std::ofstream(env.journal(), std::ios::binary | std::ios::app) << "\"C:\\\\Store\\\\x\"C:\\\\Store\\\\y\"\n";
  files::SearchIndexState& third = fresh_state();
  start(third);
  ASSERT_TRUE(ready(third));
  EXPECT_EQ(found(third, "unjournaled"), std::vector<std::string>{"C:\\Store\\unjournaled.txt"});
  EXPECT_EQ(files::read_index_journal(env.journal()).value(), std::vector<std::string>{});
}

// An index file replaced by what is no file (a FIFO, a link to /dev/zero, a folder) or by one that
// never ends (3 GiB without a line feed) is damaged: the start neither waits nor reads without end,
// keeps it aside, builds the index afresh from the disk and says so; the file's place holds a file of
// the program's own again, which the next start loads.
TEST_F(SearchIndexSession, AnIndexFileThatIsNoFileOrEndlessIsKeptAsideAndTheIndexBuiltAfresh) {
  files_test::FakeWatcher fake;
  env.watcher_factory = fake.factory();
  write("C:\\Store\\real.txt");
  using test_support::Planted;
  struct Case {
    bool snapshot;  // else the journal, beside a snapshot that loads
    Planted planted;
  };
  for (const Case& c : {Case{true, Planted::fifo}, Case{true, Planted::endless}, Case{true, Planted::folder},
                        Case{true, Planted::huge}, Case{false, Planted::fifo}, Case{false, Planted::endless},
                        Case{false, Planted::folder}, Case{false, Planted::huge}}) {
    const fs::path place = c.snapshot ? env.snapshot() : env.journal();
    SCOPED_TRACE(place.filename().string() + " as " + test_support::planted_name(c.planted));
    files::SearchIndexState& before = fresh_state();
    start(before);
    ASSERT_TRUE(ready(before));
    stop();
    for (const auto& e : fs::directory_iterator(place.parent_path()))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove_all(e.path());
    test_support::plant(place, c.planted);

    files::SearchIndexState& s = fresh_state();
    start(s);
    ASSERT_TRUE(ready(s));
    EXPECT_EQ(found(s, "real"), std::vector<std::string>{"C:\\Store\\real.txt"});
    const std::optional<std::string> error = files::status_copy(s).error;
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(std::string(files::kIndexFileKeptAside) + place.filename().string() + ".corrupt-")) << *error;
    const fs::path kept = place.parent_path() / error->substr(files::kIndexFileKeptAside.size());
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << "the damage is kept";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place))) << "a file of the program's own in its place";
    stop();
    fs::remove_all(kept);
  }
  files::SearchIndexState& again = fresh_state();
  start(again);
  ASSERT_TRUE(ready(again));
  EXPECT_EQ(files::status_copy(again).error, std::nullopt) << "loaded";
}

// A journal replaced by a FIFO while the program runs takes no line and holds no batch up: the FIFO
// is kept aside, the batch goes to a fresh journal and into the index, and a snapshot then holds what
// the lost journal held; a restart finds every change.
TEST_F(SearchIndexSession, AJournalReplacedByAFifoWhileRunningIsKeptAsideAndChangesGoOn) {
  files_test::FakeWatcher fake;
  env.watcher_factory = fake.factory();
  write("C:\\Store\\before.txt");
  files::SearchIndexState& first = fresh_state();
  start(first);
  ASSERT_TRUE(ready(first));
  write("C:\\Store\\journaled.txt");
  files::process_index_batch(first, env, {"C:\\Store\\journaled.txt"});
  test_support::plant(env.journal(), test_support::Planted::fifo);
  write("C:\\Store\\later.txt");
  files::process_index_batch(first, env, {"C:\\Store\\later.txt"});
  EXPECT_EQ(found(first, "later"), std::vector<std::string>{"C:\\Store\\later.txt"});
  const std::optional<std::string> error = files::status_copy(first).error;
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(files::kIndexFileKeptAside)) << *error;
  EXPECT_TRUE(fs::is_fifo(env.data_dir / error->substr(files::kIndexFileKeptAside.size())));
  ASSERT_TRUE(fs::is_regular_file(env.journal()));
  EXPECT_EQ(files::read_index_journal(env.journal()).value(), std::vector<std::string>{}) << "folded into a snapshot";
  stop();

  files::SearchIndexState& second = fresh_state();
  start(second);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(found(second, "journaled"), std::vector<std::string>{"C:\\Store\\journaled.txt"});
  EXPECT_EQ(found(second, "later"), std::vector<std::string>{"C:\\Store\\later.txt"});
}

TEST_F(SearchIndexSession, UnwritableSnapshotStillPublishesAndKeepsTheJournal) {
  write("C:\\Store\\a.txt");
  ASSERT_TRUE(files::append_index_journal(env.journal(), {"C:\\Store\\a.txt"}));
  files::SearchIndexState& s = fresh_state();
  {
    search_index_test::FullDisk full(0);  // no write takes a byte
    start(s);
    ASSERT_TRUE(ready(s));
  }
  files::SearchIndexStatus st = files::status_copy(s);
  EXPECT_TRUE(st.error.has_value());
  EXPECT_EQ(st.indexedCount, 1u);
  EXPECT_GT(fs::file_size(env.journal()), 0u);
}

TEST_F(SearchIndexSession, NoRootsPublishesEmptyAndSaysSo) {
  env.roots.clear();
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(eventually([&] { return files::status_copy(s).error == std::optional<std::string>("没有可监听的搜索索引目录"); }));
  EXPECT_EQ(files::status_copy(s).phase, "ready");
  EXPECT_EQ(files::status_copy(s).indexedCount, 0u);
}

TEST_F(SearchIndexSession, FailedWatcherErrorOutlivesLaterPublications) {
  env.watcher_factory = [](files::ChangeSink) -> base::Result<files::FolderWatch> { return base::err("no watches"); };
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(eventually([&] { return files::status_copy(s).error == std::optional<std::string>("文件索引监听启动失败: no watches"); }));
  files::rebuild_search_index(s, env);
  EXPECT_EQ(files::status_copy(s).error, "文件索引监听启动失败: no watches");
}

TEST_F(SearchIndexSession, ConcurrentFirstCallsStartOneLoader) {
  files::SearchIndexState& s = fresh_state();
  std::atomic<int> resolved{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      files::ensure_search_index_started(s, [&]() -> base::Result<files::IndexEnvironment> {
        ++resolved;
        return base::err("no folder");
      });
    });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(eventually([&] { return files::status_copy(s).phase == "error"; }));
  EXPECT_EQ(files::status_copy(s).error, "无法确定搜索索引缓存目录: no folder");
  EXPECT_EQ(resolved.load(), 1);
}

// The first ask is answered with the loader's phase: it turns "loading" before the change watcher is
// set up (here held until the phase is seen), and the set-up's outcome still reaches the status.
TEST_F(SearchIndexSession, ThePhaseTurnsLoadingBeforeTheWatcherIsSetUp) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  env.watcher_factory = [released](files::ChangeSink) -> base::Result<files::FolderWatch> {
    released.wait();
    return base::err("held");
  };
  files::SearchIndexState& s = fresh_state();
  files::ensure_search_index_started(s, [this]() -> base::Result<files::IndexEnvironment> { return env; });
  const bool loading = eventually([&] { return files::status_copy(s).phase == "loading"; });
  release.set_value();
  EXPECT_TRUE(loading) << "the phase while the watcher was being set up: " << files::status_copy(s).phase;
  ASSERT_TRUE(eventually([&] { return files::status_copy(s).error == std::optional<std::string>("文件索引监听启动失败: held"); }));
  EXPECT_EQ(files::status_copy(s).phase, "ready");
}

// ---- with the session's own change watcher ----

TEST_F(SearchIndexSession, CreatedFileAndRenamedFolderOfAThousandFiles) {
  for (int i = 0; i < 1000; ++i) write("C:\\Store\\old\\item" + std::to_string(i) + ".txt");
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  write("C:\\Store\\fresh-note.txt");
  EXPECT_TRUE(finds(s, "fresh-note", "C:\\Store\\fresh-note.txt"));
  ASSERT_TRUE(win::MoveFileExW(u"C:\\Store\\old", u"C:\\Store\\renamed", 0));
  EXPECT_TRUE(finds(s, "item999.txt", "C:\\Store\\renamed\\item999.txt"));
  ASSERT_TRUE(eventually([&] { return found(s, "item", 100).size() == 100 && files::status_copy(s).indexedCount == 1002; }));
  EXPECT_TRUE(found(s, "old").empty());
  // A folder created with content already in it.
  fs::create_directories(host("C:\\Store\\made\\inner"));
  std::ofstream(host("C:\\Store\\made\\inner\\quick.txt"));
  EXPECT_TRUE(finds(s, "quick", "C:\\Store\\made\\inner\\quick.txt"));
}

// A file renamed and at once its folder: the watcher's batch reads the file's new name under the old
// folder's path after that folder moved, and must not find it there, as Windows would not.
TEST_F(SearchIndexSession, AFileRenamedAndAtOnceItsFolderIsFoundOnlyAtItsNewPath) {
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  write("C:\\Store\\Documents\\丙夹\\旧名七.txt");
  ASSERT_TRUE(finds(s, "名七", "C:\\Store\\Documents\\丙夹\\旧名七.txt"));
  const fs::path folder = host("C:\\Store\\Documents\\丙夹");
  fs::rename(folder / "旧名七.txt", folder / "新名七.txt");
  fs::rename(folder, folder.parent_path() / "丁夹");
  ASSERT_TRUE(finds(s, "名七", "C:\\Store\\Documents\\丁夹\\新名七.txt"));
  EXPECT_EQ(found(s, "名七"), std::vector<std::string>{"C:\\Store\\Documents\\丁夹\\新名七.txt"});
}

// Changes made while the watcher may still be watching the tree's folders one by one, after the
// scan has read them, are found wherever its walk had come: a folder it comes to too late reports
// lost changes, and the index lists the folders changed since then again.
TEST_F(SearchIndexSession, ChangesMadeWhileTheWatcherIsSetUpAreFound) {
  constexpr int kTops = 40, kEach = 40;
  const auto folder = [](int t, int i) { return "C:\\Store\\" + std::to_string(t) + "\\" + std::to_string(i); };
  for (int t = 0; t < kTops; ++t)
    for (int i = 0; i < kEach; ++i) write(folder(t, i) + "\\old.txt");
  env.after_scan = [&] {
    write(folder(kTops - 1, kEach - 1) + "\\made-at-start.txt");
    fs::remove(host(folder(kTops - 2, kEach - 2) + "\\old.txt"));
    fs::rename(host(folder(kTops - 3, kEach - 3) + "\\old.txt"), host(folder(kTops - 3, kEach - 3) + "\\renamed-at-start.txt"));
  };
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  EXPECT_TRUE(finds(s, "made-at-start", folder(kTops - 1, kEach - 1) + "\\made-at-start.txt"));
  EXPECT_TRUE(finds(s, "renamed-at-start", folder(kTops - 3, kEach - 3) + "\\renamed-at-start.txt"));
  const auto indexed = [&](const std::string& path) {
    auto r = s.index.read();
    return r && files::find_item_by_path((*r)->index, path).has_value();
  };
  EXPECT_TRUE(eventually([&] {
    return !indexed(folder(kTops - 2, kEach - 2) + "\\old.txt") && !indexed(folder(kTops - 3, kEach - 3) + "\\old.txt");
  }));
  auto all = files::search_index_state(s, "old.txt", "all", 0, 1);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, static_cast<std::uint64_t>(kTops * kEach - 2));
}

TEST_F(SearchIndexSession, FilesCreatedWhileTheFirstScanRunsAreFoundOnceReady) {
  write("C:\\Store\\before.txt");
  env.after_scan = [this] { write("C:\\Store\\during-scan.txt"); };
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  EXPECT_TRUE(finds(s, "during", "C:\\Store\\during-scan.txt"));
  auto journal = files::read_index_journal(env.journal());
  ASSERT_TRUE(journal);
  EXPECT_NE(std::find(journal->begin(), journal->end(), "C:\\Store\\during-scan.txt"), journal->end());
}

TEST_F(SearchIndexSession, JournalCompactionKeepsTheIndexEqual) {
  write("C:\\Store\\a.txt");
  env.journal_compact_bytes = 1;
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  const std::uint64_t built = *files::status_copy(s).updatedAt;
  write("C:\\Store\\b.txt");
  ASSERT_TRUE(finds(s, "b.txt", "C:\\Store\\b.txt"));
  ASSERT_TRUE(eventually([&] { return fs::file_size(env.journal()) == 0; }));
  auto snap = files::load_index_snapshot(env.snapshot(), env.roots);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->updatedAt, built) << "the last full build's time is kept";
  std::vector<std::string> saved;
  for (const auto& e : snap->entries) saved.push_back(e.path);
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"C:\\Store\\a.txt", "C:\\Store\\b.txt"}));
}

// ---- timing and concurrency with a watcher the test drives ----

TEST_F(SearchIndexSession, EventStormStillDeliversABatchAfterTwoSeconds) {
  files_test::FakeWatcher fake;
  files_test::LoopClock loop;
  env.watcher_factory = fake.factory();
  env.clock = loop.clock;
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  write("C:\\Store\\storm.txt");
  auto begun = [&] { return loop.clock.waits_begun(); };
  std::uint64_t waits = begun();
  loop.clock.wait_for_waits_begun(waits = std::max<std::uint64_t>(waits, 1));
  // An event every 500 ms: the quiet rule alone would never fire.
  for (int i = 0; i < 4; ++i) {
    waits = begun();
    fake.change({"C:\\Store\\storm.txt"});
    loop.clock.wait_for_waits_begun(waits + 1);
    EXPECT_EQ(files::index_watcher_batches(*watcher), 0u) << i;
    waits = begun();
    loop.pass_ms(500);
  }
  loop.clock.wait_for_waits_begun(waits + 1);  // 2 s after the first pending change
  EXPECT_EQ(files::index_watcher_batches(*watcher), 1u);
  EXPECT_EQ(found(s, "storm"), std::vector<std::string>{"C:\\Store\\storm.txt"});
}

// Changes whose events were lost come back by listing the folders that changed, not by a full scan:
// a folder whose time moved long ago as well as ones changed within the same second as the build.
TEST_F(SearchIndexSession, OverflowIsRecoveredFromChangedFoldersWithoutARebuild) {
  files_test::FakeWatcher fake;
  env.watcher_factory = fake.factory();
  write("C:\\Store\\keep.txt");
  write("C:\\Store\\sub\\old.txt");
  write("C:\\Store\\sub\\inner\\doomed.txt");
  write("C:\\Store\\aged\\before.txt");
  write("C:\\Store\\moving\\content.txt");
  write("C:\\Store\\quiet\\untouched.txt");
  set_mtime("C:\\Store\\aged", 1000000);
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  write("C:\\Store\\sub\\inner\\new.txt");
  fs::remove(host("C:\\Store\\sub\\inner\\doomed.txt"));
  ASSERT_TRUE(win::MoveFileExW(u"C:\\Store\\moving", u"C:\\Store\\moved", 0));
  write("C:\\Store\\sub\\old.txt", "longer content");
  write("C:\\Store\\sub\\added.txt");
  write("C:\\Store\\aged\\after.txt");
  set_mtime("C:\\Store\\aged", 2000000);  // moved, but far outside the window of the loss
  fake.change({}, files::ChangeKind::rescan);
  EXPECT_TRUE(finds(s, "new.txt", "C:\\Store\\sub\\inner\\new.txt"));
  EXPECT_TRUE(finds(s, "content", "C:\\Store\\moved\\content.txt"));
  EXPECT_TRUE(finds(s, "after", "C:\\Store\\aged\\after.txt"));
  EXPECT_TRUE(found(s, "doomed").empty());
  EXPECT_TRUE(found(s, "moving").empty());
  auto old = files::search_index_state(s, "old.txt", "all", 0, 1);
  ASSERT_TRUE(old && old->items.size() == 1);
  EXPECT_EQ(old->items[0].size, 14u) << "a file listed again with another size is read again";
  EXPECT_EQ(files::index_watcher_rebuilds(*watcher), 0u);
  EXPECT_EQ(files::index_watcher_recoveries(*watcher), 1u);
  // keep, sub, old, added, inner, new, aged, before, after, moved, content, quiet, untouched.
  EXPECT_EQ(files::status_copy(s).indexedCount, 13u);
}

// What changed while the program was closed (or open before its index started) is not in the
// snapshot, the journal or any event: the load lists again the folders whose time moved since the
// snapshot was written, and walks the folders new to the index, before any event comes.
TEST_F(SearchIndexSession, ALoadedSnapshotListsTheFoldersChangedSinceItWasWritten) {
  write("C:\\Store\\docs\\draft plan.txt");
  write("C:\\Store\\docs\\归档.zip");
  write("C:\\Store\\docs\\keep.txt");
  write("C:\\Store\\old-name\\inside.txt");
  write("C:\\Store\\doomed\\deep\\lost.txt");
  write("C:\\Store\\quiet\\untouched.txt");
  set_mtime("C:\\Store\\quiet", 1000000);
  files::SearchIndexState& first = fresh_state();
  start(first);
  ASSERT_TRUE(ready(first));
  ASSERT_TRUE(finds(first, "归档", "C:\\Store\\docs\\归档.zip"));
  stop();

  // Closed: a rename, two deletes, a folder of three reports with a folder in it, a renamed folder.
  ASSERT_TRUE(win::MoveFileExW(u"C:\\Store\\docs\\draft plan.txt", u"C:\\Store\\docs\\final plan.txt", 0));
  fs::remove(host("C:\\Store\\docs\\归档.zip"));
  fs::remove_all(host("C:\\Store\\doomed"));
  for (const char* name : {"q1 report.docx", "q2 report.docx", "q3 report.docx"})
    write(std::string("C:\\Store\\reports\\") + name);
  write("C:\\Store\\reports\\notes\\deeper\\q4 report.docx");
  ASSERT_TRUE(win::MoveFileExW(u"C:\\Store\\old-name", u"C:\\Store\\new-name", 0));
  // A folder whose time did not move is not listed: a file rewritten in place there keeps its old size
  // until a change report of its own.
  write("C:\\Store\\quiet\\untouched.txt", "rewritten");
  set_mtime("C:\\Store\\quiet", 1000000);

  files_test::FakeWatcher fake;  // no event ever comes
  env.watcher_factory = fake.factory();
  files::SearchIndexState& second = fresh_state();
  start(second);
  ASSERT_TRUE(ready(second));
  ASSERT_TRUE(eventually([&] { return files::index_watcher_batches(*watcher) == 1; }));
  EXPECT_EQ(found(second, "plan"), std::vector<std::string>{"C:\\Store\\docs\\final plan.txt"});
  EXPECT_TRUE(found(second, "归档").empty());
  EXPECT_TRUE(found(second, "lost").empty());
  EXPECT_TRUE(found(second, "doomed").empty());
  std::vector<std::string> reports = found(second, "report");
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"C:\\Store\\reports",
                                               "C:\\Store\\reports\\notes\\deeper\\q4 report.docx",
                                               "C:\\Store\\reports\\q1 report.docx",
                                               "C:\\Store\\reports\\q2 report.docx",
                                               "C:\\Store\\reports\\q3 report.docx"}));
  EXPECT_EQ(found(second, "deeper"), std::vector<std::string>{"C:\\Store\\reports\\notes\\deeper"});
  EXPECT_EQ(found(second, "inside"), std::vector<std::string>{"C:\\Store\\new-name\\inside.txt"});
  EXPECT_TRUE(found(second, "old-name").empty());
  auto quiet = files::search_index_state(second, "untouched", "all", 0, 1);
  ASSERT_TRUE(quiet && quiet->items.size() == 1);
  EXPECT_EQ(quiet->items[0].size, 1u);
  // docs, keep, final plan, quiet, untouched, reports, three reports, notes, deeper, q4, new-name, inside.
  EXPECT_EQ(files::status_copy(second).indexedCount, 14u);
  stop();

  // The changes found went to the journal, so the next start has them without listing anything.
  auto journal = files::read_index_journal(env.journal());
  ASSERT_TRUE(journal);
  EXPECT_NE(std::find(journal->begin(), journal->end(), "C:\\Store\\docs\\归档.zip"), journal->end());
  files::SearchIndexState& third = fresh_state();
  start(third);
  ASSERT_TRUE(ready(third));
  EXPECT_EQ(found(third, "plan"), std::vector<std::string>{"C:\\Store\\docs\\final plan.txt"});
  EXPECT_EQ(files::status_copy(third).indexedCount, 14u);
}

// A folder's recorded time is not enough where it moved within the same second: one whose time is at
// or after the snapshot's own write is listed even when it equals the record.
TEST_F(SearchIndexSession, AFolderDatedAfterTheSnapshotIsListedEvenWhenItsTimeIsAsRecorded) {
  files_test::FakeWatcher fake;
  env.watcher_factory = fake.factory();
  const long long later = files::unix_now(env.clock) + 3600;
  write("C:\\Store\\a\\first.txt");
  set_mtime("C:\\Store\\a", later);
  files::SearchIndexState& first = fresh_state();
  start(first);
  ASSERT_TRUE(ready(first));
  stop();
  write("C:\\Store\\a\\second.txt");
  set_mtime("C:\\Store\\a", later);
  files::SearchIndexState& second = fresh_state();
  start(second);
  ASSERT_TRUE(ready(second));
  EXPECT_TRUE(finds(second, "second", "C:\\Store\\a\\second.txt"));
}

// Several threads list the folders; the result keeps the one-thread walk's order.
TEST_F(SearchIndexSession, ThreadsLeaveTheWalkOrderAlone) {
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 4; ++b)
      for (int f = 0; f < 5; ++f)
        write("C:\\Store\\a" + std::to_string(a) + "\\b" + std::to_string(b) + "\\f" + std::to_string(f) + ".txt");
  write("C:\\Store\\top.txt");
  std::atomic<std::uint64_t> counter{0};
  const std::vector<std::string> one = paths_of(files::scan_directory_tree(kRoot, "", counter, {}, 1));
  ASSERT_EQ(one.size(), 6u + 24u + 120u + 1u);
  for (int round = 0; round < 5; ++round) EXPECT_EQ(paths_of(files::scan_directory_tree(kRoot, "", counter, {}, 6)), one);
}

// The full build adds each folder while the walk goes on; its snapshot must be byte for byte the one
// of the entries listed first and then built one by one, over several roots, in root order.
TEST_F(SearchIndexSession, BuildBesideTheWalkWritesTheSnapshotOfTheSerialBuild) {
  const std::string second = "C:\\Other";
  for (int a = 0; a < 12; ++a)
    for (int f = 0; f < 40; ++f) {
      const std::string n = std::to_string(a) + "\\f" + std::to_string(f);
      write(std::string(kRoot) + "\\a" + n + (f % 3 ? ".txt" : ".JPG"), std::string(static_cast<std::size_t>(f), 'x'));
      if (f % 4 == 0) write(second + "\\报告" + n + ".pdf");
    }
  write(std::string(kRoot) + "\\Recovery\\hidden.txt");
  write(std::string(kRoot) + "\\a1\\sub\\deep\\Doc.TXT");
  const std::vector<std::string> roots{kRoot, second};
  std::atomic<std::uint64_t> flushed{0};
  const files::ScanProgress count = [&](std::atomic<std::uint64_t>& c, std::uint64_t n) {
    c += n;
    flushed += n;
  };
  const files::SearchIndex serial = files::build_search_index(files::scan_all_index_roots(roots, "", {}));
  ASSERT_EQ(serial.size(), 12u + 12u * 40u + 12u * 10u + 12u + 3u);
  auto bytes = [&](const files::SearchIndex& index, const std::string& name) {
    const fs::path file = host(kData) / name;
    EXPECT_TRUE(files::write_index_snapshot(file, roots, 7, index));
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string want = bytes(serial, "serial.json");
  for (int round = 0; round < 5; ++round) {
    flushed = 0;
    EXPECT_EQ(bytes(files::scan_roots_into_index(roots, "", count), "beside.json"), want) << round;
    EXPECT_EQ(flushed.load(), serial.size());  // every entry reported once
  }
}

TEST_F(SearchIndexSession, OverflowsAndEndedWatchesRecoverWhileEverythingRunsTogether) {
  files_test::FakeWatcher fake;
  env.watcher_factory = fake.factory();
  files::SearchIndexState& s = fresh_state();
  start(s);
  ASSERT_TRUE(ready(s));
  write("C:\\Store\\unreported.txt");  // no event: only a rescan finds it
  fake.change({}, files::ChangeKind::rescan);
  EXPECT_TRUE(finds(s, "unreported", "C:\\Store\\unreported.txt"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 3; ++t)
    searchers.emplace_back([&] {
      while (!stop) {
        (void)files::search_index_state(s, "t", "all", 0, 10);
        (void)files::status_copy(s);
      }
    });
  for (int i = 0; i < 20; ++i) {
    write("C:\\Store\\busy" + std::to_string(i) + ".txt");
    fake.change({"C:\\Store\\busy" + std::to_string(i) + ".txt"});
    if (i % 5 == 0) fake.change({}, files::ChangeKind::rescan);
    if (i % 7 == 0) fake.error("watch ended");
  }
  EXPECT_TRUE(finds(s, "busy19", "C:\\Store\\busy19.txt"));
  // Overflows are recovered by listing changed folders; ended watches by a full rebuild.
  EXPECT_TRUE(eventually([&] { return files::index_watcher_rebuilds(*watcher) >= 1; }));
  EXPECT_GE(files::index_watcher_recoveries(*watcher), 1u);
  stop = true;
  for (auto& t : searchers) t.join();
  EXPECT_TRUE(eventually([&] { return files::status_copy(s).indexedCount == 21; }));
}

TEST_F(SearchIndexSession, DayOldSnapshotIsRebuiltTenSecondsAfterTheLoad) {
  files_test::FakeWatcher fake;
  struct Case {
    std::int64_t age;
    bool rebuilt;
  };
  for (const Case& c : std::vector<Case>{{86399, false}, {86400, true}, {-86400, true}, {-100, false}}) {
    files_test::LoopClock loop;
    env.clock = loop.clock;
    env.watcher_factory = fake.factory();
    const std::uint64_t now = files::unix_now(loop.clock);
    ASSERT_TRUE(files::write_index_snapshot(env.snapshot(), env.roots, now - c.age, files::new_search_index()));
    write("C:\\Store\\new.txt");
    files::SearchIndexState& s = fresh_state();
    start(s);
    ASSERT_TRUE(ready(s));
    if (c.rebuilt) {
      loop.clock.wait_for_waiters(2);  // the watcher's wait and the rebuild delay
      loop.pass_ms(9999);
      EXPECT_EQ(files::index_watcher_rebuilds(*watcher), 0u);
      loop.pass_ms(1);
      EXPECT_TRUE(eventually([&] { return files::index_watcher_rebuilds(*watcher) == 1; })) << c.age;
      EXPECT_EQ(found(s, "new"), std::vector<std::string>{"C:\\Store\\new.txt"});
    } else {
      loader.join();  // the loader ends at once: no rebuild to wait for
      EXPECT_EQ(files::index_watcher_rebuilds(*watcher), 0u) << c.age;
    }
    stop();
    fs::remove(host("C:\\Store\\new.txt"));
  }
}

}  // namespace
