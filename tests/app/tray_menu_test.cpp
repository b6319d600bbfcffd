/*
 * Feeds menu and icon events of the tray to their handlers and checks which actions come out, in
 * which order, and what text the dock item ends up with. FakeTray supplies the ports: actions go
 * into one call list, while the dock item's text is kept apart. Its dock_file stands for the saved
 * state, which a successful dock call updates, so one event can influence the next.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using Calls = std::vector<std::string>;

// The ports capture this, so the object must outlive them and stay where it is.
struct FakeTray {
  std::optional<bool> dock_file;  // none: dock_window.json missing
  bool dock_call_fails = false;
  std::string dock_item_text;
  Calls calls;

  TrayPorts ports() {
    TrayPorts p;
    p.read_dock_enabled = [this] { return dock_file; };
    // Not added to calls, so tests can compare the exact list of actions without text updates in
    // between.
    p.set_toggle_dock_text = [this](const std::string& text) -> base::Status {
      dock_item_text = text;
      return base::ok();
    };
    p.toggle_main_from_shortcut = [this]() -> base::Status { return record("toggle main"); };
    p.show_main_from_floating_ball = [this]() -> base::Status { return record("show main"); };
    p.apply_dock_window_visible = [this](bool visible) -> base::Status {
      calls.push_back(std::string("dock ") + (visible ? "on" : "off"));
      // On failure the call is already logged, but dock_file keeps its old value.
      if (dock_call_fails) return base::err("Dock window is not available");
      dock_file = visible;
      return base::ok();
    };
    p.open_ai_chat = [this]() -> base::Status { return record("ai chat"); };
    p.save_main_window_state = [this]() -> base::Status {
      calls.push_back("save geometry");
      // Fails every time, so the quit test also shows that a failed save does not hold up the
      // steps after it.
      return base::err("disk full");
    };
    p.release_app_bars = [this]() -> base::Status { return record("release AppBars"); };
    p.restore_system_state_on_exit = [this]() -> base::Status { return record("restore system state"); };
    p.exit = [this](int code) { calls.push_back("exit " + std::to_string(code)); };
    return p;
  }

  base::Status record(const char* what) {
    calls.push_back(what);
    return base::ok();
  }
};

TEST(TrayMenu, ItemsInOrderWithTheirTexts) {
  const std::vector<TrayMenuItem> on = tray_menu_items(true);
  ASSERT_EQ(on.size(), 4u);
  EXPECT_STREQ(on[0].id, "show_main");
  EXPECT_EQ(on[0].text, "显示主窗口");
  EXPECT_STREQ(on[1].id, "toggle_dock");
  EXPECT_EQ(on[1].text, "关闭 Dock");
  EXPECT_STREQ(on[2].id, "show_ai");
  EXPECT_EQ(on[2].text, "打开 AI 助手");
  EXPECT_STREQ(on[3].id, "quit");
  EXPECT_EQ(on[3].text, "退出");
  EXPECT_EQ(tray_menu_items(false)[1].text, "显示 Dock");
}

// A missing file counts as dock shown, so the first toggle asks for off. The port stores false in
// dock_file, the second toggle reads that and asks for on. The item's text names what the next
// click will do, not the present state.
TEST(TrayMenu, ToggleDockFromAMissingFileHidesItAndFlipsTheText) {
  FakeTray tray;
  const TrayPorts ports = tray.ports();
  on_tray_menu_event(ports, "toggle_dock");
  EXPECT_EQ(tray.calls, (Calls{"dock off"}));
  EXPECT_EQ(tray.dock_item_text, "显示 Dock");
  on_tray_menu_event(ports, "toggle_dock");
  EXPECT_EQ(tray.calls, (Calls{"dock off", "dock on"}));
  EXPECT_EQ(tray.dock_item_text, "关闭 Dock");
}

TEST(TrayMenu, ToggleTextChangesEvenWhenTheDockCallFails) {
  FakeTray tray;
  tray.dock_file = true;
  tray.dock_call_fails = true;
  on_tray_menu_event(tray.ports(), "toggle_dock");
  // The text follows the state that was asked for, whatever the dock call returned; dock_file is
  // still true here.
  EXPECT_EQ(tray.dock_item_text, "显示 Dock");
}

// The strips go back before the session ends: its marker names them until then.
TEST(TrayMenu, QuitSavesReleasesTheStripsRestoresThenExitsWithZero) {
  FakeTray tray;
  on_tray_menu_event(tray.ports(), "quit");
  EXPECT_EQ(tray.calls, (Calls{"save geometry", "release AppBars", "restore system state", "exit 0"}));
}

TEST(TrayMenu, OtherItems) {
  FakeTray tray;
  const TrayPorts ports = tray.ports();
  on_tray_menu_event(ports, "show_main");
  on_tray_menu_event(ports, "show_ai");
  on_tray_menu_event(ports, "unknown");
  // Two entries for three events: an id that is not known does nothing.
  EXPECT_EQ(tray.calls, (Calls{"show main", "ai chat"}));
}

TEST(TrayIcon, LeftReleaseTogglesMainRightReleaseRefreshesTheDockText) {
  FakeTray tray;
  const TrayPorts ports = tray.ports();
  using K = appshell::TrayIconEvent::Kind;
  using B = appshell::MouseButton;
  // None of these four may act: a press without release, a double click, a middle click, and the
  // pointer entering the icon.
  on_tray_icon_event(ports, {K::Click, B::Left, false});
  on_tray_icon_event(ports, {K::DoubleClick, B::Left, true});
  on_tray_icon_event(ports, {K::Click, B::Middle, true});
  on_tray_icon_event(ports, {K::Enter, B::Left, true});
  EXPECT_TRUE(tray.calls.empty());
  on_tray_icon_event(ports, {K::Click, B::Left, true});
  EXPECT_EQ(tray.calls, (Calls{"toggle main"}));

  // Set directly, past the ports, so the item's text can only learn of it when the handler reads
  // the state again.
  tray.dock_file = false;  // switched off from the settings dialog
  on_tray_icon_event(ports, {K::Click, B::Right, false});
  // The press leaves the text alone; the refresh belongs to the release.
  EXPECT_EQ(tray.dock_item_text, "");
  on_tray_icon_event(ports, {K::Click, B::Right, true});
  EXPECT_EQ(tray.dock_item_text, "显示 Dock");
}

}  // namespace
}  // namespace app
