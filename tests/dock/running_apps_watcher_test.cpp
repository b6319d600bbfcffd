// The watcher and its emitter: the settle pause and the one-second refresh on a manual clock, emitting
// only on change, the hooks' start and teardown, and the events reaching the pages.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/dock/running_apps_session.h"

namespace dock_test {
namespace {

using namespace std::chrono_literals;

// The emitter loop runs on its own thread, and the test drives it through one manual clock shared
// by the channel and the settle pause. wait_for_waits_begun(n) counts waits from the start, so
// time moves only once the loop is already waiting and an advance can't slip in before it.
TEST(RunningAppsEmitter, SettlesBurstsRefreshesEverySecondAndEmitsOnlyChanges) {
  const base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  auto [tx, rx] = base::bounded_channel<dock::RunningAppsSignal>(dock::kRunningAppsSignalCapacity, clock);
  std::atomic<int> builds{0}, version{0};
  std::mutex mu;
  std::vector<std::string> emitted;
  dock::EmitterPorts ports;
  ports.clock = clock;
  // The id carries `version`, so successive builds yield equal lists until the test changes it;
  // that lets the checks tell a rebuild from an emit.
  ports.build = [&] {
    ++builds;
    dock::RunningApp a;
    a.id = "v" + std::to_string(version.load());
    return std::vector<dock::RunningApp>{a};
  };
  ports.emit = [&](const std::vector<dock::RunningApp>& apps) {
    std::lock_guard lock(mu);
    emitted.push_back(apps[0].id);
  };
  ports.active = [] { return true; };
  ports.settle = [&](std::chrono::milliseconds d) {
    clock.sleep_for(d);
    return true;
  };
  auto emitted_now = [&] {
    std::lock_guard lock(mu);
    return emitted;
  };
  // The receiver moves into the thread, while `ports` is only borrowed by reference, so the loop
  // must be joined before this scope ends.
  std::thread loop([&, rx = std::move(rx)]() mutable { dock::running_apps_emitter_loop(std::move(rx), ports); });

  ASSERT_TRUE(test_support::eventually([&] { return builds == 1; })) << "the first build at once";
  EXPECT_EQ(emitted_now(), std::vector<std::string>{"v0"});
  clock.wait_for_waits_begun(1);
  for (int i = 0; i < 10; ++i) (void)tx.send({});  // ten title changes; beyond 8 pending they are dropped
  clock.wait_for_waits_begun(2);                    // the settle pause began
  clock.advance(90ms);
  ASSERT_TRUE(test_support::eventually([&] { return builds == 2; }));
  // A third wait means the loop has finished with the burst, so an extra build caused by leftover
  // signals would already show in the count.
  clock.wait_for_waits_begun(3);
  EXPECT_EQ(builds, 2) << "one build for the burst";
  EXPECT_EQ(emitted_now().size(), 1u) << "the same list is not sent again";

  // 90 ms and 910 ms make one second since the first build: the burst's build in between did not
  // push the refresh back.
  clock.advance(910ms);  // a quiet desktop: the refresh
  ASSERT_TRUE(test_support::eventually([&] { return builds == 3; }));
  clock.wait_for_waits_begun(4);
  EXPECT_EQ(emitted_now().size(), 1u);
  version = 1;  // something changed without an event (a badge)
  clock.advance(1s);
  ASSERT_TRUE(test_support::eventually([&] { return emitted_now().size() == 2; }));
  EXPECT_EQ(emitted_now().back(), "v1");
  EXPECT_EQ(builds, 4);

  // Closing the channel ends the loop; join would otherwise wait on a clock nobody advances.
  tx.close();
  loop.join();
}

class RunningAppsWatcher : public RunningAppsSession {
 protected:
  // running-apps-changed payloads sent since the last look.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    // An empty label drains the events of all windows, so those that don't match are dropped too
    // and each call sees only what came since the previous one.
    for (const std::string& e : take_events(""))
      if (e.starts_with(std::string(dock::kRunningAppsChangedEvent) + "=")) out.push_back(e);
    return out;
  }
};

TEST_F(RunningAppsWatcher, StartsOnceEmitsOnChangeAndStopsCompletely) {
  dock::set_running_apps_clock(base::Clock{});
  ASSERT_TRUE(ui_status([](const appshell::AppHandle& a) { return dock::start_running_apps_watcher(a); }));
  ASSERT_TRUE(ui_status([](const appshell::AppHandle& a) { return dock::start_running_apps_watcher(a); }));
  for (win::DWORD event : {0x3u, 0x8000u, 0x8003u, 0x800Cu, 0x16u, 0x17u, 0x800Au})
    EXPECT_EQ(win::sim::winevent_hook_count(event), 1u) << std::hex << event;
  EXPECT_TRUE(eventually([&] { return !changes().empty(); })) << "the first list at once";

  start("C:\\Apps\\Notes\\notes.exe", "Notes");
  EXPECT_TRUE(eventually([&] {
    for (const std::string& c : changes())
      if (c.find("\"name\":\"notes\"") != std::string::npos) return true;
    return false;
  }));

  // Windows lets a WinEvent hook be removed only from the thread that set it, so the stop runs on
  // the UI thread like the start.
  ASSERT_TRUE(ui_status([](const appshell::AppHandle&) {
    dock::stop_running_apps_watcher();
    return base::ok();
  }));
  EXPECT_FALSE(dock::running_apps_watcher_active());
  EXPECT_EQ(win::sim::winevent_hook_count(0x3), 0u);
  EXPECT_EQ(win::sim::winevent_hook_count(0x8000), 0u);
  changes();
  start("C:\\Apps\\Late\\late.exe", "Late");
  dock::signal_running_apps_changed();  // no watcher: dropped
  EXPECT_TRUE(changes().empty()) << "the emitter has ended";

  ASSERT_TRUE(ui_status([](const appshell::AppHandle& a) { return dock::start_running_apps_watcher(a); }));
  EXPECT_EQ(win::sim::winevent_hook_count(0x3), 1u) << "a start after a stop hooks again";
  EXPECT_TRUE(eventually([&] { return !changes().empty(); }));
}

TEST_F(RunningAppsWatcher, AFailingHookUndoesEverythingAndNamesItsRange) {
  dock::RunningAppsWatcherPorts ports;
  std::atomic<int> builds{0};
  ports.build = [&] {
    ++builds;
    return std::vector<dock::RunningApp>{};
  };
  ports.emit = [](const std::vector<dock::RunningApp>&) {};
  ports.hook = [](win::DWORD first, win::DWORD last) -> win::HWINEVENTHOOK {
    if (first == 0x8000) return nullptr;
    // The other ranges get hooks in the session, so there is one on 0x3 to undo when 0x8000 fails.
    return win::SetWinEventHook(first, last, nullptr, dock::running_apps_event_proc, 0, 0, win::WINEVENT_SKIPOWNPROCESS);
  };
  base::Status s = ui_status([&](const appshell::AppHandle& a) { return dock::start_running_apps_watcher(a, ports); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "无法监听 Windows 窗口事件: 0x8000-0x8003");
  EXPECT_FALSE(dock::running_apps_watcher_active());
  EXPECT_EQ(win::sim::winevent_hook_count(0x3), 0u) << "the first hook was removed again";
  // The count is taken after the failure, not assumed to be zero, so only builds caused by the
  // signals would break the check.
  const int after = builds;
  for (int i = 0; i < 100; ++i) dock::signal_running_apps_changed();  // never blocks, reaches nobody
  EXPECT_EQ(builds, after);
}

TEST_F(RunningAppsWatcher, OtherObjectsEventsLeaveTheIconCacheAlone) {
  const auto prog = start("C:\\Apps\\Bare\\bare.exe", "Bare");
  for (int which : {int(win::ICON_BIG), int(win::ICON_SMALL2), int(win::ICON_SMALL), win::GCLP_HICON, win::GCLP_HICONSM})
    ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, which, {}));
  // This lookup caches the missing icon; the one set next stays unseen until an event for the
  // window itself clears that entry.
  ASSERT_EQ(find(apps(), "bare")->icon, std::nullopt);
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_BIG, {solid(32, 70)}));
  const win::LONG kCaret = -8;
  dock::running_apps_event_proc(nullptr, 0x8000, prog.hwnd, kCaret, 0, 0, 0);
  // Object 0 is the window, but child 3 makes this about a part of it; object and child are both 0
  // in the 0x8003 call below, and only then is the icon read again.
  dock::running_apps_event_proc(nullptr, 0x8001, prog.hwnd, 0, 3, 0, 0);
  EXPECT_EQ(find(apps(), "bare")->icon, std::nullopt);
  dock::running_apps_event_proc(nullptr, 0x8003, prog.hwnd, 0, 0, 0, 0);
  EXPECT_NE(find(apps(), "bare")->icon, std::nullopt);
}

}  // namespace
}  // namespace dock_test
