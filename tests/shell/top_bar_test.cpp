// The top bar's window, AppBar and placement on a session with an application shell, and the taskbar
// follow-up at start-up.
#include "shell/top_bar.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win/shell32.h"
#include "shell/app_bar.h"
#include "shell/foreground_window.h"
#include "shell/input_method.h"
#include "shell/recovery_session.h"
#include "shell/system_controls.h"
#include "shell/taskbar.h"
#include "shell/top_bar_foreground.h"
#include "tests/shell/app_session.h"
#include "tests/base/eventually.h"

namespace {

using shell_test::AppSession;

TEST(TopBarHeight, ThirtyTimesTheScaleHalvesAwayFromZero) {
  struct Case {
    double scale;
    std::int32_t height;
  };
  for (Case c : {Case{1.0, 30}, {1.25, 38}, {1.5, 45}, {0.01, 1}, {1e12, 2147483647}})
    EXPECT_EQ(shell::top_bar_height(c.scale), c.height) << c.scale;
}

class TopBar : public AppSession {
 protected:
  // The registration is process-wide: give it back before the session ends.
  void TearDown() override {
    if (loop.joinable()) (void)hide();
    AppSession::TearDown();
  }
  base::Status show() { return on_ui([&] { return shell::set_top_bar_window_visible(app, true); }); }
  base::Status hide() { return on_ui([&] { return shell::set_top_bar_window_visible(app, false); }); }
  base::Result<bool> sync() { return on_ui([&] { return shell::sync_top_bar_placement(app); }); }
  win::HWND bar() {
    auto w = appshell::get_window(app, shell::kTopBarLabel);
    if (!w) return nullptr;
    auto h = appshell::native_handle(*w);
    return h ? reinterpret_cast<win::HWND>(*h) : nullptr;
  }
  win::RECT rect_of(win::HWND h) {
    win::RECT r{};
    win::GetWindowRect(h, &r);
    return r;
  }
  win::LONG work_top() {
    win::MONITORINFO info{};
    info.cbSize = sizeof info;
    win::GetMonitorInfoW(win::MonitorFromPoint({10, 10}, win::MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork.top;
  }
};

TEST_F(TopBar, ShowingReservesTheTopStripOnceAndHidingGivesItBack) {
  ASSERT_TRUE(hide()) << "hiding a bar never created succeeds";
  ASSERT_TRUE(show());
  win::HWND h = bar();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(win::IsWindowVisible(h));
  const win::RECT r = rect_of(h);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 30);
  EXPECT_EQ(work_top(), 30);
  EXPECT_NE(win::GetForegroundWindow(), h) << "never activated";
  EXPECT_EQ(win::GetWindowLongW(h, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST, 0);

  // A second show sends no ABM_NEW: one that would fail changes nothing.
  ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_NEW, 1));
  ASSERT_TRUE(show());
  EXPECT_TRUE(shell::top_bar_app_bar_registered());

