// The taskbar restore both programs link: the main program's saves by handle against the watchdog's
// fallback by position, on the same windows.
#include "shell/restore/taskbar_restore.h"

#include <gtest/gtest.h>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/shell/sim_session.h"

namespace {

namespace restore = shell::restore;

win::LONG ex_style(win::HWND w) { return win::GetWindowLongW(w, win::GWL_EXSTYLE); }
std::int64_t handle(win::HWND w) { return static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(w)); }

class SharedTaskbarRestore : public shell_test::SimSession {};

}  // namespace

TEST_F(SharedTaskbarRestore, HandleSavesApplyInBothWaysAndOnlyTheWatchdogsFallsBackByPosition) {
  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  win::sim::add_monitor({3840, 0, 5760, 1080}, 1.0);
  constexpr win::LONG kSaved = win::WS_EX_TOOLWINDOW | win::WS_EX_APPWINDOW;
  struct Expected {
    std::optional<win::LONG> saved_style;  // none: the window's own style, checked by `click_through`
    bool click_through;
    bool visible;
  };
  struct Case {
    restore::Unsaved unsaved;
    Expected hidden_without_save, click_through_without_save, saved_by_handle;
  };
  // Window 0 is in the hidden look, window 1 is click-through and invisible without being in it, and
  // the only save names window 2: at position 0, so the watchdog applies it to window 0 as well.
  const Case cases[] = {
      {restore::Unsaved::LeftAloneUnlessHidden, {std::nullopt, false, true}, {std::nullopt, true, false}, {kSaved, false, true}},
      {restore::Unsaved::ByPositionThenShown, {kSaved, false, true}, {std::nullopt, false, true}, {kSaved, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unsaved));
    auto primary = restore::find_taskbar_window();
    ASSERT_TRUE(primary);
    const std::vector<win::HWND> bars = restore::find_secondary_taskbars(*primary);
    ASSERT_EQ(bars.size(), 3u);
    win::SetWindowLongW(bars[0], win::GWL_EXSTYLE, ex_style(bars[0]) | restore::kTaskbarHiddenStyle);
    win::SetLayeredWindowAttributes(bars[0], 0, 0, win::LWA_ALPHA);
    win::SetWindowLongW(bars[1], win::GWL_EXSTYLE, ex_style(bars[1]) | win::WS_EX_TRANSPARENT);
    win::ShowWindow(bars[1], win::SW_HIDE);
    ASSERT_TRUE(restore::is_taskbar_window_hidden_look(bars[0]));
    ASSERT_FALSE(restore::is_taskbar_window_hidden_look(bars[1]));

    restore::TaskbarWindowRecoveryState saved;
    saved.hwnd = handle(bars[2]);
    saved.ex_style = kSaved;
    EXPECT_TRUE(restore::restore_taskbar_windows(bars, {saved}, c.unsaved)) << "window 0 was hidden";

    const Expected* expected[] = {&c.hidden_without_save, &c.click_through_without_save, &c.saved_by_handle};
    for (std::size_t i = 0; i < bars.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(restore::is_taskbar_window_hidden_look(bars[i]));
      if (expected[i]->saved_style) {
        EXPECT_EQ(ex_style(bars[i]) & ~win::WS_EX_TOPMOST, *expected[i]->saved_style);
      }
      EXPECT_EQ((ex_style(bars[i]) & win::WS_EX_TRANSPARENT) != 0, expected[i]->click_through);
      EXPECT_EQ(win::IsWindowVisible(bars[i]) != 0, expected[i]->visible);
    }
    // The next case starts from a fresh Explorer.
    ASSERT_TRUE(win::sim::explorer_restart());
  }
}

// Which saved looks a restore may put back, and the AppBar state it sends: never more hidden than now.
TEST(VisibleLook, OnlyLooksThatShowAndTakeThePointerAreRestoredAndAutoHideIsNeverTurnedOn) {
  struct Case {
    const char* what;
    restore::TaskbarWindowRecoveryState look;
    bool visible;
  };
  constexpr win::LONG kLayered = win::WS_EX_LAYERED;
  const Case cases[] = {
      {"plain", {1, win::WS_EX_TOOLWINDOW, 0, 255, 0, false}, true},
      {"layered, attributes not read", {1, kLayered, 0, 0, 0, false}, true},
      {"layered at the user's alpha 230", {1, kLayered, 0x102030, 230, win::LWA_ALPHA, true}, true},
      {"layered at the lowest alpha shown", {1, kLayered, 0, restore::kMinVisibleAlpha, win::LWA_ALPHA, true}, true},
      {"layered just below it", {1, kLayered, 0, restore::kMinVisibleAlpha - 1, win::LWA_ALPHA, true}, false},
      {"the hidden look", {1, restore::kTaskbarHiddenStyle, 0, 0, win::LWA_ALPHA, true}, false},
      {"click-through, opaque", {1, win::WS_EX_TRANSPARENT, 0, 255, 0, false}, false},
      {"a colour key", {1, kLayered, 0x000000, 255, win::LWA_COLORKEY, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(restore::is_visible_look(c.look), c.visible) << c.what;

  constexpr win::UINT kAuto = win::ABS_AUTOHIDE, kTop = win::ABS_ALWAYSONTOP;
  EXPECT_EQ(restore::state_towards_visible(kAuto | kTop, kTop), kTop) << "not turned on";
  EXPECT_EQ(restore::state_towards_visible(kAuto | kTop, kAuto | kTop), kAuto | kTop) << "the user's own kept";
  EXPECT_EQ(restore::state_towards_visible(kTop, kAuto | kTop), kTop) << "turned off as saved";
}
