// Switching the dock on and off: the file, the flags, the window, the taskbar with its recovery marker,
// hideSystemTaskbar and the events.
#include "dock/dock_switch.h"

#include <gtest/gtest.h>

#include "dock/dock_app_bar.h"
#include "dock/dock_window.h"
#include "platform/win/shell32.h"
#include "shell/recovery_session.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "tests/dock/dock_session.h"

namespace {

using dock::DockWindowConfig;

// Switches the dock on and off through one call on the UI thread and checks everything that call
// must keep in step: flags, window, dock file, taskbar, recovery marker, settings and events.
// Switching on picks a place, creates the window hidden and records the place. Switching off shows
// the taskbar first, then saves the setting, and only after both succeed gives up the dock; a
// failure in either step must leave the dock on. Tests that need the marker start the recovery
// session before they hide the taskbar.
class DockSwitch : public dock_test::DockSession {
 protected:
  base::Status apply(bool visible) {
    return on_ui([&] { return dock::apply_dock_window_visible(app, visible); });
  }
  bool dock_exists() { return dock::find_dock_window(app).has_value(); }
  // Without a dock window the result is all zeros, so callers that rely on it first make sure the
  // dock exists.
  win::RECT dock_rect() {
    win::RECT r{};
    auto w = dock::find_dock_window(app);
    if (w) win::GetWindowRect(reinterpret_cast<win::HWND>(*appshell::native_handle(*w)), &r);
    return r;
  }
  bool marker_records_taskbar() {
    std::optional<shell::RecoveryMarker> m = shell::recovery_session_snapshot();
    // False both when there is no marker and when the marker holds no taskbar entry.
    return m && m->taskbar.has_value();
  }
};

TEST_F(DockSwitch, OnWithoutAFileCreatesThePlacedHiddenWindowAndWritesTheFile) {
  ASSERT_FALSE(std::filesystem::exists(dock_file()));
  ASSERT_TRUE(apply(true));
  EXPECT_TRUE(dock::dock_flags().dock_shown.load());
  ASSERT_TRUE(dock_exists());
  const win::RECT r = dock_rect();
  // On a monitor 1920 wide, centring a 920 wide dock gives (1920 - 920) / 2 = 500.
  EXPECT_EQ(r.left, 500);
  EXPECT_EQ(r.top, 892);
  EXPECT_EQ(r.right - r.left, 920);
  auto w = dock::find_dock_window(app);
  EXPECT_FALSE(win::IsWindowVisible(reinterpret_cast<win::HWND>(*appshell::native_handle(*w))));  // until placed
  // The chosen place is written straight away, even though no file existed and the window is still
  // hidden.
  EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{true, 500, 892}));
  EXPECT_EQ(sent_events(), (std::vector<std::string>{"dock-window-visibility-changed true"}));
}

TEST_F(DockSwitch, OnPicksTheSnappedTheSavedOrTheDefaultPlace) {
  struct Case {
    const char* what;
    bool snap;
    std::string edge;
    std::string file;
    dock::Position at;
  };
  // A saved place is used only when it is complete and on a monitor. With just `position_x` 40 the
  // default replaces both coordinates, so the result is (500, 892) and not (40, 892).
  const std::vector<Case> cases = {
      {"snapped to the top", true, "top", "", {500, 0}},
      {"saved place on a monitor", false, "bottom", R"({"enabled":false,"position_x":40,"position_y":60})", {40, 60}},
      {"saved place off every monitor", false, "bottom", R"({"enabled":false,"position_x":5000,"position_y":60})",
       {500, 892}},
      {"only position_x saved", false, "bottom", R"({"enabled":false,"position_x":40})", {500, 892}},
  };
  // The dock is not switched off between cases, so from the second one on the call has to move a
  // window that already exists.
  for (const Case& c : cases) {
    save_settings([&](settings::AppSettings& s) {
      s.dockSnapToEdge = c.snap;
      s.dockPosition = c.edge;
    });
    if (c.file.empty()) {
      // Each switch-on writes the file, so "no file" has to be restored by removing it.
      std::filesystem::remove(dock_file());
    } else {
      write_dock_file(c.file);
    }
    ASSERT_TRUE(apply(true)) << c.what;
    const win::RECT r = dock_rect();
    EXPECT_EQ(r.left, c.at.x) << c.what;
    EXPECT_EQ(r.top, c.at.y) << c.what;
    // The file ends up with the place actually used: a saved x of 5000 is replaced by 500, and
    // `enabled` turns from false to true.
    EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{true, c.at.x, c.at.y})) << c.what;
  }
}

