// The dock in the z-order: raising (below an open overflow flyout), sinking, the exposure test under the
// cursor, click-through and the drag (refused, or following the pointer).
#include "dock/dock_stacking.h"

#include <gtest/gtest.h>

#include "dock/dock_app_bar.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "tests/dock/dock_session.h"

namespace {

// Drives the dock window through its z-order, click-through and drag commands in a simulated
// desktop and reads the outcome back with plain window calls. Each test starts with the dock
// switched on and shown; the window commands go through `on_ui`, while the simulated mouse and
// programs act from the test's own thread. Stacking tests place program windows around the dock
// and compare neighbours or the topmost bit. Drag tests also check the shared dragging flag and
// the position that ends up in the dock's file.
class DockStacking : public dock_test::ShownDockSession {
 protected:
  void SetUp() override {
    dock_test::ShownDockSession::SetUp();
    // Switching the dock on leaves its window hidden, so it is shown here, without activating it.
    // Its right edge is at 500 + 920 = 1420 and its bottom at 892 + 140 = 1032; the points and
    // rectangles below depend on this.
    win::ShowWindow(dock, win::SW_SHOWNA);  // at (500, 892), 920 x 140
  }
  // A failed start is recorded but does not stop the test; the caller gets null and must check it
  // where the handle matters.
  win::HWND program(win::RECT rect) {
    win::sim::Program p;
    p.rect = rect;
    auto started = win::sim::start_program(p);
    EXPECT_TRUE(started);
    return started ? started->hwnd : nullptr;
  }
  // Moves the simulated cursor first, because the query takes no point. A query that fails returns
  // false here, but the expectation inside still fails the test, so it cannot pass for "not
  // exposed".
  bool exposed_at(win::POINT pt) {
    EXPECT_TRUE(win::sim::mouse_move(pt));
    auto r = on_ui([&] { return dock::is_dock_cursor_exposed(app); });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r && *r;
  }
  bool topmost(win::HWND w) { return (win::GetWindowLongW(w, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0; }
};

TEST_F(DockStacking, ExposureUnderTheCursor) {
  // A program above the dock over its right half, and one below it to its left.
  win::HWND above = program({1000, 800, 1600, 1000});
  // This one starts in front of the dock like the other, so the next call puts it directly behind
  // the dock. The zeros there are ignored because of the no-move and no-size flags.
  win::HWND below = program({0, 700, 600, 1000});
  win::SetWindowPos(below, dock, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  ASSERT_TRUE(above && below);
  EXPECT_TRUE(exposed_at({700, 950}));    // over the dock itself
  EXPECT_FALSE(exposed_at({1200, 950}));  // over the window above it
  EXPECT_TRUE(exposed_at({100, 950}));    // over the window below it
  EXPECT_TRUE(exposed_at({1700, 300}));   // over the desktop layer, whatever lies above the dock
  on_ui([&] { (void)dock::sink_dock_window(app); });
  EXPECT_TRUE(exposed_at({1700, 300}));
}

TEST_F(DockStacking, AChildOfTheDockCountsAsTheDock) {
  // Created on the UI thread, so that the thread owning the dock owns its child too. The cursor
  // point (520, 910) is (20, 18) from the dock's corner, inside the child's 10 to 110 span.
  win::HWND child = on_ui([&] {
    win::WNDCLASSW wc;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"DockTestChild";
    win::RegisterClassW(&wc);
    return win::CreateWindowExW(0, u"DockTestChild", u"", win::WS_CHILD | win::WS_VISIBLE, 10, 10, 100, 100, dock,
                                nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(child);
  EXPECT_TRUE(exposed_at({520, 910}));
}

TEST_F(DockStacking, ClickThroughChangesTheStyleBothWays) {
  constexpr win::LONG bits = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
  // Each value is applied twice, so repeating a command must leave the style as it was. Masking
  // with both bits means a style with just one of them set fails in either direction.
  for (bool ignore : {true, true, false, false}) {
    ASSERT_TRUE(on_ui([&] { return dock::set_dock_window_ignore_cursor_events(app, ignore); }));
    EXPECT_EQ(win::GetWindowLongW(dock, win::GWL_EXSTYLE) & bits, ignore ? bits : 0);
  }
}

TEST_F(DockStacking, RaiseGoesToTheTopOrJustBelowAnOpenFlyout) {
  program({100, 100, 900, 700});
  ASSERT_TRUE(on_ui([&] { return dock::raise_dock_window(app); }));
  EXPECT_TRUE(topmost(dock));
  // With a null parent this is the highest top-level window, so the dock has to be above the
  // program started after it and not merely topmost.
  EXPECT_EQ(win::GetTopWindow(nullptr), dock);

  win::HWND flyout = on_ui([&] {
    win::WNDCLASSW wc;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"NotifyIconOverflowWindow";
    win::RegisterClassW(&wc);
    win::HWND w = win::CreateWindowExW(win::WS_EX_TOPMOST, u"NotifyIconOverflowWindow", u"", win::WS_POPUP | win::WS_VISIBLE,
                                       1700, 900, 200, 100, nullptr, nullptr, nullptr, nullptr);
    // The flyout is created after the raise, topmost and in the foreground, so the second raise
    // has to deal with a window already above the dock.
    win::SetForegroundWindow(w);
    return w;
  });
  ASSERT_TRUE(flyout);
  ASSERT_TRUE(on_ui([&] { return dock::raise_dock_window(app); }));
  // The next window down from the flyout must be the dock itself; anything between the two would
  // fail this.
  EXPECT_EQ(win::GetWindow(flyout, win::GW_HWNDNEXT), dock);
}

TEST_F(DockStacking, SinkingWithTheStripOnlyLeavesTheTopmostBand) {
  win::HWND other = program({100, 100, 900, 700});
  ASSERT_TRUE(on_ui([&] { return dock::raise_dock_window(app); }));
  // The reserved strip is what selects the gentler sinking: with it in place the dock loses its
  // topmost style but stays above ordinary windows.
  dock::DockReservation r;
  r.enabled = true;
  r.edge = "bottom";
  r.thickness = 140;
  ASSERT_TRUE(dock::set_dock_reserved_space(app, r));
  ASSERT_TRUE(on_ui([&] { return dock::sink_dock_window(app); }));
  EXPECT_FALSE(topmost(dock));
  EXPECT_TRUE(dock::is_window_above(dock, other));  // not sent to the bottom

  // The same dock, above `other` a moment ago, must now end up below it: this command does reorder
  // the dock, even with the strip reserved.
  ASSERT_TRUE(on_ui([&] { return dock::sink_dock_window_behind_foreground(app); }));
  EXPECT_TRUE(dock::is_window_above(other, dock));
}

TEST_F(DockStacking, ARefusedDragClearsItsFlagAndAFinishedDragSavesThePlace) {
  base::Status started = on_ui([&] { return dock::start_dock_window_drag(app); });
  EXPECT_FALSE(started);  // the left button is up
  EXPECT_FALSE(dock::dock_flags().dock_dragging.load());

  // A real drag was just refused, so the flag is set and the window moved by hand to test the
  // finishing step alone. The saved `true` comes from the dock having been switched on in the
  // set-up.
  dock::dock_flags().dock_dragging.store(true);
  win::SetWindowPos(dock, nullptr, 300, 400, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  on_ui([&] { dock::finish_dock_window_drag(app); });
  EXPECT_FALSE(dock::dock_flags().dock_dragging.load());
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 300, 400}));
}

TEST_F(DockStacking, ADragFollowsThePointerUntilTheButtonIsReleased) {
  auto place = [&] {
    win::RECT r{};
    win::GetWindowRect(dock, &r);
    return std::pair{r.left, r.top};
  };
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, {600, 950}));  // 100, 58 into the dock
  ASSERT_TRUE(on_ui([&] { return dock::start_dock_window_drag(app); }));
  EXPECT_TRUE(dock::dock_flags().dock_dragging.load());
  ASSERT_TRUE(win::sim::mouse_move({700, 500}));
  // The grab offset stays fixed: 700 - 100 = 600 and 500 - 58 = 442.
  EXPECT_EQ(place(), std::pair(600, 442));
  ASSERT_TRUE(win::sim::mouse_move({200, 300}));
  EXPECT_EQ(place(), std::pair(100, 242));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, {250, 320}));
  // The release carries its own position and counts as a last move: 250 - 100 = 150 and 320 - 58 =
  // 262.
  EXPECT_EQ(place(), std::pair(150, 262));
  ASSERT_TRUE(win::sim::mouse_move({900, 900}));
  EXPECT_EQ(place(), std::pair(150, 262)) << "released: the pointer moves alone";

