// The foreground test for a window of this program: who counts as an application filling the monitor.
#include "shell/foreground_window.h"

#include <gtest/gtest.h>

#include "tests/dock/dock_session.h"

namespace {

class ForegroundFillsMonitor : public dock_test::DockSession {
 protected:
  // The dock window is the reference that picks the monitor to judge. It is centred, (1920 - 920)
  // / 2 = 500, and ends at 892 + 140 = 1032, right on top of the taskbar.
  void SetUp() override {
    dock_test::DockSession::SetUp();
    auto dock = on_ui([&] {
      appshell::WindowConfig config;
      config.label = "dock-window";
      config.size = {920, 140};
      config.position = appshell::LogicalPosition{500, 892};
      config.focused = false;
      return appshell::create_window(app, config);
    });
    ASSERT_TRUE(dock) << dock.error();
  }
  // A started program comes to the front by itself, which is why the table test below does not set
  // the foreground. On failure the null handle is returned after the failure is recorded.
  win::HWND start(win::RECT rect, win::LONG style = win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE) {
    win::sim::Program p;
    p.rect = rect;
    p.style = style;
    auto started = win::sim::start_program(p);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? started->hwnd : nullptr;
  }
  // An error is recorded as a failure and then answered as false, so a false is meaningful only
  // when no failure was recorded with it.
  bool answer() {
    auto r = shell::is_foreground_app_maximized_or_fullscreen(app, "dock-window");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r && *r;
  }
};

TEST_F(ForegroundFillsMonitor, AWindowCoveringTheWorkAreaWithinTwoPixelsCounts) {
  // Work area of the 1920 x 1080 monitor above the 48-pixel taskbar: 0, 0, 1920, 1032.
  struct Case {
    win::RECT rect;
    bool covers;
  };
  const std::vector<Case> cases = {
      {{2, 2, 1918, 1030}, true},     // 2 short of every edge of the work area
      {{3, 2, 1918, 1030}, false},    // 3 short on the left
      {{2, 2, 1918, 1029}, false},    // 3 short at the bottom
      {{0, 0, 1920, 1080}, true},     // the whole monitor
      {{100, 100, 900, 700}, false},  // an ordinary window
  };
  for (const Case& c : cases) {
    win::HWND w = start(c.rect);
    EXPECT_EQ(answer(), c.covers) << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    // The window is closed so that each row is judged with only its own program open.
    win::sim::close_window(w);
  }
}

TEST_F(ForegroundFillsMonitor, MaximizedCountsOnTheDocksMonitorOnly) {
  win::HWND here = start({100, 100, 900, 700});
  win::ShowWindow(here, win::SW_MAXIMIZE);
  win::SetForegroundWindow(here);
  EXPECT_TRUE(answer());
  win::ShowWindow(here, win::SW_MINIMIZE);
  EXPECT_FALSE(answer());  // minimized (or not in front)

  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  // The program is maximized and in front, but on the second monitor, so it covers nothing of the
  // one the dock is on.
  win::HWND there = start({2000, 100, 2800, 700});
  win::ShowWindow(there, win::SW_MAXIMIZE);
  win::SetForegroundWindow(there);
  EXPECT_FALSE(answer());
}

// The program's own window fills the whole monitor and would count by its size alone, so ownership
// has to rule it out. Progman and Shell_TrayWnd are the window classes of the desktop and the
// taskbar, ruled out likewise.
TEST_F(ForegroundFillsMonitor, TheProgramsOwnWindowsTheDesktopAndTheTaskbarNeverCount) {
  auto own = on_ui([&] {
    appshell::WindowConfig config;
    config.label = "main";
    config.size = {1920, 1080};
    config.position = appshell::LogicalPosition{0, 0};
    return appshell::create_window(app, config);
  });
  ASSERT_TRUE(own) << own.error();
  on_ui([&] { (void)appshell::set_focus(*own); });
  EXPECT_FALSE(answer());

  for (const char16_t* cls : {u"Progman", u"Shell_TrayWnd"}) {
    win::HWND w = win::FindWindowW(cls, nullptr);
    ASSERT_TRUE(w);
    win::SetForegroundWindow(w);
    EXPECT_FALSE(answer());
  }
}

TEST_F(ForegroundFillsMonitor, AMissingReferenceWindowIsAnErrorNamingTheLabel) {
  // The fixture creates no top-bar window. The call reports that as an error instead of false, so
  // a caller can tell it from an ordinary "no".
  auto r = shell::is_foreground_app_maximized_or_fullscreen(app, "top-bar");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "top-bar window is not available");
}

}  // namespace
