// The file-browser watcher: keys, the watch set a page asks for, which folders a change marks, and the
// 300 ms quiet period on virtual time.
#include "files/file_browser_watcher.h"

#include "tests/base/eventually.h"
#include "tests/files/watcher_fixture.h"

namespace {

using files_test::FakeWatcher;
using files_test::LoopClock;
using Keys = std::vector<std::string>;

// Runs the file-browser watcher's loop on a thread with a fake watcher, a made-up set of folders
// and virtual time. A test sends the list of folders a page wants, then has the fake report
// changes, and reads which watch calls the loop made and which keys it emitted. The helpers wait
// for delivery after each message, so time moves on after the loop has seen it. The constructor
// returns once the loop is waiting, so a test can begin at once.
struct BrowserLoop {
  FakeWatcher fake;
  LoopClock time;
  // Looked up by exact text, so each spelling a test requests needs its own entry. "C:\Missing" is
  // left out on purpose, to act as a folder that does not exist.
  std::set<std::string> folders = {"C:\\Users\\Ann\\Docs", "C:\\Users\\Ann\\Docs\\", "c:/users/ann/docs", "D:\\",
                                   "C:\\Other", "C:\\Third"};
  std::optional<base::Sender<files::FileBrowserWatchMessage>> tx;
  std::thread thread;

  BrowserLoop() {
    files::FileBrowserWatcherPorts ports;
    ports.create_watcher = fake.factory();
    ports.is_directory = [this](const std::string& p) { return folders.count(p) > 0; };
    ports.emit_changed = [this](const Keys& keys) { fake.emit(keys); };
    ports.print = [this](const std::string& l) { fake.print(l); };
    ports.clock = time.clock;
    // The channel gets the virtual clock too, so that the loop's timed waits follow the time the
    // test sets.
    auto [s, r] = base::channel<files::FileBrowserWatchMessage>(time.clock);
    // A copy stays with the test for its requests; the original sender is moved into the loop with
    // the receiver.
    tx.emplace(s);
    thread = std::thread([ports, r = std::move(r), s = std::move(s)]() mutable {
      files::file_browser_watcher_loop(ports, std::move(r), std::move(s));
    });
    time.loop_waiting();
  }
  ~BrowserLoop() {
    // The loop holds a sending side itself, as in the program; the test ends it by dropping the fake's sink
    // and its own sides, then joins through a closed channel.
    {
      std::lock_guard lock(fake.mu);
      fake.sink = nullptr;
    }
    tx.reset();
    thread.detach();
  }
  void request(Keys paths) {
    ASSERT_TRUE(tx->send(files::FileBrowserWatchMessage{std::move(paths), std::nullopt}));
    time.delivered();
  }
  void change(Keys paths) {
    fake.change(std::move(paths));
    time.delivered();
  }
  // Takes the recorded calls and leaves the list empty, so each check sees what happened since the
  // one before.
  std::vector<std::string> calls() {
    std::lock_guard lock(fake.mu);
    std::vector<std::string> out;
    out.swap(fake.calls);
    return out;
  }
};

TEST(WatchPathKey, IgnoresCaseSlashesAndTrailingBackslashes) {
  // A drive root loses its backslash and becomes "d:", and a path of backslashes alone becomes
  // empty. Lower-casing reaches beyond ASCII, as the last case shows.
  EXPECT_EQ(files::watch_path_key("C:\\Users\\Ann\\Docs\\"), "c:\\users\\ann\\docs");
  EXPECT_EQ(files::watch_path_key("c:/users/ann/docs"), "c:\\users\\ann\\docs");
  EXPECT_EQ(files::watch_path_key("D:\\"), "d:");
  EXPECT_EQ(files::watch_path_key("\\\\\\"), "");
  EXPECT_EQ(files::watch_path_key("C:\\ÄÖ"), "c:\\äö");
}

TEST(FileBrowserWatcher, SpellingsOfOneFolderAreOneWatchAndAChangeNamesItsKey) {
  BrowserLoop b;
  b.request({"C:\\Users\\Ann\\Docs\\", "c:/users/ann/docs"});
  EXPECT_EQ(b.calls(), Keys{"watch c:/users/ann/docs"}) << "the later spelling stays";
  // The path mixes both slashes as a watcher might report it; its folder still has to match the
  // key with backslashes.
  b.change({"c:/users/ann/docs\\new.txt"});
  b.time.pass_ms(299);
  EXPECT_EQ(b.fake.emissions(), 0u);
  b.time.time_out_after_ms(1);
  ASSERT_EQ(b.fake.emissions(), 1u);
  EXPECT_EQ(b.fake.emitted[0], Keys{"c:\\users\\ann\\docs"});
}

TEST(FileBrowserWatcher, DriveRootsSubfoldersAndDeeperPaths) {
  BrowserLoop b;
  // The key of a root is "d:", so the parent of D:\new.txt must be brought to the same form, or
  // changes in a root would be lost.
  b.request({"D:\\", "C:\\Other"});
  b.change({"D:\\new.txt"});
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emitted.back(), Keys{"d:"});
  b.change({"C:\\Other\\sub"});  // a subfolder made or removed
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emitted.back(), Keys{"c:\\other"});
  // The path's parent is C:\Other\sub, which is not watched, and neither is the path itself, so no
  // key is marked and the count stays at 2.
  b.change({"C:\\Other\\sub\\deeper.txt"});
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emitted.size(), 2u) << "two levels below marks nothing";
  b.change({"C:\\Other"});  // the folder itself
  b.time.time_out_after_ms(300);
  ASSERT_EQ(b.fake.emitted.size(), 3u);
  EXPECT_EQ(b.fake.emitted.back(), Keys{"c:\\other"});
}