  // Finishing stores where the window stands, (150, 262), and not the pointer's later (900, 900).
  on_ui([&] { dock::finish_dock_window_drag(app); });
  EXPECT_FALSE(dock::dock_flags().dock_dragging.load());
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 150, 262}));
}

TEST_F(DockStacking, WithoutTheWindowEveryCommandSaysSo) {
  // Destroys the window directly instead of switching the dock off, so the commands meet a dock
  // that is simply gone.
  ASSERT_TRUE(on_ui([&] { return appshell::destroy(*dock::find_dock_window(app)); }));
  // The lambdas have different types, so `std::function` gives them a common one. The exposure
  // query returns a bool result instead of a status and is therefore checked separately below.
  for (auto run : std::vector<std::function<base::Status()>>{
           [&] { return dock::sink_dock_window(app); },
           [&] { return dock::sink_dock_window_behind_foreground(app); },
           [&] { return dock::raise_dock_window(app); },
           [&] { return dock::set_dock_window_ignore_cursor_events(app, true); },
           [&] { return dock::start_dock_window_drag(app); },
       }) {
    base::Status r = on_ui(run);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), dock::kDockNotAvailable);
  }
  auto exposed = on_ui([&] { return dock::is_dock_cursor_exposed(app); });
  ASSERT_FALSE(exposed);
  EXPECT_EQ(exposed.error(), dock::kDockNotAvailable);
  EXPECT_TRUE(on_ui([&] { return dock::finish_dock_window_drag(app); })) << "without a dock nothing is saved";
}

}  // namespace
