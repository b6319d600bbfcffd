// The dock's AppBar strip on the session: reservation, re-registration, the mends (the strip's work
// area), the held button and every failure text.
#include "dock/dock_app_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dock/dock_stacking.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "platform/win/shell32.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "shell/top_bar.h"
#include "tests/base/eventually.h"
#include "tests/base/poison.h"
#include "tests/dock/dock_session.h"

namespace {

using dock::DockReservation;

// Starts each test with the dock window shown and no strip reserved. The expected numbers rest on
// a primary monitor of 1920 x 1080 at scale 1.0 with a 48 px taskbar at the bottom, so the work
// area ends at 1032, and on a dock window of 920 x 140, which centres at left (1920 - 920) / 2 =
// 500.
class DockAppBar : public dock_test::DockSession {
 protected:
  void SetUp() override {
    dock_test::DockSession::SetUp();
    save_settings([](settings::AppSettings&) {});
    ASSERT_TRUE(on_ui([&] { return dock::apply_dock_window_visible(app, true); }));
  }
  // The program's exit step: the strip and the records go with the session.
  void TearDown() override {
    // Comes before the release, so that no lock a test has poisoned still is when the bar is
    // removed. The base class goes last, because the release needs its UI thread.
    poisons.clear();
    (void)on_ui([] { return dock::release_dock_app_bar(); });
    dock_test::DockSession::TearDown();
  }
  // Sends an enabled request that names no layout, unlike the ask helper in the layout test. A
  // failure comes back as the status's error text.
  base::Status reserve(const char* edge, std::uint32_t thickness, bool taskbar_hidden = false, bool ignore_button = false) {
    DockReservation r;
    r.enabled = true;
    r.edge = edge;
    r.thickness = thickness;
    r.taskbar_hidden = taskbar_hidden;
    r.ignore_button = ignore_button;
    return dock::set_dock_reserved_space(app, r);  // hands itself to the UI thread
  }
  // Needs an existing dock window, as both results are dereferenced directly; SetUp has shown it
  // by then.
  win::HWND dock_hwnd() { return reinterpret_cast<win::HWND>(*appshell::native_handle(*dock::find_dock_window(app))); }
  win::RECT dock_rect() {
    win::RECT r{};
    win::GetWindowRect(dock_hwnd(), &r);
    return r;
  }
  win::RECT work_of(win::POINT p) {
    win::MONITORINFO info{};
    win::GetMonitorInfoW(win::MonitorFromPoint(p, win::MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
  }
  // The point (10, 10) lies on the primary monitor, whose top left corner is (0, 0), also when a
  // second monitor stands to its right.
  win::RECT primary_work() { return work_of({10, 10}); }
  test_support::Poisons poisons;
};

TEST_F(DockAppBar, ReservesTheStripAndMaximizedWindowsStopShortOfIt) {
  ASSERT_TRUE(reserve("bottom", 140));
  EXPECT_TRUE(dock::dock_flags().dock_app_bar_registered.load());
  EXPECT_EQ(primary_work().bottom, 892);  // 1032 (above the taskbar) less the strip
  win::RECT r = dock_rect();
  EXPECT_EQ(r.left, 500);
  EXPECT_EQ(r.bottom, 1032);  // flush against the work area's edge, inside its strip
  EXPECT_TRUE(win::IsWindowVisible(dock_hwnd()));
  // The stored position follows the move: visible, left 500, and top 892, which is the bottom 1032
  // less the window's height of 140.
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 892}));

  win::sim::Program p;
  auto started = win::sim::start_program(p);
  ASSERT_TRUE(started);
  // Another program's window checks the effect from outside: maximizing fills the work area, so it
  // has to end where the strip begins.
  win::ShowWindow(started->hwnd, win::SW_MAXIMIZE);
  win::RECT max{};
  win::GetWindowRect(started->hwnd, &max);
  EXPECT_EQ(max.bottom, 892);