  ASSERT_TRUE(hide());
  EXPECT_FALSE(win::IsWindowVisible(h));
  EXPECT_EQ(work_top(), 0);
  auto hidden = sync();
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  EXPECT_EQ(work_top(), 0) << "a hidden bar is never registered again";
  EXPECT_FALSE(shell::top_bar_app_bar_registered());
}

// The marker names the bar's window before its strip is reserved; the exit's release gives the strip
// back while the window still shows.
TEST_F(TopBar, TheMarkerNamesTheBarAndTheExitReleaseGivesItsStripBack) {
  start_recovery_session();
  const unsigned bars_before = win::sim::app_bar_count();
  ASSERT_TRUE(show());
  EXPECT_EQ(work_top(), 30);
  auto marker = shell::recovery_session_snapshot();
  ASSERT_TRUE(marker);
  ASSERT_TRUE(marker->appBarWindows);
  EXPECT_EQ(*marker->appBarWindows, (std::vector<std::int64_t>{reinterpret_cast<std::int64_t>(bar())}));
  ASSERT_TRUE(hide());
  ASSERT_TRUE(show());
  EXPECT_EQ(shell::recovery_session_snapshot()->appBarWindows->size(), 1u) << "named once";

  ASSERT_TRUE(shell::release_top_bar_app_bar());
  EXPECT_EQ(work_top(), 0);
  EXPECT_EQ(win::sim::app_bar_count(), bars_before);
  EXPECT_FALSE(shell::top_bar_app_bar_registered());
  ASSERT_TRUE(shell::release_top_bar_app_bar()) << "a second release has nothing to give back";
}

// After the quit's release no sync reserves the strip again for a window about to be gone.
TEST_F(TopBar, AfterTheQuitsReleaseNoSyncReservesTheStripAgain) {
  ASSERT_TRUE(show());
  const unsigned bars_before = win::sim::app_bar_count();
  shell::end_app_bar_registrations();
  ASSERT_TRUE(shell::release_top_bar_app_bar());
  (void)sync();
  (void)show();
  EXPECT_EQ(work_top(), 0);
  EXPECT_EQ(win::sim::app_bar_count(), bars_before - 1);
  EXPECT_FALSE(shell::top_bar_app_bar_registered());
  shell::resume_app_bar_registrations();
  ASSERT_TRUE(sync());
  EXPECT_EQ(work_top(), 30);
}

TEST_F(TopBar, WithoutExplorerTheShowWaitsForItAndANewExplorerGetsTheStripAgain) {
  ASSERT_TRUE(win::sim::explorer_stop());
  base::Status early = show();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), shell::kTopBarShellNotReady);
  EXPECT_FALSE(win::IsWindowVisible(bar())) << "a new window stays hidden";

  ASSERT_TRUE(win::sim::explorer_start());
  ASSERT_TRUE(show());
  EXPECT_EQ(work_top(), 30);

  ASSERT_TRUE(win::sim::explorer_restart());  // new handles, registrations dropped
  EXPECT_EQ(work_top(), 0);
  ASSERT_TRUE(sync());
  EXPECT_EQ(work_top(), 30);
}

TEST_F(TopBar, ALostReservationIsMadeAgainByTheNextSync) {
  ASSERT_TRUE(show());
  ASSERT_TRUE(win::sim::explorer_forget_app_bar(bar()));
  EXPECT_EQ(work_top(), 0);
  ASSERT_TRUE(sync());
  EXPECT_EQ(work_top(), 30);
}

// After a display change the UI thread and the settle worker both make a lost reservation again:
// however their removals and registrations interleave, the bar's own record stays in line with the
// shell's, so the last sync still gets the strip (a registration the bar thought gone was refused
// as a second one).
TEST_F(TopBar, SyncsOnTwoThreadsKeepTheRegistrationInLineWithTheShell) {
  ASSERT_TRUE(show());
  const win::HWND h = bar();
  std::thread worker([&] {
    for (int i = 0; i < 150; ++i) {
      (void)win::sim::explorer_forget_app_bar(h);
      (void)shell::sync_top_bar_placement(app);
    }
  });
  for (int i = 0; i < 150; ++i) (void)sync();
  worker.join();
  ASSERT_TRUE(win::sim::explorer_forget_app_bar(h));
  ASSERT_TRUE(sync());
  EXPECT_EQ(work_top(), 30);
  EXPECT_TRUE(shell::top_bar_app_bar_registered());
}

// The shell's notices reach the bar: when the taskbar takes the top edge the strip goes below it, and
// comes back to the top when the taskbar leaves, with no sync in between.
TEST_F(TopBar, TheShellsPositionNoticesMoveTheStripWithTheTaskbar) {
  ASSERT_TRUE(show());
  struct Case {
    win::UINT taskbar_edge;
    win::LONG bar_top, work_top;
  };
  for (const Case c : {Case{win::ABE_TOP, 48, 78}, Case{win::ABE_BOTTOM, 0, 30}}) {
    ASSERT_TRUE(win::sim::set_taskbar_edge(c.taskbar_edge));
    EXPECT_TRUE(test_support::eventually([&] { return rect_of(bar()).top == c.bar_top && work_top() == c.work_top; }))
        << "taskbar edge " << c.taskbar_edge << ": bar at " << rect_of(bar()).top << ", work area from " << work_top();
    EXPECT_EQ(rect_of(bar()).bottom - rect_of(bar()).top, 30);
  }
}

TEST_F(TopBar, RefusedRequestsGiveTheirTexts) {
  ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_NEW, 1));
  base::Status refused = show();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shell::kTopBarNewFailed);
  EXPECT_FALSE(shell::top_bar_app_bar_registered());

  ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_SETPOS, 1));
  base::Status unplaced = show();
  ASSERT_FALSE(unplaced);
  EXPECT_EQ(unplaced.error(), shell::kTopBarSetPosFailed);
  EXPECT_FALSE(shell::top_bar_app_bar_registered()) << "the bar is removed again";
  EXPECT_EQ(work_top(), 0);
  ASSERT_TRUE(show());
  EXPECT_EQ(work_top(), 30);
}

