// The floating ball's placement, snap and monitor rules, as tables.
#include "dock/floating_ball.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using dock::Point;
using dock::ScreenBox;

// Half of (width - height) may hang over on either side, while y has to fit in full. For 100 x 40
// the half is 30, so x runs from -30 to 1920 - 100 + 30 = 1850. When the window is larger than the
// desktop the lower bound wins: 3000 x 2000 gives -500, although the upper bound would be -580.
TEST(BallPlacement, ClampKeepsTheWindowOnTheDesktop) {
  const ScreenBox desktop{0, 0, 1920, 1080};
  const struct {
    Point in;
    std::int32_t w, h;
    Point out;
  } cases[] = {
      {{100, 100}, 64, 64, {100, 100}},   {{-50, -50}, 64, 64, {0, 0}},       {{5000, 5000}, 64, 64, {1856, 1016}},
      {{1856, 1016}, 64, 64, {1856, 1016}}, {{-30, 10}, 100, 40, {-30, 10}},  // half the excess width may stick out
      {{-31, 10}, 100, 40, {-30, 10}},    {{1900, 10}, 100, 40, {1850, 10}},  {{0, 0}, 3000, 2000, {-500, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dock::clamp_ball_position(c.in, c.w, c.h, desktop), c.out) << c.in.x << "," << c.in.y << " " << c.w;
  }
  // The default leaves 18 px to the right edge (1920 - 64 - 18 = 1838) and takes two thirds of the
  // free height, rounded down: (1080 - 64) * 2 / 3 = 677. The desktop's origin is added: -200 +
  // (1024 - 64) * 2 / 3 = 440.
  EXPECT_EQ(dock::default_ball_position(desktop, 64, 64), (Point{1838, 677}));
  EXPECT_EQ(dock::default_ball_position(ScreenBox{-1280, -200, 0, 824}, 64, 64), (Point{-82, 440}));
}

TEST(BallSnap, NearerSideWithinMaxOfHeightAnd144) {
  const ScreenBox m{0, 0, 1920, 1080};
  const struct {
    const char* what;
    Point at;
    std::int32_t w, h;
    std::optional<Point> target;
  } cases[] = {
      {"left edge 144 px in snaps left", {144, 300}, 64, 64, Point{0, 300}},
      {"145 px in stays", {145, 300}, 64, 64, std::nullopt},
      {"right edge 144 px in snaps right", {1920 - 64 - 144, 300}, 64, 64, Point{1856, 300}},
      {"145 px in on the right stays", {1920 - 64 - 145, 300}, 64, 64, std::nullopt},
      {"a tall window's threshold is its height", {200, 300}, 64, 200, Point{0, 300}},
      {"beyond its height it stays", {201, 300}, 64, 200, std::nullopt},
      {"y is clamped into the monitor", {10, 1075}, 64, 64, Point{0, 1016}},
      {"already at the edge: no move", {0, 300}, 64, 64, std::nullopt},
      {"a narrow monitor: left on a tie", {144, 300}, 64, 64, Point{0, 300}},
  };
  for (const auto& c : cases) {
    // The row is chosen by the word "narrow" in its name, so a new name has to keep it; on the
    // wide monitor the same input snaps left without being a tie. At 352 px both gaps are 144,
    // since 352 - 144 - 64 = 144.
    const ScreenBox box = std::string_view(c.what).find("narrow") != std::string_view::npos ? ScreenBox{0, 0, 352, 1080} : m;
    EXPECT_EQ(dock::snap_target(c.at, c.w, c.h, box), c.target) << c.what;
  }
}

// The ball is pushed along one axis, chosen by the dock's edge, until it touches the strip: 1820 -
// 64 = 1756 on the right, 1010 - 64 = 946 at the bottom. Touching is not overlapping, and in the
// last row the strip begins at y 300, below the ball's 100 to 164.
TEST(BallPlacement, TheBallStaysClearOfTheDocksReservedStrip) {
  using dock::DockEdge;
  const struct {
    const char* what;
    Point at;
    ScreenBox strip;
    DockEdge edge;
    Point out;
  } cases[] = {
      {"half under a right dock", {1856, 500}, {1820, 0, 1920, 1080}, DockEdge::Right, {1756, 500}},
      {"touching a right dock's inner side", {1756, 500}, {1820, 0, 1920, 1080}, DockEdge::Right, {1756, 500}},
      {"under a left dock", {0, 500}, {0, 0, 100, 1080}, DockEdge::Left, {100, 500}},
      {"under a bottom dock", {900, 1016}, {0, 1010, 1920, 1080}, DockEdge::Bottom, {900, 946}},
      {"under a top dock", {900, 0}, {0, 0, 1920, 70}, DockEdge::Top, {900, 70}},
      {"beside a short right strip", {1856, 100}, {1820, 300, 1920, 780}, DockEdge::Right, {1856, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(dock::clear_of_dock_strip(c.at, 64, 64, c.strip, c.edge), c.out) << c.what;
}

TEST(BallSnap, EightEasedFramesThenTheTarget) {
  // The frames are places, not steps: the start is left out and the eighth is the target itself.
  const auto frames = dock::snap_frames({100, 50}, {0, 50});
  const std::int32_t xs[] = {70, 47, 30, 17, 9, 4, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frames[i], (Point{xs[i], 50})) << i;
  // The ease-out values times 100, rounded half away from zero, in both directions.
  const auto right = dock::snap_frames({0, 0}, {100, -100});
  const std::int32_t steps[] = {30, 53, 70, 83, 91, 96, 99, 100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(right[i], (Point{steps[i], -steps[i]})) << i;
}

TEST(NearestMonitor, FullBoundsGapsAndTies) {
  const ScreenBox left{0, 0, 1920, 1080}, right{2000, 0, 3920, 1080}, below{0, 1200, 1920, 2280};
  const std::vector<ScreenBox> others{right, below};
  auto nearest = [&](Point p) {
    // The left monitor seeds the search with its own squared distance, and a tie keeps the seed:
    // at x 1960 both distances are 40 * 40 = 1600.
    return dock::nearest_monitor_bounds(others, p, {left, dock::squared_distance_to(left, p)}).bounds;
  };
  EXPECT_EQ(nearest({1930, 500}), left);    // in the gap, 10 px from the left monitor
  EXPECT_EQ(nearest({1990, 500}), right);   // 10 px from the right one
  EXPECT_EQ(nearest({1960, 500}), left);    // 40 px from both: the earlier one
  EXPECT_EQ(nearest({500, 1079}), left);    // a taskbar strip is inside its monitor
  EXPECT_EQ(nearest({500, 1150}), below);
  EXPECT_EQ(dock::squared_distance_to(left, {1920, 1080}), 0);  // right and bottom edges count as inside
  EXPECT_EQ(dock::squared_distance_to(left, {1923, 1084}), 25);
}

}  // namespace