  // Thickness 0 reserves 1 pixel; the same monitor is not registered again (a second ABM_NEW would fail).
  ASSERT_TRUE(reserve("bottom", 0));
  EXPECT_EQ(primary_work().bottom, 1031);
  // The record holds what was applied rather than what was asked: thickness 1 for the requested 0,
  // and the layout on screen although the request named none. The 3 is ABE_BOTTOM.
  EXPECT_EQ(dock::last_dock_app_bar_request(), (dock::DockAppBarRequest{3, 1, false, dock::DockLayout{1920, 1080, 1.0}}));
}

TEST_F(DockAppBar, ABurstOfPositionChangesMovesTheDockOnce) {
  ASSERT_TRUE(reserve("bottom", 140));
  // Puts the dock out of place, so that the reposition has a move to make and the final position
  // shows that it ran.
  on_ui([&] { win::SetWindowPos(dock_hwnd(), nullptr, 10, 10, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE); });
  // Counted after the move above, so that only later moves make up the difference.
  const std::size_t before = win::sim::window_moves(dock_hwnd()).size();
  const win::HWND host = *dock::dock_app_bar_host();
  // Registering the same name again yields the same message number, so this is the callback
  // message the host listens for.
  const win::UINT callback = win::RegisterWindowMessageW(dock::kAppBarMessageName);
  // All ten notices are delivered within one task on the UI thread, so a queued reposition cannot
  // run between them. Sent as ten tasks, they could lead to more than one move.
  on_ui([&] {
    for (int i = 0; i < 10; ++i) dock::dock_app_bar_host_proc(host, callback, win::ABN_POSCHANGED, 0);
  });
  on_ui([] {});  // the one queued reposition has run before this
  EXPECT_EQ(win::sim::window_moves(dock_hwnd()).size() - before, 1u);
  EXPECT_EQ(dock_rect().left, 500);
  EXPECT_EQ(dock_rect().bottom, 1032);
}

TEST_F(DockAppBar, EveryEdgeTakesItsSideOfTheWorkArea) {
  struct Case {
    const char* edge;
    win::RECT work;
  };
  const std::vector<Case> cases = {
      {"left", {100, 0, 1920, 1032}},
      {"top", {0, 100, 1920, 1032}},
      {"right", {0, 0, 1820, 1032}},
      {"Left", {0, 0, 1920, 932}},  // any other text is the bottom
  };
  // The bar goes from edge to edge without being removed in between, so each row also checks that
  // the edge before it was given back: after "left", the "top" row's work area starts at 0 again.
  for (const Case& c : cases) {
    ASSERT_TRUE(reserve(c.edge, 100)) << c.edge;
    const win::RECT w = primary_work();
    EXPECT_EQ(w.left, c.work.left) << c.edge;
    EXPECT_EQ(w.top, c.work.top) << c.edge;
    EXPECT_EQ(w.right, c.work.right) << c.edge;
    EXPECT_EQ(w.bottom, c.work.bottom) << c.edge;
  }
}

TEST_F(DockAppBar, ATaskbarSaidHiddenButVisibleStillCounts) {
  // The page passes its setting; while the taskbar is in fact visible the strip sits above it.
  ASSERT_TRUE(reserve("bottom", 140, /*taskbar_hidden=*/true));
  EXPECT_EQ(dock_rect().bottom, 1032);
  EXPECT_EQ(primary_work().bottom, 892);

  start_recovery_session();
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false));
  ASSERT_TRUE(reserve("bottom", 140, true));
  EXPECT_EQ(dock_rect().bottom, 1080);  // now the monitor's edge
  // With the taskbar hidden the strip is measured from the monitor's edge, 1080 - 140 = 940, and
  // no longer from 1032.
  EXPECT_EQ(primary_work().bottom, 940);
}

