// The dock around a taskbar change: which settings lead to a hidden place, a repeated strip request or
// a snap, and the re-hide thread's six calls.
#include "dock/dock_followups.h"

#include <gtest/gtest.h>

#include "dock/dock_app_bar.h"
#include "dock/dock_moves.h"
#include "dock/dock_switch.h"
#include "tests/dock/dock_session.h"

namespace {

class DockFollowups : public dock_test::ShownDockSession {
 protected:
  void move_to(int x, int y) {
    on_ui([&] { win::SetWindowPos(dock, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE); });
  }
};

TEST_F(DockFollowups, ResetHidesAnAutoHidingDockAndNamesItsEdge) {
  auto none = dock::reset_dock_after_taskbar_change(app);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  save_settings([](settings::AppSettings& s) {
    s.dockAutoHide = true;
    s.dockPosition = "top";
  });
  auto edge = dock::reset_dock_after_taskbar_change(app);
  ASSERT_TRUE(edge);
  EXPECT_EQ(*edge, std::optional<std::string>("top"));
  EXPECT_TRUE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(rect().top, -138);

  dock::dock_flags().dock_shown.store(false);
  edge = dock::reset_dock_after_taskbar_change(app);
  ASSERT_TRUE(edge);
  EXPECT_FALSE(*edge);
}

TEST_F(DockFollowups, ReapplyRepeatsTheStripOrSnapsAsTheSettingsSay) {
  enum class Then { Nothing, Strip, Snap };
  struct Row {
    bool hide_taskbar, snap, auto_hide, prevent_overlap, request_recorded;
    Then then;
  };
  const std::vector<Row> rows = {
      {true, true, false, true, true, Then::Strip},
      {true, true, false, true, false, Then::Snap},
      {true, true, false, false, true, Then::Snap},
      {false, true, false, true, true, Then::Nothing},
      {true, false, false, false, true, Then::Nothing},
      {true, true, true, false, true, Then::Nothing},  // auto-hide: the re-hide thread's business
  };
  for (const Row& row : rows) {
    save_settings([&](settings::AppSettings& s) {
      s.hideSystemTaskbar = row.hide_taskbar;
      s.dockSnapToEdge = row.snap;
      s.dockAutoHide = row.auto_hide;
      s.dockPreventMaximizedOverlap = row.prevent_overlap;
      s.dockPosition = "right";
    });
    // normalize_settings may have changed the combination; test what was stored.
    const settings::AppSettings stored = stored_settings();
    if (stored.dockAutoHide != row.auto_hide || stored.dockPreventMaximizedOverlap != row.prevent_overlap) continue;
    dock::DockReservation off;
    off.edge = "bottom";
    ASSERT_TRUE(dock::set_dock_reserved_space(app, off));
    if (row.request_recorded) {
      dock::DockReservation r;
      r.enabled = true;
      r.edge = "top";
      r.thickness = 50;
      ASSERT_TRUE(dock::set_dock_reserved_space(app, r));
    }
    move_to(20, 300);
    dock::dock_flags().dock_auto_hidden.store(false);
    ASSERT_TRUE(dock::reapply_dock_after_taskbar_change(app));
    const win::RECT r = rect();
    switch (row.then) {
      case Then::Nothing: EXPECT_EQ(r.left, 20) << &row - rows.data(); break;
      case Then::Strip: EXPECT_EQ(r.top, 0) << &row - rows.data(); break;  // back in the top strip
      case Then::Snap: EXPECT_EQ(r.left, 1000) << &row - rows.data(); break;  // snapped to the right
    }
  }
  // While a drag is under way nothing happens at all.
  dock::dock_flags().dock_dragging.store(true);
  move_to(20, 300);
  ASSERT_TRUE(dock::reapply_dock_after_taskbar_change(app));
  EXPECT_EQ(rect().left, 20);
}

TEST_F(DockFollowups, TheRehideThreadPutsTheDockBackSixTimesOverAbout280Ms) {
  ASSERT_TRUE(dock::move_dock_to_hidden_now(app, dock::DockEdge::Bottom));
  base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  std::thread rehide([&] { dock::dock_rehide_thread(app, "bottom", clock); });
  int calls_seen = 0;
  std::uint64_t sleeps = 0;
  for (int pause : {16, 24, 40, 80, 120}) {
    clock.wait_for_waits_begun(++sleeps);  // the thread made its call and sleeps again
    EXPECT_EQ(rect().top, 1078);  // the call before this pause put it back
    ++calls_seen;
    move_to(500, 500);  // Windows moving the dock after the taskbar change
    clock.advance(std::chrono::milliseconds(pause));
  }
  rehide.join();
  ++calls_seen;
  EXPECT_EQ(rect().top, 1078);
  EXPECT_EQ(calls_seen, 6);
  EXPECT_EQ(clock.waits_begun(), 5u);

  // Shown but no longer auto-hidden: the calls change nothing.
  ASSERT_TRUE(on_ui([&] { return dock::reveal_dock_window(app, "bottom"); }));
  move_to(30, 30);
  dock::dock_rehide_thread(app, "bottom", base::Clock::manual());
  EXPECT_EQ(rect().left, 30);
}

}  // namespace