TEST_F(TopBar, AFillingForegroundSinksTheBarOtherwiseItSpansTheStrip) {
  auto missing = sync();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "top-bar window is not available");

  win::sim::Program p;
  p.rect = {0, 0, 1920, 1080};
  auto other = win::sim::start_program(p);
  ASSERT_TRUE(other);
  ASSERT_TRUE(show());
  win::HWND h = bar();

  auto sunk = sync();
  ASSERT_TRUE(sunk) << sunk.error();
  EXPECT_TRUE(*sunk);
  bool below = false;
  for (win::HWND w = win::GetWindow(other->hwnd, win::GW_HWNDNEXT); w; w = win::GetWindow(w, win::GW_HWNDNEXT))
    below |= w == h;
  EXPECT_TRUE(below) << "sunk below the application";

  win::SetWindowPos(other->hwnd, nullptr, 100, 100, 800, 600, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  win::SetWindowPos(h, nullptr, 5, 5, 100, 10, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  auto spans = sync();
  ASSERT_TRUE(spans);
  EXPECT_FALSE(*spans);
  const win::RECT r = rect_of(h);
  EXPECT_EQ(r.right - r.left, 1920);
  EXPECT_EQ(r.bottom - r.top, 30);
}

class ScaledTopBar : public TopBar {
 protected:
  winsim::Options options() override {
    winsim::Options o;
    o.scale = 1.25;
    return o;
  }
};

TEST_F(ScaledTopBar, TheStripIsThirtyTimesTheScale) {
  ASSERT_TRUE(show());
  EXPECT_EQ(rect_of(bar()).bottom, 38);
  EXPECT_EQ(work_top(), 38);
  ASSERT_TRUE(on_ui([&] { return shell::reposition_top_bar(app); }));
  EXPECT_EQ(rect_of(bar()).bottom, 38);
}

// Whether `low` lies below `high` in the z-order.
bool below(win::HWND low, win::HWND high) {
  for (win::HWND w = win::GetWindow(high, win::GW_HWNDNEXT); w; w = win::GetWindow(w, win::GW_HWNDNEXT))
    if (w == low) return true;
  return false;
}

TEST_F(TopBar, TheBarStepsAsideForAFullScreenProgramAndBackWithoutWaitingForItsPage) {
  ASSERT_TRUE(show());
  ASSERT_TRUE(on_ui([&] { return shell::follow_foreground_for_top_bar(app); }));
  win::HWND h = bar();
  win::sim::Program p;
  p.rect = {100, 100, 900, 700};
  auto game = win::sim::start_program(p);
  ASSERT_TRUE(game);
  ASSERT_TRUE(on_ui([&] { return shell::apply_top_bar_placement(app); }));
  ASSERT_TRUE(below(game->hwnd, h)) << "an ordinary window lies below the bar";

  // No page runs here: only the foreground watch moves the bar.
  ASSERT_TRUE(win::sim::set_fullscreen(game->hwnd, true));
  EXPECT_TRUE(test_support::eventually([&] { return below(h, game->hwnd); })) << "stepped aside";
  ASSERT_TRUE(win::sim::set_fullscreen(game->hwnd, false));
  EXPECT_TRUE(test_support::eventually([&] { return below(game->hwnd, h); })) << "back in front";
  const win::RECT r = rect_of(h);
  EXPECT_EQ(r.right - r.left, 1920);
  EXPECT_EQ(r.bottom - r.top, 30);
  shell::stop_watching_foreground();
}

TEST_F(TopBar, TheSettleWorkerPausesTwoHundredEightyMilliseconds) {
  base::Status shown = show();
  ASSERT_TRUE(shown) << shown.error();
  const base::Clock clock = base::Clock::manual();
  const auto start = clock.now();
  shell::top_bar_settle_worker(app, clock);
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(280));
  EXPECT_EQ(rect_of(bar()).bottom, 30);
}