TEST_F(DockAppBar, TheStripGoesOnThePrimaryMonitorWhereverTheDockStands) {
  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  const win::RECT second_before = work_of({2000, 10});
  // Puts the dock on the second monitor, which spans 1920 to 3840. A strip placed by the window's
  // own monitor would shrink that work area and fail the checks below.
  on_ui([&] { (void)appshell::set_position(*dock::find_dock_window(app), appshell::PhysicalPosition{2400, 500}); });
  ASSERT_TRUE(reserve("bottom", 140));
  EXPECT_EQ(primary_work().bottom, 892);
  EXPECT_EQ(work_of({2000, 10}).bottom, second_before.bottom);  // untouched
  const win::RECT r = dock_rect();
  EXPECT_GE(r.left, 0);  // brought into its strip on the primary monitor
  EXPECT_LE(r.right, 1920);
  EXPECT_EQ(r.bottom, 1032);
}

TEST_F(DockAppBar, AnExplorerRestartIsFollowedByANewRegistration) {
  ASSERT_TRUE(reserve("bottom", 140));
  ASSERT_TRUE(win::sim::explorer_restart());
  EXPECT_EQ(primary_work().bottom, 1032);  // the new Explorer knows no bar
  // No disabled request comes in between, so this one has to notice the loss and register anew.
  // Setting a position for a bar that the new Explorer does not know would reserve nothing.
  ASSERT_TRUE(reserve("bottom", 140));
  EXPECT_TRUE(dock::dock_flags().dock_app_bar_registered.load());
  EXPECT_EQ(primary_work().bottom, 892);
}

// While the left button is down, a request reports success without registering anything, so
// success alone does not mean that a strip exists; the registered flag tells. A repeat with
// ignore_button set goes through although the button is still held.
TEST_F(DockAppBar, HeldButtonChangesNothingYetSucceedsUnlessTheRepeatIgnoresIt) {
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, {10, 10}));
  ASSERT_TRUE(reserve("bottom", 140));
  EXPECT_FALSE(dock::dock_flags().dock_app_bar_registered.load());
  EXPECT_EQ(primary_work().bottom, 1032);
  ASSERT_TRUE(reserve("bottom", 140, false, /*ignore_button=*/true));
  EXPECT_EQ(primary_work().bottom, 892);
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, {10, 10}));
}

TEST_F(DockAppBar, ADisabledRequestRemovesTheBarAndForgetsTheRecords) {
  ASSERT_TRUE(reserve("bottom", 140));
  // A default reservation is not enabled, so this is a request to remove the bar and its thickness
  // does not matter.
  DockReservation off;
  off.edge = "bottom";
  ASSERT_TRUE(dock::set_dock_reserved_space(app, off));
  EXPECT_FALSE(dock::dock_flags().dock_app_bar_registered.load());
  EXPECT_EQ(primary_work().bottom, 1032);
  EXPECT_FALSE(dock::last_dock_app_bar_request());
  EXPECT_FALSE(dock::dock_app_bar_placement());
  ASSERT_TRUE(dock::set_dock_reserved_space(app, off));  // nothing registered: still fine
  ASSERT_TRUE(reserve("bottom", 140));
  // The other way to remove the bar. It is called on the UI thread here, whereas
  // set_dock_reserved_space hands itself over to it.
  ASSERT_TRUE(on_ui([] { return dock::release_dock_app_bar(); }));
  EXPECT_EQ(primary_work().bottom, 1032);
}

