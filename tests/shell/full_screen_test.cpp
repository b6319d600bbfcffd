// The full-screen rule over rectangles and classes: what fills a monitor (the dock and the top bar step
// back), what is full screen (the ball hides), and on which monitor it counts.
#include "shell/full_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::Cover;

// Edges are left, top, right, bottom. This monitor and kRight share the edge x = 1920, so a window
// filling one only touches the other.
constexpr win::RECT kMonitor{0, 0, 1920, 1080};
// Leaves 30 px free at the top and 140 px at the bottom (1080 - 940), so a window can cover the
// work area and still be far from covering the monitor.
constexpr win::RECT kWork{0, 30, 1920, 940};  // below the top bar, above the dock's strip
constexpr win::RECT kRight{1920, 0, 3840, 1080};

// Builds a window on the left monitor with an ordinary class. reference_monitor keeps its default,
// which the table treats as no particular monitor being asked about.
shell::WindowCover window(win::RECT rect, bool maximized = false, bool framed = true) {
  shell::WindowCover w;
  w.rect = rect;
  w.maximized = maximized;
  w.framed = framed;
  w.classes = {u"SimAppWindow"};
  w.monitor = kMonitor;
  w.work = kWork;
  return w;
}

TEST(FullScreenRule, ATableOfWindows) {
  struct Case {
    const char* what;
    shell::WindowCover w;
    Cover cover;
  };
  shell::WindowCover on_right = window({1920, 0, 3840, 1080}, false, false);
  on_right.monitor = kRight;
  on_right.work = kRight;
  shell::WindowCover asked_from_right = window({0, 0, 1920, 1080}, false, false);
  // The window covers kMonitor while the question concerns kRight, so the expected answer is kNone
  // although the rectangle alone would be full screen.
  asked_from_right.reference_monitor = kRight;
  shell::WindowCover asked_here = window({0, 0, 1920, 1080}, false, false);
  asked_here.reference_monitor = kMonitor;
  shell::WindowCover desktop = window({0, 0, 1920, 1080}, false, false);
  // One shell class anywhere in the list is enough to rule the window out, even behind an ordinary
  // first class.
  desktop.classes = {u"SimAppWindow", u"Progman"};
  shell::WindowCover secondary_taskbar = window({0, 0, 1920, 1080}, false, false);
  secondary_taskbar.classes = {u"Shell_SecondaryTrayWnd"};
  shell::WindowCover nameless = window({0, 0, 1920, 1080}, false, false);
  nameless.classes.clear();

  // Edges may fall short by up to 2 px: 1918 against 1920 passes, a left edge at 3 fails. A bottom
  // at 1077 misses the monitor (1080) but passes the work area (940), which gives kFills; a bottom
  // at 937 misses both. A maximised window counts as kFills wherever it lies, and becomes full
  // screen only when it has no frame and covers the monitor.
  const Case cases[] = {
      {"an ordinary window", window({100, 100, 900, 700}), Cover::kNone},
      {"the whole monitor without a frame", window({0, 0, 1920, 1080}, false, false), Cover::kFullScreen},
      {"the whole monitor with a frame, not maximised", window({0, 0, 1920, 1080}), Cover::kFullScreen},
      {"2 px short of every monitor edge", window({2, 2, 1918, 1078}, false, false), Cover::kFullScreen},
      {"3 px short at the left", window({3, 0, 1920, 1080}, false, false), Cover::kNone},
      {"3 px short of the monitor's bottom, over the work area", window({0, 0, 1920, 1077}, false, false), Cover::kFills},
      {"3 px short of the work area's bottom", window({0, 0, 1920, 937}, false, false), Cover::kNone},
      {"beyond every edge", window({-8, -8, 1928, 1088}, false, false), Cover::kFullScreen},
      {"maximised with a frame over the work area", window({-8, 22, 1928, 948}, true, true), Cover::kFills},
      {"maximised with a frame over the monitor", window({-8, -8, 1928, 1088}, true, true), Cover::kFills},
      {"maximised without a frame over the monitor", window({0, 0, 1920, 1080}, true, false), Cover::kFullScreen},
      {"maximised, anywhere", window({100, 100, 900, 700}, true), Cover::kFills},
      {"the work area to within 2 px", window({2, 32, 1918, 938}), Cover::kFills},
      {"the work area, 3 px short at the top", window({0, 33, 1920, 940}), Cover::kNone},
      {"full screen on its own monitor, nothing asked", on_right, Cover::kFullScreen},
      {"full screen here, asked from the other monitor", asked_from_right, Cover::kNone},
      {"full screen here, asked from here", asked_here, Cover::kFullScreen},
      {"a window of the desktop's family", desktop, Cover::kNone},
      {"a secondary taskbar", secondary_taskbar, Cover::kNone},
      {"classes unreadable", nameless, Cover::kFullScreen},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::cover_of(c.w), c.cover) << c.what;
}

TEST(FullScreenRule, FullScreenAlwaysFillsAndOnlyTheShellsClassesAreShell) {
  EXPECT_TRUE(shell::fills_monitor(Cover::kFullScreen));
  EXPECT_TRUE(shell::fills_monitor(Cover::kFills));
  EXPECT_FALSE(shell::fills_monitor(Cover::kNone));
  // Filling is the weaker property: the work area may be covered while the monitor is not, so
  // kFills must not count as full screen.
  EXPECT_FALSE(shell::is_full_screen(Cover::kFills));
  for (const char16_t* name : {u"Progman", u"WorkerW", u"Shell_TrayWnd", u"Shell_SecondaryTrayWnd"})
    EXPECT_TRUE(shell::is_shell_window_class(name));
  // Class names are compared exactly: a different case, a trailing space or an empty name does not
  // match.
  for (const char16_t* name : {u"progman", u"Shell_TrayWnd ", u"", u"Chrome_WidgetWin_1"})
    EXPECT_FALSE(shell::is_shell_window_class(name));
}

}  // namespace