TEST_F(TopBar, TheReadyGateOpensOnceForEveryWaiter) {
  // Closed in a fresh process; never closed again once an earlier case in this one (a follow-up) opened it.
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (run.successful_test_count() + run.failed_test_count() + run.skipped_test_count() == 0) {
    EXPECT_FALSE(shell::top_bar_ready());
  }
  std::thread waiter([] { EXPECT_TRUE(shell::wait_top_bar_ready()); });
  shell::mark_top_bar_ready();
  shell::mark_top_bar_ready();
  waiter.join();
  EXPECT_TRUE(shell::wait_top_bar_ready()) << "a later waiter goes on at once";
}

TEST_F(TopBar, TheInputMethodWatcherAnnouncesTheFirstStateAndEveryChange) {
  win::sim::Program p;
  ASSERT_TRUE(win::sim::start_program(p));
  ASSERT_TRUE(shell::start_input_method_monitor(app));
  ASSERT_TRUE(shell::start_input_method_monitor(app)) << "a second start changes nothing";
  auto announced = [&](const std::string& id) {
    const std::string wanted = R"(system-input-method-changed {"label":)";
    int n = 0;
    for (const std::string& e : sent_events()) n += e.starts_with(wanted) && e.find(id) != std::string::npos;
    return n;
  };
  auto wait_for = [](const std::function<bool()>& done) { return test_support::eventually(done); };
  EXPECT_TRUE(wait_for([&] { return announced("tsf:{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E01}") == 1; }));
  shell::press_win_space();
  EXPECT_TRUE(wait_for([&] { return announced("hkl:4090409") == 1; }));
  shell::stop_input_method_monitor();
  EXPECT_EQ(announced("tsf:{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E01}"), 1) << "one announcement per change";
}

class Followup : public TopBar {
 protected:
  // The follow-up's settle worker is detached: it must not place the bar of the next case's session.
  void TearDown() override {
    EXPECT_TRUE(settled());
    TopBar::TearDown();
  }
  static bool settled() {
    return test_support::eventually([] { return !test_support::thread_named("top-bar-settle"); });
  }
  void run_followup(std::optional<bool> dock_enabled) {
    shell::TaskbarFollowupPorts ports;
    ports.read_dock_enabled = [dock_enabled] { return dock_enabled; };
    ports.report = [this](const std::string& line) { reports.push_back(line); };
    shell::mark_top_bar_ready();
    shell::taskbar_visibility_followup(app, ports);
  }
  std::vector<std::string> reports;
};

TEST_F(Followup, HidesTheTaskbarThenRestoresTheTopBar) {
  start_recovery_session();
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = true; });
  run_followup(std::nullopt);  // no dock file: the dock counts as on
  EXPECT_TRUE(shell::taskbar_hidden_by_us());
  EXPECT_TRUE(win::IsWindowVisible(bar()));
  EXPECT_EQ(work_top(), 30);
  EXPECT_TRUE(reports.empty());
  bool told = false;
  for (const std::string& e : sent_events())
    told |= e == R"(taskbar-visibility-changed {"supported":true,"visible":false})";
  EXPECT_TRUE(told);
}

// A restarted Explorer shows a new taskbar: the next sync tells the bar's page once, so its
// notification-area list leaves the old Explorer's buttons for the new ones.
TEST_F(Followup, AfterAnExplorerRestartTheBarHearsThatTheTaskbarShowsOnce) {
  start_recovery_session();
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = true; });
  run_followup(std::nullopt);
  ASSERT_TRUE(shell::taskbar_hidden_by_us());
  ASSERT_TRUE(settled()) << "the follow-up's worker would register the bar again beside the syncs";
  forget_events();
  ASSERT_TRUE(win::sim::explorer_restart());
  EXPECT_FALSE(shell::taskbar_hidden_by_us()) << "nothing hides the new taskbar";
  ASSERT_TRUE(sync());
  ASSERT_TRUE(sync());
  EXPECT_EQ(work_top(), 30) << "registered again";
  std::vector<std::string> told;
  for (const std::string& e : sent_events())
    if (e.starts_with("taskbar-visibility-changed")) told.push_back(e);
  EXPECT_EQ(told, std::vector<std::string>{R"(taskbar-visibility-changed {"supported":true,"visible":true})"});
}

TEST_F(Followup, ADisabledDockShowsTheTaskbarAndLeavesTheTopBarAlone) {
  start_recovery_session();
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = true; });
  run_followup(false);
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
  EXPECT_EQ(bar(), nullptr) << "no top-bar restore";
}

}  // namespace
