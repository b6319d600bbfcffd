// Position requests on the session: immediate and animated reveals and hides, the newest request in
// charge, snapping, resetting and resizing.
#include "dock/dock_moves.h"

#include <gtest/gtest.h>

#include "dock/dock_switch.h"
#include "tests/dock/dock_session.h"

namespace {

// Each test starts with a shown 920 x 140 dock at (500, 892), bottom centre above the 48 px
// taskbar. Tests wrap the immediate requests in on_ui, while the animated ones are called from the
// test's own thread and return when they have ended.
class DockMoves : public dock_test::ShownDockSession {};

TEST_F(DockMoves, ImmediateRevealAndHideSetTheFlagAndSaveThePlace) {
  ASSERT_TRUE(on_ui([&] { return dock::auto_hide_dock_window(app, "bottom"); }));
  EXPECT_TRUE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(rect().top, 1078);
  // The hidden place is saved like any other, so the file holds y 1078 until the next move.
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 1078}));
  ASSERT_TRUE(on_ui([&] { return dock::reveal_dock_window(app, "top"); }));
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(rect().top, 0);
  // Without an edge: the saved-or-default place of where the dock stands.
  win::SetWindowPos(dock, nullptr, 5000, 5000, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  // At (5000, 5000) the dock's centre is on no monitor, so the default place (500, 892) is used.
  ASSERT_TRUE(on_ui([&] { return dock::reveal_dock_window(app, std::nullopt); }));
  EXPECT_EQ(rect().left, 500);
  EXPECT_EQ(rect().top, 892);
}

TEST_F(DockMoves, NothingMovesWhileTheDockIsSwitchedOff) {
  dock::dock_flags().dock_shown.store(false);
  // A request that is turned down must not raise the generation either, since a newer generation
  // supersedes a running animation.
  const std::uint64_t g = dock::dock_position_generation();
  ASSERT_TRUE(on_ui([&] { return dock::auto_hide_dock_window(app, "bottom"); }));
  ASSERT_TRUE(dock::dock_animate_to_hidden(app, "bottom"));
  ASSERT_TRUE(dock::dock_animate_to_shown(app, "bottom"));
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(dock::dock_position_generation(), g);
  EXPECT_EQ(rect().top, 892);
}

TEST_F(DockMoves, AnimationsEndAtTheirTargetAndSaveIt) {
  // On this clock the animation's sleeps need no advance from the test, so the whole animation
  // runs within the call.
  base::Clock clock = base::Clock::manual();
  ASSERT_TRUE(dock::dock_animate_to_hidden(app, "bottom", clock));
  EXPECT_EQ(rect().top, 1078);
  EXPECT_TRUE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 1078}));
  ASSERT_TRUE(dock::dock_animate_to_shown(app, "bottom", clock));
  EXPECT_EQ(rect().top, 892);
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 892}));
}

TEST_F(DockMoves, BothAnimationsMoveThroughTheirFrames) {
  // Lists the top of every recorded move from the given index on. Taking the index just before an
  // animation leaves out earlier moves.
  auto ys_since = [&](std::size_t from) {
    std::vector<int> ys;
    const std::vector<win::sim::WindowMove> moves = win::sim::window_moves(dock);
    for (std::size_t i = from; i < moves.size(); ++i) ys.push_back(moves[i].rect.top);
    return ys;
  };
  base::Clock clock = base::Clock::manual();
  std::size_t from = win::sim::window_moves(dock).size();
  ASSERT_TRUE(dock::dock_animate_to_shown(app, "bottom", clock));
  // From 2 pixels short of hidden, twelve frames, then the target once more.
  EXPECT_EQ(ys_since(from), (std::vector<int>{1030, 998, 972, 950, 933, 919, 909, 902, 897, 894, 893, 892, 892, 892}));
  from = win::sim::window_moves(dock).size();
  ASSERT_TRUE(dock::dock_animate_to_hidden(app, "bottom", clock));
  // Twelve frames and the target once more make thirteen moves. Unlike the reveal, the hide has no
  // move to a starting place first; the leading 892 is frame one, which rounds back to where the
  // dock stood.
  EXPECT_EQ(ys_since(from), (std::vector<int>{892, 893, 895, 899, 905, 915, 929, 947, 970, 1000, 1035, 1078, 1078}));
}

TEST_F(DockMoves, AHideDuringARevealWinsAndBothAnswerSuccess) {
  // This clock holds the reveal in its sleep until the test advances it, which fixes the order of
  // the two threads.
  base::Clock reveal_clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  std::thread reveal([&] { EXPECT_TRUE(dock::dock_animate_to_shown(app, "bottom", reveal_clock)); });
  reveal_clock.wait_for_waiters(1);  // the reveal has drawn its first frame and sleeps
  // The hide has a clock of its own, so it runs to its end while the reveal still sleeps.
  // Advancing the reveal's clock before this would let it draw another frame unopposed.
  ASSERT_TRUE(dock::dock_animate_to_hidden(app, "bottom", base::Clock::manual()));
  reveal_clock.advance(std::chrono::milliseconds(12));  // its next frame finds itself superseded
  reveal.join();
  // The superseded reveal must leave position, flag and saved place as the hide set them, though
  // it still reports success.
  EXPECT_EQ(rect().top, 1078);
  EXPECT_TRUE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 1078}));
}

TEST_F(DockMoves, AFailedAnimatedHideDoesNotLeaveTheDockMarkedHidden) {
  appshell::exit(app, 0);  // the UI thread no longer takes work: every move is refused
  loop.join();
  base::Status hidden = dock::dock_animate_to_hidden(app, "bottom", base::Clock::manual());
  EXPECT_FALSE(hidden);
  // A flag left true would do harm later: snapping, for one, stays put while the dock counts as
  // hidden.
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
}

