/*
 * Checks the arithmetic behind saving and restoring the main window, on plain rectangles and
 * without a real window. overlaps_monitor decides whether a saved rectangle can still be seen,
 * plan_restore uses that rule to choose between the saved position and centring, and
 * fit_into_work_area moves and shrinks a window into the space between the bars. geometry_to_save
 * covers the other direction, from a live window to the stored state. Extreme coordinates appear
 * throughout, because a damaged file can hold them.
 */
#include "app/main_window_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <tuple>

namespace app {
namespace {

constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinI32 = std::numeric_limits<int32_t>::min();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

struct OverlapCase {
  const char* name;
  ScreenRect window;
  ScreenRect monitor;
  bool overlaps;
};

// Edges are compared strictly, with the right edge at x + width. A window at -799 and 800 wide
// ends at 1 and overlaps; at -800 it ends at 0 and only touches. The same rule lets a zero-width
// window at 100 pass, since 100 lies between 0 and 1920, and fails it at 0. The sums need 64 bits:
// -2000 + 4294967295 is 4294965295, but would wrap to -2001 in 32.
TEST(MainWindowGeometry, OverlapRule) {
  const ScreenRect primary{0, 0, 1920, 1080};
  const OverlapCase cases[] = {
      {"inside", {100, 100, 800, 600}, primary, true},
      {"one pixel at the right edge", {1919, 100, 800, 600}, primary, true},
      {"one pixel at the left edge", {-799, 100, 800, 600}, primary, true},
      {"one pixel at the bottom edge", {100, 1079, 800, 600}, primary, true},
      {"touching the right edge", {1920, 100, 800, 600}, primary, false},
      {"touching the left edge", {-800, 100, 800, 600}, primary, false},
      {"touching the top edge", {100, -600, 800, 600}, primary, false},
      {"on a removed second monitor", {2200, 100, 800, 600}, primary, false},
      {"second monitor left of the primary", {-1500, 200, 800, 600}, {-1920, 0, 1920, 1080}, true},
      {"zero extent inside", {100, 100, 0, 0}, primary, true},
      {"zero extent on the left edge", {0, 100, 0, 600}, primary, false},
      // A damaged file: 32-bit sums would wrap to a negative right edge and pass or fail wrongly.
      {"huge width from far left", {kMinI32, 0, kMaxU32, 600}, primary, true},
      {"coordinate near the limit", {kMaxI32, kMaxI32, kMaxU32, kMaxU32}, primary, false},
      {"monitor at the limit", {kMaxI32 - 10, 0, 5, 5}, {kMaxI32 - 100, 0, kMaxU32, 100}, true},
      {"width wraps in 32 bits", {-2000, 10, kMaxU32, 10}, primary, true},
  };
  for (const OverlapCase& c : cases) {
    EXPECT_EQ(overlaps_monitor(c.window, c.monitor), c.overlaps) << c.name;
  }
}

TEST(MainWindowGeometry, FitIntoTheWorkAreaMovesThenShrinks) {
  // Scale 1.5: the top bar's 45 px above, the dock's strip from 975 down.
  const ScreenRect work{0, 45, 1920, 930};
  // A side shrinks only when it is longer than the area, and the window then moves no further than
  // it must. From y 300 with height 800 the bottom is 1100, which is 125 past 975, so y becomes
  // 175. A height of 993 is first cut to 930, which leaves 45 as the only y that fits.
  struct Case {
    const char* name;
    ScreenRect window, want;
  } cases[] = {
      {"inside stays", {189, 60, 1542, 800}, {189, 60, 1542, 800}},
      {"centred before the strips: under the top bar", {189, 7, 1542, 993}, {189, 45, 1542, 930}},
      {"under the dock's strip", {189, 300, 1542, 800}, {189, 175, 1542, 800}},
      {"centred below the top bar, too tall for both strips", {189, 66, 1542, 993}, {189, 45, 1542, 930}},
      {"off the left and the right", {-50, 100, 2000, 600}, {0, 100, 1920, 600}},
      {"right of the area", {1800, 100, 400, 300}, {1520, 100, 400, 300}},
      {"far off at the limit", {kMaxI32, kMinI32, 100, 100}, {1820, 45, 100, 100}},
  };
  for (const Case& c : cases) {
    const ScreenRect got = fit_into_work_area(c.window, work);
    EXPECT_EQ((std::array{got.x, got.y}), (std::array{c.want.x, c.want.y})) << c.name;
    EXPECT_EQ((std::array{got.width, got.height}), (std::array{c.want.width, c.want.height})) << c.name;
  }
  // A zero-sized area stands for one that is not known; fitting into it would shrink the window to
  // nothing.
  const ScreenRect unknown{0, 0, 0, 0};
  const ScreenRect kept = fit_into_work_area({10, -5, 800, 600}, unknown);
  EXPECT_EQ((std::array{kept.x, kept.y}), (std::array{10, -5})) << "an empty work area leaves the window";
}

// The window lies wholly on the second monitor, which spans x from 1920 to 4480, so testing the
// first monitor alone would centre it.
TEST(MainWindowGeometry, RestoreKeepsPositionOnAVisibleMonitor) {
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  const RestorePlan plan = plan_restore({2000, 50, 1200, 800}, false, monitors);
  EXPECT_EQ(plan.inner_width, 1200u);
  EXPECT_EQ(plan.inner_height, 800u);
  EXPECT_FALSE(plan.center);
  EXPECT_EQ(plan.x, 2000);
  EXPECT_EQ(plan.y, 50);
  EXPECT_FALSE(plan.maximize);
}

// A monitor list that could not be had and an empty one are treated like a list in which no
// monitor shows the window.
TEST(MainWindowGeometry, RestoreCentresWhenNoMonitorShowsTheWindow) {
  const std::vector<ScreenRect> one{{0, 0, 1920, 1080}};
  EXPECT_TRUE(plan_restore({2000, 50, 1200, 800}, false, one).center);
  EXPECT_TRUE(plan_restore({100, 100, 800, 600}, false, std::nullopt).center);
  EXPECT_TRUE(plan_restore({100, 100, 800, 600}, false, std::vector<ScreenRect>{}).center);
}

// One zero side drops both sizes, even though the height here is 600. The position is still judged
// with the zero width: x 100 lies inside the monitor and is kept, while x 0 ends at 0, overlaps
// nothing and is centred.
TEST(MainWindowGeometry, ZeroExtentKeepsSizeAndTestsTheZeroRectangle) {
  const std::vector<ScreenRect> one{{0, 0, 1920, 1080}};
  const RestorePlan zero_width = plan_restore({100, 100, 0, 600}, false, one);
  EXPECT_FALSE(zero_width.inner_width);
  EXPECT_FALSE(zero_width.inner_height);
  EXPECT_FALSE(zero_width.center);
  EXPECT_EQ(zero_width.x, 100);
  EXPECT_TRUE(plan_restore({0, 100, 0, 600}, false, one).center);
}

// The frame starts 8 px off the screen on two sides, yet -8 + 1936 = 1928 still overlaps. The plan
// carries size and position as well as the flag, so the window has a normal rectangle to return
// to.
TEST(MainWindowGeometry, MaximisedIsRestoredAfterSizeAndPosition) {
  const std::vector<ScreenRect> one{{0, 0, 1920, 1080}};
  const RestorePlan plan = plan_restore({-8, -8, 1936, 1056}, true, one);
  EXPECT_EQ(plan.inner_width, 1936u);
  EXPECT_FALSE(plan.center);
  EXPECT_EQ(plan.x, -8);
  EXPECT_TRUE(plan.maximize);
}

// A minimised window gives no state at all. Otherwise the size comes from the inner area and the
// position from the outer frame, which is also how plan_restore hands them back.
TEST(MainWindowGeometry, SaveSkipsAMinimisedWindow) {
  EXPECT_FALSE(geometry_to_save({.minimized = true}).has_value());
  const std::optional<settings::MainWindowState> saved = geometry_to_save(
      {.maximized = true, .inner_width = 1920, .inner_height = 1040, .outer_x = -8, .outer_y = -8});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 1920u);
  EXPECT_EQ(saved->height, 1040u);
  EXPECT_EQ(saved->x, -8);
  EXPECT_EQ(saved->y, -8);
  EXPECT_TRUE(saved->maximized);
}

TEST(MainWindowGeometry, KeptInTheWorkAreaAfterADisplayChange) {
  const ScreenRect work{0, 30, 1600, 800};  // 1600 x 900 below the top bar, above the dock's strip
  struct Case {
    const char* what;
    ScreenRect window, kept;
  };
  // At y 136 with height 760 the bottom is 896; the area ends at 830, so y becomes 70. A window on
  // a monitor to the left is drawn to x 0 by the same rule.
  const Case cases[] = {
      {"inside stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"past the bottom moves up", {370, 136, 1180, 760}, {370, 70, 1180, 760}},
      {"past the right moves left", {1000, 100, 800, 600}, {800, 100, 800, 600}},
      {"above the bar moves down", {100, 0, 800, 600}, {100, 30, 800, 600}},
      {"larger shrinks to the area", {-200, -50, 2655, 1140}, {0, 30, 1600, 800}},
      {"on a monitor to the left", {-1230, 136, 1180, 760}, {0, 70, 1180, 760}},
  };
  for (const Case& c : cases) {
    const ScreenRect r = fit_into_work_area(c.window, work);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(c.kept.x, c.kept.y, c.kept.width, c.kept.height)) << c.what;
  }
}

}  // namespace
}  // namespace app
