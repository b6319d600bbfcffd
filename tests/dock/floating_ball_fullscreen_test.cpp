// The floating ball's full-screen auto-hide: the nine-part test as a table of foreground windows, and
// the monitor on a running shell (hiding, showing again, the setting, event storms and the exit step).
#include "dock/floating_ball_fullscreen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text.h"
#include "dock/floating_ball.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "tests/dock/shell_session.h"

namespace {

using win::sim::Program;

constexpr win::RECT kMonitor{0, 0, 1920, 1080};

Program program(win::RECT rect, win::LONG style, win::LONG ex = win::WS_EX_APPWINDOW) {
  Program p;
  p.rect = rect;
  p.style = style | win::WS_VISIBLE;
  p.ex_style = ex;
  return p;
}

class FullscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = winsim::start_in_process();
    ASSERT_TRUE(started.has_value()) << started.error();
    sim_ = std::move(*started);
  }
  void TearDown() override { sim_.reset(); }
  std::unique_ptr<winsim::InProcess> sim_;
};

TEST_F(FullscreenTest, TheNineTestsOverTheForegroundWindow) {
  const win::LONG popup = win::WS_POPUP;
  const struct {
    const char* what;
    Program window;
    bool fullscreen;
  } cases[] = {
      {"a borderless window covering its monitor", program(kMonitor, popup), true},
      {"2 px short of every edge", program({2, 2, 1918, 1078}, popup), true},
      {"3 px short of the left edge", program({3, 0, 1920, 1080}, popup), false},
      {"3 px short of the bottom", program({0, 0, 1920, 1077}, popup), false},
      {"maximised with a caption and frame", program(kMonitor, win::WS_OVERLAPPEDWINDOW | win::WS_MAXIMIZE), false},
      {"maximised with only a sizing frame", program(kMonitor, popup | win::WS_THICKFRAME | win::WS_MAXIMIZE), false},
      {"maximised without caption or frame", program(kMonitor, popup | win::WS_MAXIMIZE), true},
      {"a framed window covering the monitor, not maximised", program(kMonitor, win::WS_OVERLAPPEDWINDOW), true},
      {"minimised", program(kMonitor, popup | win::WS_MINIMIZE), false},
  };
  for (const auto& c : cases) {
    auto started = win::sim::start_program(c.window);
    ASSERT_TRUE(started.has_value()) << c.what;
    ASSERT_EQ(win::GetForegroundWindow(), started->hwnd) << c.what;
    EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(!c.fullscreen), c.fullscreen) << c.what;
    ASSERT_TRUE(win::sim::exit_program(started->pid, 0));
  }
}

TEST_F(FullscreenTest, TheDesktopTaskbarsOwnCloakedAndShellWindowsNeverCount) {
  // The desktop and the taskbar in front.
  for (const char16_t* cls : {u"Progman", u"Shell_TrayWnd"}) {
    win::HWND w = win::FindWindowW(cls, nullptr);
    ASSERT_TRUE(w);
    win::SetForegroundWindow(w);
    EXPECT_EQ(win::GetForegroundWindow(), w);
    EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(true), false) << base::utf16_to_utf8_lossy(cls);
  }
  // This program's own window.
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"OwnFullscreen";
  win::RegisterClassW(&wc);
  win::HWND own = win::CreateWindowExW(0, u"OwnFullscreen", u"", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 1920, 1080,
                                       nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(win::GetForegroundWindow(), own);
  EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(true), false);

  // A cloaked window (on another virtual desktop).
  auto game = win::sim::start_program(program(kMonitor, win::WS_POPUP));
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(false), true);
  ASSERT_TRUE(win::sim::set_cloaked(game->hwnd, true));
  EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(true), false);

  // Explorer's flyouts cover the screen but never count; its ordinary windows do.
  const struct {
    win::LONG ex;
    bool fullscreen;
  } shell_windows[] = {{win::WS_EX_TOOLWINDOW, false}, {win::WS_EX_NOACTIVATE, false}, {win::WS_EX_APPWINDOW, true}};
  for (const auto& s : shell_windows) {
    Program flyout = program(kMonitor, win::WS_POPUP, s.ex);
    flyout.class_name = u"Windows.UI.Core.CoreWindow";
    auto opened = win::sim::open_explorer_window(flyout);
    ASSERT_TRUE(opened.has_value());
    win::SetForegroundWindow(*opened);
    ASSERT_EQ(win::GetForegroundWindow(), *opened);
    EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(!s.fullscreen), s.fullscreen) << s.ex;
    ASSERT_TRUE(win::sim::close_window(*opened));
  }
}