TEST_F(DockAppBar, ALostReservationIsRepairedByTheNextRaise) {
  ASSERT_TRUE(reserve("bottom", 140));
  const win::HWND host = *dock::dock_app_bar_host();
  // Remembered so that the raise below can be shown to leave an intact strip alone; requesting it
  // again would move the host window.
  const std::size_t host_moves = win::sim::window_moves(host).size();
  ASSERT_TRUE(on_ui([&] { return dock::raise_dock_window(app); }));
  EXPECT_EQ(win::sim::window_moves(host).size(), host_moves) << "a strip in place is not requested again";

  struct Case {
    const char* what;
    std::function<void()> lose;
  };
  // The cases run on the same bar, and each needs the strip that the raise before it restored. In
  // the first Explorer drops the strip; in the second the program's own registered flag is cleared
  // as well.
  const std::vector<Case> cases = {
      {"Explorer lost the strip", [&] { ASSERT_TRUE(win::sim::explorer_forget_app_bar(host)); }},
      {"a refused ABM_SETPOS removed the bar",
       [&] {
         // Only one ABM_SETPOS is refused, and the reserve below uses that up, so the one sent by
         // the later repair goes through.
         ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_SETPOS, 1));
         EXPECT_FALSE(reserve("bottom", 140));
         EXPECT_FALSE(dock::dock_flags().dock_app_bar_registered.load());
       }},
  };
  for (const Case& c : cases) {
    c.lose();
    // Makes sure the strip is really gone, as otherwise the 892 below would pass without any
    // repair.
    ASSERT_EQ(primary_work().bottom, 1032) << c.what;
    ASSERT_TRUE(on_ui([&] { return dock::raise_dock_window(app); })) << c.what;
    EXPECT_EQ(primary_work().bottom, 892) << c.what;
    EXPECT_TRUE(dock::dock_flags().dock_app_bar_registered.load()) << c.what;
    EXPECT_EQ(dock_rect().left, 500) << c.what;
    EXPECT_EQ(dock_rect().bottom, 1032) << c.what;
  }
}

// A new scale grows the top bar's strip into the dock's on the left. Whichever of the two asks first,
// the top bar ends across the whole top edge and the dock's strip below it, also when the dock's
// thickness stays and its move down changes no work area, so the shell tells nobody.
TEST_F(DockAppBar, AfterANewScaleTheTopBarSpansTheTopEdgeAndTheDockStandsBelowItWhoeverAsksFirst) {
  const win::HMONITOR primary = win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY);
  auto bar_rect = [&] {
    win::RECT r{};
    win::GetWindowRect(reinterpret_cast<win::HWND>(*appshell::native_handle(*appshell::get_window(app, shell::kTopBarLabel))), &r);
    return r;
  };
  // Reads the strip from the host window that the AppBar belongs to and not from the dock window,
  // which need not fill its strip.
  auto host_rect = [&] {
    win::RECT r{};
    win::GetWindowRect(*dock::dock_app_bar_host(), &r);
    return r;
  };
  auto same = [](win::RECT a, win::RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; };
  // A failed ASSERT inside a lambda leaves only the lambda, so the case would go on to its own
  // checks.
  auto dock_asks = [&] { ASSERT_TRUE(reserve("left", 62)); };
  auto bar_asks = [&] { ASSERT_TRUE(on_ui([&] { return shell::follow_display_change(app); })); };
  struct Case {
    const char* first;
    std::function<void()> one, other;
  };
  const std::vector<Case> cases = {{"the dock", dock_asks, bar_asks}, {"the top bar", bar_asks, dock_asks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " first");
    // The case before leaves the monitor at scale 1.5, so each one sets 1.0 again before it shows
    // the bars.
    ASSERT_TRUE(win::sim::set_monitor(primary, {0, 0, 1920, 1080}, 1.0));
    ASSERT_TRUE(on_ui([&] { return shell::set_top_bar_window_visible(app, true); }));
    dock_asks();
    // Polled, because one bar may still be following the other's change when the request returns.
    // The new scale must not arrive before both stand at their old places.
    ASSERT_TRUE(test_support::eventually([&] { return same(bar_rect(), {0, 0, 1920, 30}) && same(host_rect(), {0, 30, 62, 1032}); }));

    ASSERT_TRUE(win::sim::set_monitor(primary, {0, 0, 1920, 1080}, 1.5));
    c.one();
    c.other();
    // At scale 1.5 the top bar's 30 px become 45 and the taskbar's 48 become 72. The dock's strip
    // therefore runs from 45 to 1080 - 72 = 1008, while its width stays at the 62 px that the
    // request named.
    EXPECT_TRUE(test_support::eventually([&] { return same(bar_rect(), {0, 0, 1920, 45}) && same(host_rect(), {0, 45, 62, 1008}); }))
        << "top bar " << bar_rect().left << "," << bar_rect().bottom << "; dock strip " << host_rect().top << "," << host_rect().right;
    EXPECT_EQ(primary_work().left, 62);
    EXPECT_EQ(primary_work().top, 45);

    // Both strips are removed, so that the second order does not start from places the first one
    // has already settled.
    ASSERT_TRUE(on_ui([&] { return shell::set_top_bar_window_visible(app, false); }));
    DockReservation off;
    off.edge = "left";
    ASSERT_TRUE(dock::set_dock_reserved_space(app, off));
  }
}

