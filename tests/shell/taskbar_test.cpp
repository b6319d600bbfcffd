/*
 * Checks hiding, showing, snapshotting and revealing the taskbar against a simulated Explorer.
 * Cases change the taskbar through the shell functions, or set a window's style and alpha by hand,
 * then read the outcome back with plain window and app bar calls. What a hide remembers is
 * process-wide, so the fixture drops it after each case while the session still has its taskbar.
 * Cases that compare before and after must record the look and app bar state ahead of the first
 * hide.
 */
#include "shell/taskbar.h"

#include <gtest/gtest.h>

#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/shell/sim_session.h"

namespace {

// What a restore has to bring back on one window. The defaulted comparison covers all four fields,
// so a restored alpha with a wrong style still fails.
struct Look {
  win::LONG ex_style = 0;
  bool layered_read = false;
  win::BYTE alpha = 255;
  win::DWORD flags = 0;
  bool operator==(const Look&) const = default;
};

Look look_of(win::HWND w) {
  Look l;
  l.ex_style = win::GetWindowLongW(w, win::GWL_EXSTYLE);
  win::COLORREF key = 0;
  l.layered_read = win::GetLayeredWindowAttributes(w, &key, &l.alpha, &l.flags);
  // The read fails on a window without layered attributes. Fixed values make two failed reads
  // compare equal whatever the call left in the outputs.
  if (!l.layered_read) l.alpha = 255, l.flags = 0;
  return l;
}

win::UINT appbar_state() {
  win::APPBARDATA data;
  data.hWnd = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  return static_cast<win::UINT>(win::SHAppBarMessage(win::ABM_GETSTATE, &data));
}

// Replaces the whole state instead of adding bits: passing only ABS_AUTOHIDE also clears
// ABS_ALWAYSONTOP.
void set_appbar_state(win::UINT state) {
  win::APPBARDATA data;
  data.hWnd = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  data.lParam = static_cast<win::LPARAM>(state);
  win::SHAppBarMessage(win::ABM_SETSTATE, &data);
}

class Taskbar : public shell_test::SimSession {
 protected:
  win::HWND primary() { return win::FindWindowW(u"Shell_TrayWnd", nullptr); }
  std::vector<win::HWND> all() { return shell::find_secondary_taskbars(primary()); }
  // Forgets the in-memory saves between cases (the process-wide state outlives a session).
  void TearDown() override {
    // An empty window list with the current app bar state leaves that state as it is. This runs
    // before the session ends because it needs the taskbar window, and is skipped when there is
    // none.
    if (primary()) shell::restore_taskbar_from_snapshot({appbar_state(), {}});
    SimSession::TearDown();
  }
};

}  // namespace

TEST_F(Taskbar, HideGivesEveryTaskbarTheHiddenLookAndShowPutsBackExactlyWhatWasThere) {
  // The added monitor starts at x = 1920. It must exist before the windows are listed, or its
  // taskbar would be missing from the comparison.
  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  auto windows = all();
  ASSERT_EQ(windows.size(), 2u);
  win::UINT before_state = appbar_state();
  std::vector<Look> before;
  for (auto w : windows) before.push_back(look_of(w));

  auto hidden = shell::apply_taskbar_visibility(false);
  ASSERT_TRUE(hidden.has_value()) << hidden.error();
  EXPECT_EQ(shell::write_taskbar_visibility_state(*hidden), R"({"supported":true,"visible":false})");
  for (auto w : windows) {
    EXPECT_TRUE(shell::is_taskbar_window_hidden_look(w));
    // Hiding works through style and alpha, so the window still counts as visible to Windows.
    EXPECT_TRUE(win::IsWindowVisible(w));
  }
  EXPECT_TRUE(appbar_state() & win::ABS_AUTOHIDE);
  EXPECT_TRUE(shell::taskbar_hidden_by_us());

  // A second hide must not remember the hidden look as the state to go back to.
  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  auto shown = shell::apply_taskbar_visibility(true);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shell::write_taskbar_visibility_state(*shown), R"({"supported":true,"visible":true})");
  for (std::size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(look_of(windows[i]), before[i]) << i;
  EXPECT_EQ(appbar_state(), before_state);
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
}

TEST_F(Taskbar, AlreadyAutoHiddenTaskbarKeepsItsStateThroughHideAndShow) {
  // The auto-hide bit is the user's own here, as no window has the hidden look. Both bits, 1 | 2 =
  // 3, must survive the round trip.
  set_appbar_state(win::ABS_AUTOHIDE | win::ABS_ALWAYSONTOP);
  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  EXPECT_EQ(appbar_state(), static_cast<win::UINT>(win::ABS_AUTOHIDE | win::ABS_ALWAYSONTOP));
}