TEST_F(DockSwitch, OffGivesTheTaskbarBackClearsTheSettingAndClosesTheWindow) {
  start_recovery_session();
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = true; });
  ASSERT_TRUE(apply(true));
  // Hides the taskbar through the guarded call, which records it in the recovery marker; the next
  // line makes sure there is an entry for switching off to clear.
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false));
  ASSERT_TRUE(marker_records_taskbar());
  // Set by hand so that its clearing can be seen below.
  on_ui([&] { dock::dock_flags().dock_auto_hidden.store(true); });
  // Drops the events from switching on, so the exact count below covers only switching off.
  forget_events();

  ASSERT_TRUE(apply(false));
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
  EXPECT_FALSE(marker_records_taskbar());
  EXPECT_FALSE(stored_settings().hideSystemTaskbar);
  EXPECT_FALSE(dock::dock_flags().dock_shown.load());
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_FALSE(dock_exists());
  // Only `enabled` changes; the place is kept for the next time the dock is switched on.
  EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{false, 500, 892}));
  const std::vector<std::string> events = sent_events();
  ASSERT_EQ(events.size(), 2u);
  // `rfind` with position 0 is a prefix test, so the settings payload after the brace is not
  // compared. The settings event must come before the visibility event.
  EXPECT_EQ(events[0].rfind("settings-updated {", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "dock-window-visibility-changed false");
}

TEST_F(DockSwitch, OffWithTheSettingAlreadyOffSavesNothingButShowsTheTaskbar) {
  start_recovery_session();
  // Set explicitly because the default is on, which would make switching off save the settings.
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = false; });
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false));
  // An unchanged write time, together with the missing settings event below, shows that the
  // settings were not saved again.
  const auto before = std::filesystem::last_write_time(data_dir() / "settings.json");
  ASSERT_TRUE(apply(false));
  EXPECT_FALSE(shell::taskbar_hidden_by_us());
  EXPECT_FALSE(marker_records_taskbar());
  EXPECT_EQ(std::filesystem::last_write_time(data_dir() / "settings.json"), before);
  EXPECT_EQ(sent_events(), (std::vector<std::string>{"dock-window-visibility-changed false"}));
}

TEST_F(DockSwitch, OffWithoutAWindowStillWritesOffKeepsThePlaceAndReleasesTheStrip) {
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = false; });
  write_dock_file(R"({"enabled":true,"position_x":7,"position_y":8})");
  ASSERT_TRUE(apply(false));
  // There is no window to ask for a position, so (7, 8) can only come from the existing file.
  EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{false, 7, 8}));
  EXPECT_TRUE(dock::dock_app_bar_host());  // the release created the host and removed nothing
  EXPECT_FALSE(dock::last_dock_app_bar_request());
  EXPECT_FALSE(dock::dock_app_bar_placement());
  EXPECT_EQ(sent_events(), (std::vector<std::string>{"dock-window-visibility-changed false"}));
}

TEST_F(DockSwitch, OffWhileTheTaskbarCannotBeShownChangesNothing) {
  start_recovery_session();
  save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = true; });
  ASSERT_TRUE(apply(true));
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false));
  // Kept as raw text, so that even a rewrite with different formatting would show.
  const std::string file = read_dock_file();
  forget_events();
  ASSERT_TRUE(win::sim::explorer_set_hung(true));
  base::Status off = apply(false);
  // Explorer is released before the result is asserted, so a failing assertion cannot leave it
  // hung.
  ASSERT_TRUE(win::sim::explorer_set_hung(false));
  ASSERT_FALSE(off);
  // The checks from here on show that showing the taskbar comes before every other step: when it
  // fails, the flag, window, file, setting, marker and events are all as they were.
  EXPECT_TRUE(dock::dock_flags().dock_shown.load());
  EXPECT_TRUE(dock_exists());
  EXPECT_EQ(read_dock_file(), file);
  EXPECT_TRUE(stored_settings().hideSystemTaskbar);
  EXPECT_TRUE(shell::taskbar_hidden_by_us());
  EXPECT_TRUE(marker_records_taskbar());
  EXPECT_TRUE(sent_events().empty());
}

TEST_F(DockSwitch, AFailedSettingsSaveHidesTheTaskbarAgainAndKeepsTheDockOn) {
  start_recovery_session();
  ASSERT_TRUE(apply(true));
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false));
  // No settings file and no data folder: the defaults load (hideSystemTaskbar on), the save cannot.
  std::filesystem::remove_all(data_dir());
  forget_events();
  base::Status off = apply(false);
  ASSERT_FALSE(off);
  // Only the prefix is compared, as the rest of the message describes the particular failure.
  EXPECT_EQ(off.error().rfind("file IO failed: ", 0), 0u) << off.error();
  // The taskbar was already shown when the save failed, so the call has to hide it again and leave
  // the marker recording it, matching a dock that is still on.
  EXPECT_TRUE(shell::taskbar_hidden_by_us());
  EXPECT_TRUE(marker_records_taskbar());
  EXPECT_TRUE(dock::dock_flags().dock_shown.load());
  EXPECT_TRUE(dock_exists());
  EXPECT_TRUE(sent_events().empty());
}

}  // namespace