// Each request names the layout its thickness was computed for; once that layout has passed, the
// page's request changes nothing, the native repeat carries the strip over to the layout on screen at
// the same logical thickness, and the page's request for that layout replaces it.
TEST_F(DockAppBar, ARequestForALayoutThatHasPassedChangesNothingAndARepeatCarriesItOver) {
  const win::HMONITOR primary = win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY);
  auto ask = [&](std::uint32_t thickness, dock::DockLayout layout) {
    DockReservation r;
    r.enabled = true;
    r.edge = "bottom";
    r.thickness = thickness;
    r.layout = layout;
    return dock::set_dock_reserved_space(app, r);
  };
  ASSERT_TRUE(ask(100, {1920, 1080, 1.0}));
  EXPECT_EQ(primary_work().bottom, 932);
  ASSERT_TRUE(win::sim::set_monitor(primary, {0, 0, 1920, 1080}, 1.5));
  const win::LONG kept = primary_work().bottom;  // the strip as it was, above the taskbar's old top
  // The taskbar's 48 px become 72 at scale 1.5, which puts its top at 1008.
  const win::LONG taskbar_top = 1080 - 72;
  ASSERT_EQ(kept, 932);
  struct Case {
    const char* what;
    std::function<base::Status()> make;
    win::LONG bottom;
  };
  // The rows build on each other, so their order matters. The second has the right scale but the
  // wrong size, which shows that both are compared. The first repeat turns 100 px at scale 1.0
  // into 150 at 1.5, giving 1008 - 150 = 858; the page's own 160 then gives 848, and repeating it
  // at an unchanged scale converts nothing.
  const std::vector<Case> cases = {
      {"the old scale's request", [&] { return ask(100, {1920, 1080, 1.0}); }, kept},
      {"the old size's request", [&] { return ask(120, {1600, 900, 1.5}); }, kept},
      {"a repeat of the old layout's request", [&] { return dock::repeat_dock_reservation(app, std::nullopt, true); }, taskbar_top - 150},
      {"the request for the layout on screen", [&] { return ask(160, {1920, 1080, 1.5}); }, taskbar_top - 160},
      {"a repeat of that one", [&] { return dock::repeat_dock_reservation(app, std::nullopt, true); }, taskbar_top - 160},
      {"the old scale's request again", [&] { return ask(100, {1920, 1080, 1.0}); }, taskbar_top - 160},
  };
  for (const Case& c : cases) {
    // A request for a layout that has passed must succeed too: it is ignored and not reported as
    // an error.
    ASSERT_TRUE(c.make()) << c.what;
    EXPECT_EQ(primary_work().bottom, c.bottom) << c.what;
  }
  // The old request in the last row has not replaced the record either, so a later repeat would
  // still start from 160.
  EXPECT_EQ(dock::last_dock_app_bar_request()->thickness, 160u);
}

