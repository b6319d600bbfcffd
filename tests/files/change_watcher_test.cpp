// The change-watcher mechanism over the session's directory changes (inotify underneath): events with
// the watched path joined with the entry, renames whole, overflows as rescans, a deleted folder's
// error, one watch dropped without the others, and the recursive mode.
#include "files/change_watcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "tests/base/eventually.h"
#include "tests/files/session_fixture.h"

namespace {

namespace fs = std::filesystem;

using files::ChangeEvent;
using files::ChangeKind;

// Collects what the watcher sends; `hold` makes the sink block so changes pile up behind it.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<files::ChangeResult> got;
  bool hold = false;

  files::ChangeSink sink() {
    return [this](files::ChangeResult r) {
      std::unique_lock lock(mu);
      got.push_back(std::move(r));
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
    };
  }
  // Waits (up to 10 s, or `ms`) until `pred` holds for what arrived.
  bool wait(const std::function<bool(const std::deque<files::ChangeResult>&)>& pred, int ms = 10000) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(got); });
  }
  bool saw_path(const std::string& path, int ms = 10000) {
    return wait([&](const auto& got) {
      for (const auto& r : got)
        if (r)
          for (const auto& p : r->paths)
            if (p == path) return true;
      return false;
    }, ms);
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

class ChangeWatcher : public files_test::SessionTest {};

TEST_F(ChangeWatcher, ReportsEntriesOfWatchedFoldersAndRenamesWhole) {
  mkdir("C:\\W\\Sub");
  Sink s;
  auto w = files::create_change_watcher(s.sink());
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->watch("C:\\W", false));
  EXPECT_FALSE(w->watch("C:\\Missing", false));
  write("C:\\W\\new.txt");
  EXPECT_TRUE(s.saw_path("C:\\W\\new.txt"));
  ASSERT_TRUE(win::MoveFileExW(u"C:\\W\\new.txt", u"C:\\W\\renamed.txt", 0));
  EXPECT_TRUE(s.wait([](const auto& got) {
    for (const auto& r : got)
      if (r && r->kind == ChangeKind::rename && r->paths == std::vector<std::string>{"C:\\W\\new.txt", "C:\\W\\renamed.txt"})
        return true;
    return false;
  }));
  write("C:\\W\\Sub\\deep.txt");
  write("C:\\W\\after.txt");
  EXPECT_TRUE(s.saw_path("C:\\W\\after.txt"));
  EXPECT_FALSE(s.saw_path("C:\\W\\Sub\\deep.txt", 0)) << "subfolders are not watched";
}

TEST_F(ChangeWatcher, RecordsThatDoNotFitArriveAsARescanWithoutPaths) {
  mkdir("C:\\W");
  Sink s;
  auto w = files::create_change_watcher_with_buffer(s.sink(), 64 * 1024);
  ASSERT_TRUE(w->watch("C:\\W", false));
  s.hold = true;
  write("C:\\W\\first");
  ASSERT_TRUE(s.saw_path("C:\\W\\first"));
  // While the reader waits in the sink, a burst of long names piles up: more than one buffer holds.
  const std::string long_name(200, 'n');
  for (int i = 0; i < 600; ++i) write("C:\\W\\" + long_name + std::to_string(i));
  s.release();
  EXPECT_TRUE(s.wait([](const auto& got) {
    for (const auto& r : got)
      if (r && r->kind == ChangeKind::rescan && r->paths.empty()) return true;
    return false;
  }));
}

TEST_F(ChangeWatcher, ADeletedFolderEndsItsOwnWatchOnly) {
  mkdir("C:\\A");
  mkdir("C:\\B");
  Sink s;
  auto w = files::create_change_watcher(s.sink());
  ASSERT_TRUE(w->watch("C:\\A", false));
  ASSERT_TRUE(w->watch("C:\\B", false));
  fs::remove_all(host("C:\\A"));
  EXPECT_TRUE(s.wait([](const auto& got) {
    for (const auto& r : got)
      if (!r && r.error().find("C:\\A") != std::string::npos) return true;
    return false;
  }));
  write("C:\\B\\still.txt");
  EXPECT_TRUE(s.saw_path("C:\\B\\still.txt"));
  EXPECT_TRUE(w->unwatch("C:\\A")) << "still listed until unwatched";
  EXPECT_TRUE(w->unwatch("C:\\B"));
  EXPECT_FALSE(w->unwatch("C:\\B"));
  write("C:\\B\\later.txt");
  EXPECT_FALSE(s.saw_path("C:\\B\\later.txt", 300));
}

TEST_F(ChangeWatcher, TheRecursiveModeReportsNestedEntries) {
  mkdir("C:\\Tree\\Sub");
  Sink s;
  auto w = files::create_change_watcher(s.sink());
  ASSERT_TRUE(w->watch("C:\\Tree", true));
  // The session's walk watches the subfolders just after the watch starts (a change there before is
  // reported as lost changes): a probe in Sub, written again until it is reported, says it has.
  bool armed = false;
  for (int i = 0; i < 50 && !armed; ++i) {
    const std::string probe = "C:\\Tree\\Sub\\probe" + std::to_string(i) + ".txt";
    write(probe);
    armed = s.saw_path(probe, 200);
  }
  ASSERT_TRUE(armed);
  write("C:\\Tree\\Sub\\deep.txt");
  EXPECT_TRUE(s.saw_path("C:\\Tree\\Sub\\deep.txt"));
}

// Every watched folder is read by the watcher's one reader: hundreds of folders cost no thread each,
// a change in any of them arrives, and an unwatched one falls silent while the others go on.
TEST_F(ChangeWatcher, ManyFoldersShareOneReader) {
  constexpr int kFolders = 300;
  const auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const auto folder = [](int i) { return "C:\\Many\\" + std::to_string(i); };
  for (int i = 0; i < kFolders; ++i) mkdir(folder(i));
  Sink s;
  auto w = files::create_change_watcher(s.sink());
  ASSERT_TRUE(w) << w.error();
  const std::size_t before = threads();  // with the reader
  for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(w->watch(folder(i), false)) << i;
  EXPECT_LE(threads(), before + 2);
  write(folder(kFolders - 1) + "\\last.txt");
  write(folder(0) + "\\first.txt");
  EXPECT_TRUE(s.saw_path(folder(kFolders - 1) + "\\last.txt"));
  EXPECT_TRUE(s.saw_path(folder(0) + "\\first.txt"));
  ASSERT_TRUE(w->unwatch(folder(1)));
  write(folder(1) + "\\unwatched.txt");
  write(folder(2) + "\\watched.txt");
  EXPECT_TRUE(s.saw_path(folder(2) + "\\watched.txt"));
  EXPECT_FALSE(s.saw_path(folder(1) + "\\unwatched.txt", 300));
  // Unwatching every folder and dropping the watcher gives back its reader.
  for (int i = 0; i < kFolders; ++i) {
    if (i == 1) continue;
    ASSERT_TRUE(w->unwatch(folder(i)));
  }
  *w = files::FolderWatch{};
  EXPECT_TRUE(test_support::eventually([&] { return threads() <= before; }, std::chrono::seconds(5)));
}

}  // namespace
