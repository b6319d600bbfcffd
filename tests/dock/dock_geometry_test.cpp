// The dock's geometry as pure rules over rectangles: edges, work areas, and the default, snapped, hidden
// and saved-or-default positions.
#include <gtest/gtest.h>

#include "dock/dock_window.h"

namespace win {
// The comparison stands in namespace win so that argument-dependent lookup finds it from inside
// gtest's templates.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// With this, a failed EXPECT_EQ prints the four coordinates instead of raw bytes.
inline std::ostream& operator<<(std::ostream& o, const RECT& r) {
  return o << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace win

namespace {

using dock::DockEdge;
using dock::Position;

// Right and bottom are exclusive: the last pixel is (1919, 1079).
constexpr win::RECT kScreen{0, 0, 1920, 1080};
constexpr win::RECT kBottomTaskbar{0, 1032, 1920, 1080};

bool same(Position a, Position b) { return a.x == b.x && a.y == b.y; }

// Matching is exact and case-sensitive, and whatever isn't recognised becomes the bottom. The
// "right\0" row still matches because a const char* ends at its first NUL; the string_view after
// the loop keeps the NUL as a fifth character and no longer equals "left".
TEST(DockEdge, OnlyTheThreeExactNamesNameAnEdgeOtherThanTheBottom) {
  const std::vector<std::pair<const char*, DockEdge>> cases = {
      {"top", DockEdge::Top},        {"left", DockEdge::Left},      {"right", DockEdge::Right},
      {"bottom", DockEdge::Bottom},  {"Left", DockEdge::Bottom},    {"Top", DockEdge::Bottom},
      {"", DockEdge::Bottom},        {" left", DockEdge::Bottom},   {"right\0", DockEdge::Right},
  };
  for (const auto& [text, edge] : cases) EXPECT_EQ(dock::dock_edge(text), edge) << text;
  EXPECT_EQ(dock::dock_edge(std::string_view("left\0", 5)), DockEdge::Bottom);
  // Codes above 3 are clamped, so 9 becomes 3. Each edge must also survive the trip to its name
  // and back.
  for (std::uint32_t code : {0u, 1u, 2u, 3u, 9u}) {
    EXPECT_EQ(static_cast<std::uint32_t>(dock::dock_edge_of_code(code)), std::min(code, 3u));
    EXPECT_EQ(dock::dock_edge(dock::edge_name(dock::dock_edge_of_code(code))), dock::dock_edge_of_code(code));
  }
}

TEST(DockGeometry, TheExampleScreen) {
  // 1920 x 1080 with the taskbar 48 px high at the bottom, a 920 x 140 dock.
  const win::RECT area = dock::effective_work_area(kScreen, false, {kBottomTaskbar});
  EXPECT_EQ(area, (win::RECT{0, 0, 1920, 1032}));
  // Centred across: (1920 - 920) / 2 = 500. Down: the work area's bottom 1032 - 140 = 892.
  EXPECT_TRUE(same(dock::default_position_in(area, 920, 140), {500, 892}));
  EXPECT_TRUE(same(dock::snapped_position_in(area, DockEdge::Bottom, 920, 140), {500, 892}));
  // Hiding measures from the monitor, not the work area: 1080 - 2 = 1078, which leaves two pixels
  // of the dock on the screen.
  EXPECT_TRUE(same(dock::hidden_position_in(kScreen, DockEdge::Bottom, 920, 140), {500, 1078}));
  // Hidden or auto-hiding taskbar: the whole monitor.
  EXPECT_EQ(dock::effective_work_area(kScreen, true, {kBottomTaskbar}), kScreen);
}

// Side docks show the two reference areas most clearly. Shown, they are centred in the work area,
// (1032 - 140) / 2 = 446; hidden, on the whole monitor, (1080 - 140) / 2 = 470. Hidden at the
// left, x is 2 - 920 = -918.
TEST(DockGeometry, EveryEdgeShownAndHidden) {
  const win::RECT area{0, 0, 1920, 1032};
  struct Case {
    DockEdge edge;
    Position shown, hidden;
  };
  const std::vector<Case> cases = {
      {DockEdge::Top, {500, 0}, {500, -138}},
      {DockEdge::Left, {0, 446}, {-918, 470}},
      {DockEdge::Right, {1000, 446}, {1918, 470}},
      {DockEdge::Bottom, {500, 892}, {500, 1078}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(dock::snapped_position_in(area, c.edge, 920, 140), c.shown)) << dock::edge_name(c.edge);
    EXPECT_TRUE(same(dock::hidden_position_in(kScreen, c.edge, 920, 140), c.hidden)) << dock::edge_name(c.edge);
  }
}

TEST(DockGeometry, VerticalAndSecondaryTaskbarsNarrowTheirSide) {
  struct Case {
    const char* what;
    win::RECT monitor;
    std::vector<win::RECT> taskbars;
    win::RECT work;
  };
  // The other monitor's bar starts at x 1920, exactly at this screen's exclusive right side, so
  // they share no pixel and nothing is cut off.
  const std::vector<Case> cases = {
      {"left vertical", kScreen, {{0, 0, 62, 1080}}, {62, 0, 1920, 1080}},
      {"right vertical", kScreen, {{1858, 0, 1920, 1080}}, {0, 0, 1858, 1080}},
      {"top horizontal", kScreen, {{0, 0, 1920, 48}}, {0, 48, 1920, 1080}},
      {"another monitor's bar", kScreen, {{1920, 1032, 3840, 1080}}, kScreen},
      {"both bars in order", kScreen, {kBottomTaskbar, {0, 0, 62, 1080}}, {62, 0, 1920, 1032}},
      // A monitor left of the primary, at negative coordinates, with its bar at its bottom.
      {"negative coordinates", {-2880, -300, 0, 1320}, {{-2880, 1248, 0, 1320}}, {-2880, -300, 0, 1248}},
  };
  for (const Case& c : cases) EXPECT_EQ(dock::effective_work_area(c.monitor, false, c.taskbars), c.work) << c.what;
}

TEST(DockGeometry, NegativeMonitorAtOneAndAHalf) {
  // 2880 x 1620 physical pixels left of the primary, a 1380 x 210 dock (920 x 140 at 150 %).
  const win::RECT monitor{-2880, -300, 0, 1320};
  const win::RECT area = dock::effective_work_area(monitor, false, {{-2880, 1248, 0, 1320}});
  // x is -2880 + (2880 - 1380) / 2 = -2130, and y is 1248 - 210 = 1038.
  EXPECT_TRUE(same(dock::snapped_position_in(area, DockEdge::Bottom, 1380, 210), {-2130, 1038}));
  EXPECT_TRUE(same(dock::hidden_position_in(monitor, DockEdge::Bottom, 1380, 210), {-2130, 1318}));
  // The visible strip stays two physical pixels at 150 % too: -2880 + 2 - 1380 = -4258. Down: -300
  // + (1620 - 210) / 2 = 405.
  EXPECT_TRUE(same(dock::hidden_position_in(monitor, DockEdge::Left, 1380, 210), {-4258, 405}));
  // Halving truncates toward zero: (-2880 + (2880 - 1381) / 2) = -2131.
  EXPECT_TRUE(same(dock::default_position_in(area, 1381, 210), {-2131, 1038}));
}

TEST(DockGeometry, ASavedPlaceCountsOnlyWhenItsCentreIsOnAMonitor) {
  const std::vector<win::RECT> monitors = {kScreen, {-2880, -300, 0, 1320}};
  EXPECT_TRUE(dock::centre_on_a_monitor({500, 892}, 920, 140, monitors));
  EXPECT_TRUE(dock::centre_on_a_monitor({-1000, 100}, 920, 140, monitors));
  EXPECT_FALSE(dock::centre_on_a_monitor({2500, 892}, 920, 140, monitors));  // the removed third monitor
  EXPECT_FALSE(dock::centre_on_a_monitor({1460, 1010}, 920, 140, monitors));  // centre at (1920, 1080): outside
  // One pixel up and left of the case before, the centre is (1919, 1079), the last pixel inside.
  EXPECT_TRUE(dock::centre_on_a_monitor({1459, 1009}, 920, 140, monitors));
  EXPECT_FALSE(dock::centre_on_a_monitor({INT32_MAX, INT32_MAX}, 920, 140, monitors));  // saturates, no wrap
}

}  // namespace