TEST_F(Taskbar, HiddenLookLeftByAnEarlierRunIsNotRememberedAsTheStateToRestore) {
  win::HWND w = primary();
  win::LONG original = win::GetWindowLongW(w, win::GWL_EXSTYLE);
  // What a crashed earlier run leaves behind.
  win::SetWindowLongW(w, win::GWL_EXSTYLE, original | shell::kTaskbarHiddenStyle);
  win::SetLayeredWindowAttributes(w, 0, 0, win::LWA_ALPHA);
  // Auto-hide together with the hidden look marks an earlier hide, so the snapshot drops the bit;
  // auto-hide alone is kept.
  set_appbar_state(win::ABS_AUTOHIDE);

  auto snapshot = shell::capture_taskbar_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->appbar_state & win::ABS_AUTOHIDE, 0u);
  ASSERT_EQ(snapshot->windows.size(), 1u);
  EXPECT_EQ(snapshot->windows[0].ex_style & win::WS_EX_TRANSPARENT, 0);
  // The window's real alpha is 0 at this point; the snapshot must hold the opaque value instead.
  EXPECT_EQ(snapshot->windows[0].layered_alpha, 255);

  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  EXPECT_FALSE(shell::is_taskbar_window_hidden_look(w));
  EXPECT_EQ(win::GetWindowLongW(w, win::GWL_EXSTYLE) & win::WS_EX_TRANSPARENT, 0);
  EXPECT_EQ(appbar_state() & win::ABS_AUTOHIDE, 0u);

  // Restoring from that snapshot likewise gives a visible, clickable taskbar.
  win::SetWindowLongW(w, win::GWL_EXSTYLE, original | shell::kTaskbarHiddenStyle);
  win::SetLayeredWindowAttributes(w, 0, 0, win::LWA_ALPHA);
  ASSERT_TRUE(shell::restore_taskbar_from_snapshot(*snapshot).has_value());
  EXPECT_FALSE(shell::is_taskbar_window_hidden_look(w));
}

// A show with no earlier hide must not clear an auto-hide setting it did not make.
TEST_F(Taskbar, ShowingWithNothingRememberedTouchesNothing) {
  set_appbar_state(win::ABS_AUTOHIDE);
  Look before = look_of(primary());
  ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  EXPECT_EQ(look_of(primary()), before);
  EXPECT_EQ(appbar_state(), static_cast<win::UINT>(win::ABS_AUTOHIDE));
}

TEST_F(Taskbar, SnapshotRestoreAfterExplorerRestartUnhidesTheNewWindowsAndSetsTheAppbarState) {
  auto snapshot = shell::capture_taskbar_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  win::HWND fresh = primary();
  // The restart gives the taskbar a new handle, so the snapshot's entry no longer names it. The
  // restore has to reach the current window by other means.
  ASSERT_NE(reinterpret_cast<std::int64_t>(fresh), snapshot->windows[0].hwnd);
  win::SetWindowLongW(fresh, win::GWL_EXSTYLE, win::GetWindowLongW(fresh, win::GWL_EXSTYLE) | shell::kTaskbarHiddenStyle);
  win::SetLayeredWindowAttributes(fresh, 0, 0, win::LWA_ALPHA);
  ASSERT_TRUE(shell::restore_taskbar_from_snapshot(*snapshot).has_value());
  EXPECT_FALSE(shell::is_taskbar_window_hidden_look(fresh));
  EXPECT_EQ(appbar_state(), snapshot->appbar_state);
}

TEST_F(Taskbar, HungExplorerFailsFastInsteadOfBlocking) {
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  auto started = std::chrono::steady_clock::now();
  auto hidden = shell::apply_taskbar_visibility(false, 200);
  EXPECT_FALSE(hidden.has_value());
  // The bound is deliberately loose: it tells a timeout from a blocked call without depending on
  // exact timing.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(shell::capture_taskbar_snapshot(200).has_value());
  ASSERT_TRUE(win::sim::explorer_set_hung(false).has_value());
  // A failed hide must not be recorded as done.
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
}

TEST_F(Taskbar, MissingTaskbarIsReported) {
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  auto hidden = shell::apply_taskbar_visibility(false);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_TRUE(hidden.error().starts_with("未找到 Windows 系统任务栏: ")) << hidden.error();
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
  // With Explorer back, the fixture's teardown finds a taskbar and can drop the remembered state.
  ASSERT_TRUE(win::sim::explorer_start().has_value());
}

TEST_F(Taskbar, ShowEmptiesTheTrayIconCacheOnlyOnceTheTaskbarIsVisible) {
  (*shell::tray_icon_cache().lock())->clear();  // the icons an earlier case read live as long as the process
  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  (**shell::tray_icon_cache().lock())["a"] = "data:image/png;base64,AA==";
  shell::clear_tray_cache_when_shown();
  EXPECT_EQ((*shell::tray_icon_cache().lock())->size(), 1u);
  // No explicit clear follows: the show itself must lead to the cache being emptied, whereas the
  // call made while hidden kept its one entry.
  ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  EXPECT_TRUE((*shell::tray_icon_cache().lock())->empty());
}

TEST_F(Taskbar, RevealGuardMakesAHiddenTaskbarClickableButInvisibleUntilItEnds) {
  ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
  win::HWND w = primary();
  Look hidden = look_of(w);
  {
    // The guard's scope is the reveal: click-through goes away while alpha stays 0, and leaving
    // the block puts the hidden look back.
    auto guard = shell::begin_taskbar_reveal(w);
    EXPECT_TRUE(guard.active());
    Look during = look_of(w);
    EXPECT_EQ(during.ex_style & win::WS_EX_TRANSPARENT, 0);
    EXPECT_TRUE(during.ex_style & win::WS_EX_LAYERED);
    EXPECT_EQ(during.alpha, 0);
    EXPECT_TRUE(win::IsWindowVisible(w));
  }
  // Compares the full look, so alpha and flags must return along with the style.
  EXPECT_EQ(look_of(w), hidden);
  EXPECT_TRUE(shell::is_taskbar_window_hidden_look(w));
  ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  // A visible, clickable taskbar needs no reveal.
  EXPECT_FALSE(shell::begin_taskbar_reveal(w).active());
}