TEST_F(DockAppBar, TheStripAndTheDockStayClearOfATaskbarOnAnyEdge) {
  struct Case {
    win::UINT taskbar;
    const char* edge;
    win::RECT work;
    win::POINT dock;
  };
  // The dock is centred along its edge within the space the taskbar leaves. With the taskbar on
  // the left and the strip at the bottom, that is 62 + (1858 - 920) / 2 = 531, at top 1080 - 140 =
  // 940. With both on the left, the strip lies beside the taskbar from 62 to 202 and the dock
  // starts at 62.
  const std::vector<Case> cases = {
      {win::ABE_LEFT, "bottom", {62, 0, 1920, 940}, {531, 940}},  // a vertical taskbar is 62 px wide
      {win::ABE_RIGHT, "bottom", {0, 0, 1858, 940}, {469, 940}},
      {win::ABE_TOP, "bottom", {0, 48, 1920, 940}, {500, 940}},
      {win::ABE_LEFT, "left", {202, 0, 1920, 1080}, {62, 470}},
      {win::ABE_RIGHT, "right", {0, 0, 1718, 1080}, {938, 470}},
      {win::ABE_BOTTOM, "bottom", {0, 0, 1920, 892}, {500, 892}},
  };
  for (const Case& c : cases) {
    // The taskbar changes sides while the bar from the previous row is still registered, so the
    // next request has to move an existing strip.
    ASSERT_TRUE(win::sim::set_taskbar_edge(c.taskbar));
    ASSERT_TRUE(reserve(c.edge, 140)) << c.taskbar << " " << c.edge;
    const win::RECT w = primary_work();
    EXPECT_EQ(w.left, c.work.left) << c.taskbar << " " << c.edge;
    EXPECT_EQ(w.top, c.work.top) << c.taskbar << " " << c.edge;
    EXPECT_EQ(w.right, c.work.right) << c.taskbar << " " << c.edge;
    EXPECT_EQ(w.bottom, c.work.bottom) << c.taskbar << " " << c.edge;
    EXPECT_EQ(dock_rect().left, c.dock.x) << c.taskbar << " " << c.edge;
    EXPECT_EQ(dock_rect().top, c.dock.y) << c.taskbar << " " << c.edge;
  }
}

TEST_F(DockAppBar, EachFailureAnswersItsText) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text;
    // True together with a work_bottom of 1032 means that the bar was registered but the request
    // stopped before it reserved any space.
    bool registered_after;
    win::LONG work_bottom;  // 1032: no strip left behind; 1080: no taskbar either
  };
  // Since faults pile up, the answers reveal the order of the steps: the host lock is taken first,
  // then Explorer is looked for, then come the placement lock and the request lock. The last row
  // answers with the host lock's text although Explorer is still absent.
  const std::vector<Case> cases = {
      {"ABM_SETPOS refused", [] { ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_SETPOS, 1)); },
       dock::kSetPosFailed, false, 1032},
      {"ABM_NEW refused", [] { ASSERT_TRUE(win::sim::explorer_fail_app_bar_messages(win::ABM_NEW, 1)); },
       dock::kRegisterFailed, false, 1032},
      {"request lock poisoned", [this] { poisons.poison(dock::dock_app_bar_request_lock()); }, dock::kRequestLockFailed, true, 1032},
      {"placement lock poisoned", [this] { poisons.poison(dock::dock_app_bar_placement_lock()); }, dock::kPlacementLockFailed, true, 1032},
      {"Explorer absent", [] { ASSERT_TRUE(win::sim::explorer_stop()); }, dock::kTaskbarNotReady, false, 1080},
      {"host lock poisoned", [this] { poisons.poison(dock::dock_app_bar_host_lock()); }, dock::kHostLockFailed, false, 1080},
  };
  // The refusals are used up by their one request; every other case leaves its fault in place for the
  // later ones, so that earlier steps fail first.
  for (const Case& c : cases) {
    // The ABM_NEW row relies on the row before it: a refused ABM_SETPOS removes the bar, so the
    // next request has to register again and meets the refusal.
    c.arrange();
    base::Status r = reserve("bottom", 140);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_EQ(dock::dock_flags().dock_app_bar_registered.load(), c.registered_after) << c.what;
    EXPECT_EQ(primary_work().bottom, c.work_bottom) << c.what;
  }
}

TEST_F(DockAppBar, APoisonedShellRecordFailsTheRegistration) {
  // Nothing is registered yet at this point, so the request meets the poisoned lock on its way
  // through the registration.
  poisons.poison(dock::dock_app_bar_shell_lock());
  base::Status r = reserve("bottom", 140);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), dock::kShellLockFailed);
}

}  // namespace