TEST(FileBrowserWatcher, ChangesInSeveralFoldersAreOneEventInKeyOrder) {
  BrowserLoop b;
  b.request({"C:\\Third", "C:\\Other", "D:\\"});
  // The changes come 200 ms apart, so 400 ms have passed since the first when the last arrives. An
  // event is still due 300 ms after the last one, because each change restarts the wait.
  b.change({"C:\\Third\\a"});
  b.time.pass_ms(200);
  b.change({"D:\\b"});
  b.time.pass_ms(200);
  b.change({"C:\\Other\\c", "C:\\Third\\d"});
  b.time.time_out_after_ms(300);
  ASSERT_EQ(b.fake.emissions(), 1u);
  // Sorted by key, not by request or arrival, and C:\Third is named once although it changed
  // twice.
  EXPECT_EQ(b.fake.emitted[0], (Keys{"c:\\other", "c:\\third", "d:"}));
  b.change({});  // records lost: every watched folder
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emitted[1], (Keys{"c:\\other", "c:\\third", "d:"}));
}

TEST(FileBrowserWatcher, RequestsChangeOnlyWhatDiffersAndDropPendingKeys) {
  BrowserLoop b;
  b.request({"C:\\Other", "C:\\Third", "C:\\Missing"});
  EXPECT_EQ(b.calls(), (Keys{"watch C:\\Other", "watch C:\\Third"})) << "a missing folder is left out silently";
  b.change({"C:\\Third\\x"});
  // Leaving out C:\Third removes its watch and its waiting key. C:\Missing was not watched, so
  // dropping it from the next list causes no call.
  b.request({"C:\\Other", "C:\\Missing"});
  EXPECT_EQ(b.calls(), Keys{"unwatch C:\\Third"});
  b.request({"C:\\Other"});
  EXPECT_EQ(b.calls(), Keys{}) << "the same list again changes nothing";
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emissions(), 0u) << "the dropped folder's pending change is gone";
  b.request({});
  EXPECT_EQ(b.calls(), Keys{"unwatch C:\\Other"});
  // With an empty list no folder is left to match, so a late report from the old watch is ignored.
  b.change({"C:\\Other\\x"});
  b.time.time_out_after_ms(300);
  EXPECT_EQ(b.fake.emissions(), 0u);
  EXPECT_TRUE(b.fake.lines.empty());
}

TEST(FileBrowserWatcher, WatchAndUnwatchFailuresAndWatcherErrorsArePrinted) {
  BrowserLoop b;
  b.fake.refuse_watch = {"C:\\Third"};
  b.fake.refuse_unwatch = {"C:\\Other"};
  b.request({"C:\\Other", "C:\\Third"});
  // The refused folder was not recorded as watched, so the second request tries it again. The
  // expected lines also fix the order: the old folder is unwatched before the new one is watched.
  b.request({"C:\\Third"});
  b.fake.error("overflowing");
  b.time.delivered();
  EXPECT_EQ(b.fake.lines, (Keys{"[file_browser_watcher] watch C:\\Third failed: refused",
                                "[file_browser_watcher] unwatch C:\\Other failed: refused",
                                "[file_browser_watcher] watch C:\\Third failed: refused",
                                "[file_browser_watcher] watch error: overflowing"}));
}

TEST(FileBrowserWatcher, RequestsBeforeTheStartAndAfterTheThreadEndedFail) {
  // Must come before any start in this process, because the watcher's sender is shared by the
  // whole program.
  EXPECT_EQ(files::set_file_browser_watch_paths({"C:\\"}).error(), "file browser watcher is not ready");
  FakeWatcher fake;
  fake.refuse_create = true;
  files::FileBrowserWatcherPorts ports;
  ports.create_watcher = fake.factory();
  ports.is_directory = [](const std::string&) { return true; };
  ports.emit_changed = [](const Keys&) {};
  ports.print = [&](const std::string& l) { fake.print(l); };
  ASSERT_TRUE(files::start_file_browser_watcher_with(ports));
  // The thread ends at once and takes the receiving side with it.
  base::Status s;
  // Sending works until the thread has dropped its receiver, so the test repeats the request until
  // it fails.
  ASSERT_TRUE(test_support::eventually([&] { return !(s = files::set_file_browser_watch_paths({"C:\\"})); }));
  EXPECT_EQ(s.error(), "sending on a closed channel");
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(fake.lines, Keys{"[file_browser_watcher] create watcher failed: no watcher here"});
  // Answers success although the first thread has ended, so it does not restart the watcher.
  EXPECT_TRUE(files::start_file_browser_watcher_with(ports)) << "a second start does nothing";
}

}  // namespace