TEST_F(DockMoves, SnapFollowsTheEdgeTextAndStaysPutWhileHidden) {
  ASSERT_TRUE(on_ui([&] { return dock::snap_dock_window_to_edge(app, "right"); }));
  EXPECT_EQ(rect().left, 1000);
  ASSERT_TRUE(on_ui([&] { return dock::snap_dock_window_to_edge(app, "Left"); }));  // the bottom
  EXPECT_EQ(rect().left, 500);
  EXPECT_EQ(rect().top, 892);
  ASSERT_TRUE(on_ui([&] { return dock::auto_hide_dock_window(app, "bottom"); }));
  // Snapping a hidden dock succeeds without moving it, so it stays at 1078 instead of going to the
  // top.
  ASSERT_TRUE(on_ui([&] { return dock::snap_dock_window_to_edge(app, "top"); }));
  EXPECT_EQ(rect().top, 1078);
  write_dock_file(R"({"enabled":false})");
  // The hidden flag is cleared so that only the switched-off file can keep the dock in place.
  dock::dock_flags().dock_auto_hidden.store(false);
  ASSERT_TRUE(on_ui([&] { return dock::snap_dock_window_to_edge(app, "top"); }));  // switched off in the file
  EXPECT_EQ(rect().top, 1078);
}

TEST_F(DockMoves, ResetGoesToTheBottomOrTheHiddenBottomAndTellsThePages) {
  win::SetWindowPos(dock, nullptr, 10, 10, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  // The moves so far may have sent events; dropping them lets the exact comparison below see only
  // the reset's own.
  forget_events();
  ASSERT_TRUE(on_ui([&] { return dock::reset_dock_to_bottom(app); }));
  EXPECT_EQ(rect().left, 500);
  EXPECT_EQ(rect().top, 892);
  EXPECT_EQ(dock::read_dock_window_config(app), (records::DockWindowConfig{true, 500, 892}));
  EXPECT_EQ(sent_events(), (std::vector<std::string>{"dock-window-reset-position null"}));
  // Hidden at the top, the dock stands at y -138. The reset keeps it hidden but takes it to the
  // bottom edge, hence 1078.
  ASSERT_TRUE(on_ui([&] { return dock::auto_hide_dock_window(app, "top"); }));
  ASSERT_TRUE(on_ui([&] { return dock::reset_dock_to_bottom(app); }));
  EXPECT_EQ(rect().top, 1078);
}

TEST_F(DockMoves, ResizeRoundsAndKeepsAtLeastOnePixel) {
  struct Case {
    std::uint32_t width, height;
    std::optional<std::string> edge;
    bool hidden;
    win::RECT expected;
  };
  // The cases run in order. Width 0 becomes 1, so left is (1920 - 1) / 2 = 959. Hidden at the top,
  // a height of 100 gives 2 - 100 = -98. The last case names no edge and relies on the place the
  // second one left.
  const std::vector<Case> cases = {
      {0, 140, "bottom", false, {959, 892, 960, 1032}},
      {600, 100, "top", true, {660, -98, 1260, 2}},
      {600, 100, std::nullopt, false, {660, -98, 1260, 2}},  // stays where it is
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(on_ui([&] { return dock::resize_dock_window(app, c.width, c.height, c.edge, c.hidden); }));
    const win::RECT r = rect();
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // Extents beyond a signed 32-bit value are clamped to its maximum instead of turning negative.
  EXPECT_EQ(dock::physical_extent(4294967295u, 1.0), 2147483647);
  EXPECT_EQ(dock::physical_extent(4294967295u, 0.1), 429496730);
  EXPECT_EQ(dock::physical_extent(3, 0.5), 2);  // 1.5 rounds away from zero
}

class DockMovesAt150 : public DockMoves {
  winsim::Options options() override {
    winsim::Options o;
    o.scale = 1.5;
    return o;
  }
};

// 920 x 140 becomes 1380 x 210 at a scale of 1.5.
TEST_F(DockMovesAt150, ResizeScalesByTheWindowsMonitor) {
  ASSERT_TRUE(on_ui([&] { return dock::resize_dock_window(app, 920, 140, "bottom", false); }));
  const win::RECT r = rect();
  EXPECT_EQ(r.right - r.left, 1380);
  EXPECT_EQ(r.bottom - r.top, 210);
}

// Needs no session: the curves are written out here and only frame_position is tested. It rounds
// to the nearest pixel: frame two of the hide is 892 + 186 * 8 / 1728 = 892.86, hence 893.
TEST(DockFrames, BothCurvesThroughTheirFrames) {
  auto ys = [](int from, int to, double (*curve)(double)) {
    std::vector<int> out;
    for (int i = 1; i <= 12; ++i) out.push_back(dock::frame_position({0, from}, {0, to}, curve(i / 12.0)).y);
    return out;
  };
  auto ease_out = [](double t) { return 1 - (1 - t) * (1 - t) * (1 - t); };
  auto ease_in = [](double t) { return t * t * t; };
  EXPECT_EQ(ys(1030, 892, ease_out), (std::vector<int>{998, 972, 950, 933, 919, 909, 902, 897, 894, 893, 892, 892}));
  EXPECT_EQ(ys(892, 1078, ease_in), (std::vector<int>{892, 893, 895, 899, 905, 915, 929, 947, 970, 1000, 1035, 1078}));
}

}  // namespace