TEST_F(FullscreenTest, AWindowOfTheForegroundFamilyIsTestedWhenItIsTheEventWindow) {
  auto owner = win::sim::start_program(program({100, 100, 500, 400}, win::WS_OVERLAPPEDWINDOW));
  ASSERT_TRUE(owner.has_value());
  Program popup = program(kMonitor, win::WS_POPUP);
  popup.owner = owner->hwnd;
  popup.foreground = false;
  auto video = win::sim::open_program_window(owner->pid, popup);
  ASSERT_TRUE(video.has_value());
  ASSERT_EQ(win::GetForegroundWindow(), owner->hwnd);
  EXPECT_EQ(dock::foreground_is_fullscreen(std::nullopt).value_or(true), false);
  EXPECT_EQ(dock::foreground_is_fullscreen(*video).value_or(false), true);
  // A full-screen window outside the family is not looked at.
  auto other = win::sim::start_program([&] {
    Program p = program(kMonitor, win::WS_POPUP);
    p.foreground = false;
    return p;
  }());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(dock::foreground_is_fullscreen(other->hwnd).value_or(true), false);
}

// ---- the monitor on a running shell ----

class AutoHide : public dock_test::ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    dock_test::reset_floating_ball_flags();
    ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_fullscreen_monitor(a); }));
    ASSERT_TRUE(ui_status([](auto& a) { return dock::set_floating_ball_enabled(a, true); }));
    ASSERT_TRUE(visible(dock::kFloatingBallLabel));
  }
  void TearDown() override {
    dock::remove_floating_ball_fullscreen_hooks();
    ShellSession::TearDown();
  }

  // The identity of the file on disk: every whole-file replacement gives it a new inode.
  ino_t file_id() {
    struct stat st {};
    auto path = dock::floating_ball_config_path(app());
    return path && ::stat(path->c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Lets the UI thread take every callback and posted sync that is queued.
  void settle() {
    for (int i = 0; i < 3; ++i) (void)ui_status([](auto&) { return base::ok(); });
  }
  bool ball_visible() { return visible(dock::kFloatingBallLabel); }
};

TEST_F(AutoHide, AFullScreenProgramHidesTheBallAndItsExitShowsItAgain) {
  auto game = win::sim::start_program(program({100, 100, 900, 700}, win::WS_OVERLAPPEDWINDOW));
  ASSERT_TRUE(game.has_value());
  ASSERT_TRUE(win::sim::set_fullscreen(game->hwnd, true));
  ASSERT_TRUE(eventually([&] { return !ball_visible(); }));
  EXPECT_TRUE(dock::is_foreground_app_fullscreen(app()));
  EXPECT_TRUE(dock::floating_ball_flags().hidden_by_fullscreen.load());

  ASSERT_TRUE(win::sim::exit_program(game->pid, 0));
  ASSERT_TRUE(eventually([&] { return ball_visible(); }));
  EXPECT_FALSE(dock::is_foreground_app_fullscreen(app()));
}

TEST_F(AutoHide, OnlyAFullScreenWindowOnTheBallsOwnMonitorHidesIt) {
  const win::HMONITOR right = win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  ASSERT_TRUE(right);
  auto there = win::sim::start_program(program({2000, 100, 2800, 700}, win::WS_OVERLAPPEDWINDOW));
  ASSERT_TRUE(there.has_value());
  ASSERT_TRUE(win::sim::set_fullscreen(there->hwnd, true));
  ASSERT_TRUE(eventually([&] { return win::GetForegroundWindow() == there->hwnd; }));
  settle();
  EXPECT_TRUE(ball_visible()) << "a full-screen program on the other monitor leaves the ball";
  EXPECT_FALSE(dock::floating_ball_flags().hidden_by_fullscreen.load());

  // The same program brought to the ball's monitor hides it.
  ASSERT_TRUE(win::sim::set_fullscreen(there->hwnd, false));
  ASSERT_TRUE(win::SetWindowPos(there->hwnd, nullptr, 100, 100, 800, 600, win::SWP_NOZORDER | win::SWP_NOACTIVATE));
  ASSERT_TRUE(win::sim::set_fullscreen(there->hwnd, true));
  ASSERT_TRUE(eventually([&] { return !ball_visible(); }));
  ASSERT_TRUE(win::sim::exit_program(there->pid, 0));
  ASSERT_TRUE(eventually([&] { return ball_visible(); }));
  ASSERT_TRUE(win::sim::remove_monitor(right));
}

TEST_F(AutoHide, WithTheSettingOffTheFlagIsKeptButTheBallStaysAndSwitchingItOnHidesAtOnce) {
  ASSERT_TRUE(ui_status([](auto& a) {
    dock::set_floating_ball_fullscreen_auto_hide(a, false);
    return base::ok();
  }));
  auto game = win::sim::start_program(program(kMonitor, win::WS_POPUP));
  ASSERT_TRUE(game.has_value());
  ASSERT_TRUE(eventually([&] { return dock::is_foreground_app_fullscreen(app()); }));
  settle();
  EXPECT_TRUE(ball_visible());
  ASSERT_TRUE(ui_status([](auto& a) {
    dock::set_floating_ball_fullscreen_auto_hide(a, true);
    return base::ok();
  }));
  ASSERT_TRUE(eventually([&] { return !ball_visible(); }));
}

// Hook calls reach this process's socket before the call that caused them returns, but its reader
// hands them on in its own time; a message posted to one of this process's threads first hands on all
// that is unread, so afterwards every hook call of a storm waits in its thread's queue.
void hand_on_delivered_hook_calls() {
  win::MSG m;
  win::PeekMessageW(&m, nullptr, 0, 0, win::PM_NOREMOVE);
  ASSERT_TRUE(win::PostThreadMessageW(win::GetCurrentThreadId(), win::WM_NULL, 0, 0));
  while (win::PeekMessageW(&m, nullptr, 0, 0, win::PM_REMOVE)) {
  }
}

TEST_F(AutoHide, AStormOfMovesFoldsIntoOneSyncAndAHiddenBallWritesNothing) {
  auto game = win::sim::start_program(program({100, 100, 900, 700}, win::WS_OVERLAPPEDWINDOW));
  ASSERT_TRUE(game.has_value());
  settle();
  const ino_t before = file_id();
  const std::uint64_t syncs = dock::floating_ball_fullscreen_syncs();
  // While the UI thread is busy, the program goes full screen and moves a hundred times.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(appshell::run_on_ui_thread(app(), [released] { released.wait(); }));
  ASSERT_TRUE(win::sim::set_fullscreen(game->hwnd, true));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(win::SetWindowPos(game->hwnd, nullptr, 0, 0, 1920 + (i % 2), 1080, win::SWP_NOZORDER | win::SWP_NOACTIVATE));
  }
  hand_on_delivered_hook_calls();
  release.set_value();
  ASSERT_TRUE(eventually([&] { return !ball_visible(); }));
  settle();
  EXPECT_EQ(dock::floating_ball_fullscreen_syncs() - syncs, 1u);
  // The place was saved once, as the ball went away.
  const ino_t hidden = file_id();
  EXPECT_NE(hidden, before);

  // Further moves re-apply the hiding but never touch the file.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(win::SetWindowPos(game->hwnd, nullptr, 0, 0, 1920 + (i % 2), 1080, win::SWP_NOZORDER | win::SWP_NOACTIVATE));
    settle();
  }
  EXPECT_GT(dock::floating_ball_fullscreen_syncs() - syncs, 1u);
  EXPECT_FALSE(ball_visible());
  EXPECT_EQ(file_id(), hidden);
}

TEST_F(AutoHide, TheExitStepRemovesBothHooks) {
  dock::remove_floating_ball_fullscreen_hooks();
  dock::remove_floating_ball_fullscreen_hooks();  // a second removal finds nothing to do
  auto game = win::sim::start_program(program(kMonitor, win::WS_POPUP));
  ASSERT_TRUE(game.has_value());
  settle();
  EXPECT_FALSE(dock::is_foreground_app_fullscreen(app()));
  EXPECT_TRUE(ball_visible());
}

}  // namespace
