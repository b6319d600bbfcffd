// The Desktop watcher's trailing 500 ms quiet period, its folder list and its lines, on virtual time.
#include "files/desktop_watcher.h"

#include "tests/files/watcher_fixture.h"

namespace {

using files_test::FakeWatcher;
using files_test::LoopClock;

// Runs the desktop watcher's loop on a thread of its own, with a fake watcher and a virtual clock
// behind its ports, and checks when it emits and what it prints. A change goes from the fake
// through the loop and comes back as an emission. Refusals are set on the fake before start();
// after it, a test waits until the loop is waiting, and waits for delivery after each change
// before moving time. The destructor ends and joins the thread, which must be done while the fake
// and the clock still exist.
struct DesktopLoop {
  FakeWatcher fake;
  LoopClock time;
  std::thread thread;

  void start(std::vector<std::string> folders = {"C:\\Users\\user\\Desktop", "C:\\Users\\Public\\Desktop"}) {
    files::DesktopWatcherPorts ports;
    ports.create_watcher = fake.factory();
    ports.emit_changed = [this] { fake.emit({}); };
    ports.print = [this](const std::string& l) { fake.print(l); };
    ports.clock = time.clock;
    thread = std::thread([ports, folders] { files::desktop_watcher_loop(ports, folders); });
  }
  ~DesktopLoop() {
    // Tests whose loop ends by itself have joined already; a second join would throw.
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(fake.mu);
      fake.sink = nullptr;  // drops the last sending side: the loop ends
    }
    thread.join();
  }
};

TEST(DesktopWatcher, ABurstIsOneEventFiveHundredMillisecondsAfterItsLastChange) {
  DesktopLoop d;
  d.start();
  d.time.loop_waiting();
  for (int i = 0; i < 6; ++i) {  // changes 400 ms apart for two seconds
    d.fake.change({"C:\\Users\\user\\Desktop\\f" + std::to_string(i)});
    // Time moves on after the loop has taken the change, so the 400 ms count from that change.
    // Being under 500, they let no event out before the next change restarts the wait.
    d.time.delivered();
    d.time.pass_ms(400);
    EXPECT_EQ(d.fake.emissions(), 0u) << i;
  }
  // The last round already passed 400 ms: 400 + 99 = 499, and the next 1 ms completes the 500.
  d.time.pass_ms(99);
  EXPECT_EQ(d.fake.emissions(), 0u) << "499 ms after the last change";
  d.time.time_out_after_ms(1);
  EXPECT_EQ(d.fake.emissions(), 1u);
  d.time.time_out_after_ms(2000);
  EXPECT_EQ(d.fake.emissions(), 1u) << "nothing pending, nothing more";
}

TEST(DesktopWatcher, ChangesFarApartAreEventsOfTheirOwnAndErrorsAloneAreNone) {
  DesktopLoop d;
  d.start();
  d.time.loop_waiting();
  d.fake.change({"C:\\Users\\user\\Desktop\\a"});
  d.time.delivered();
  d.time.time_out_after_ms(600);
  d.fake.change({}, files::ChangeKind::rescan);  // records lost: something changed all the same
  d.time.delivered();
  d.time.time_out_after_ms(600);
  EXPECT_EQ(d.fake.emissions(), 2u);
  // An error is printed but starts no quiet period, so the count stays at 2.
  d.fake.error("disk gone");
  d.time.delivered();
  d.time.time_out_after_ms(600);
  EXPECT_EQ(d.fake.emissions(), 2u);
  ASSERT_EQ(d.fake.lines.size(), 1u);
  EXPECT_EQ(d.fake.lines[0], "[desktop_watcher] 监听错误: disk gone");
}

TEST(DesktopWatcher, FolderFailuresArePrintedAndWithoutAnyFolderTheThreadEnds) {
  {
    DesktopLoop d;
    d.fake.refuse_watch = {"C:\\Users\\Public\\Desktop"};
    d.start();
    d.time.loop_waiting();
    ASSERT_EQ(d.fake.lines.size(), 1u);
    EXPECT_EQ(d.fake.lines[0], "[desktop_watcher] 监听桌面 C:\\Users\\Public\\Desktop 失败: refused");
  }
  {
    DesktopLoop d;
    d.fake.refuse_watch = {"C:\\Users\\user\\Desktop", "C:\\Users\\Public\\Desktop"};
    d.start();
    // Returns because the loop gives up without a folder; the sink has not been dropped here.
    d.thread.join();
    EXPECT_EQ(d.fake.lines.size(), 2u);
  }
  {
    DesktopLoop d;
    d.fake.refuse_create = true;
    d.start();
    d.thread.join();
    ASSERT_EQ(d.fake.lines.size(), 1u);
    EXPECT_EQ(d.fake.lines[0], "[desktop_watcher] 创建 watcher 失败: no watcher here");
  }
}

TEST(DesktopWatcher, ThePublicDesktopIsWatchedUnlessItIsTheUsersUpToAsciiCase) {
  using V = std::vector<std::string>;
  EXPECT_EQ(files::desktop_watch_folders("C:\\Users\\user\\Desktop", std::nullopt), V{"C:\\Users\\user\\Desktop"});
  EXPECT_EQ(files::desktop_watch_folders("C:\\Users\\user\\Desktop", "C:\\Users\\Public\\Desktop"),
            (V{"C:\\Users\\user\\Desktop", "C:\\Users\\Public\\Desktop"}));
  // The user's spelling is the one kept.
  EXPECT_EQ(files::desktop_watch_folders("C:\\Users\\user\\Desktop", "c:\\USERS\\user\\desktop"),
            V{"C:\\Users\\user\\Desktop"});
}

}  // namespace
