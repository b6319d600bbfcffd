/*
 * Builds the tray menu and turns icon clicks and chosen items into calls on the `TrayPorts`
 * callbacks. No state is kept here: the dock setting is read through the ports whenever an event
 * needs it, and the label follows from it. No step's result is looked at, so a failure one returns
 * does not stop the next.
 */
#include "app/tray_menu.h"

#include "app/phase.h"

namespace app {
namespace {

bool dock_enabled(const TrayPorts& ports) {
  // An unset port and a reader that answers none both end up as enabled.
  const std::optional<bool> enabled =
      ports.read_dock_enabled ? ports.read_dock_enabled() : std::nullopt;
  return enabled.value_or(true);
}

// "关闭 Dock" while the dock is enabled, "显示 Dock" while it is not.
std::string toggle_dock_text(bool dock_enabled) {
  return dock_enabled ? "关闭 Dock" : "显示 Dock";
}

}  // namespace

std::vector<TrayMenuItem> tray_menu_items(bool dock_enabled) {
  return {
      {kShowMainItem, "显示主窗口"},
      {kToggleDockItem, toggle_dock_text(dock_enabled)},
      {kShowAiItem, "打开 AI 助手"},
      {kQuitItem, "退出"},
  };
}

void on_tray_icon_event(const TrayPorts& ports, const appshell::TrayIconEvent& event) {
  if (event.kind != appshell::TrayIconEvent::Kind::Click || !event.released) return;
  if (event.button == appshell::MouseButton::Left) {
    run_dropping_result(ports.toggle_main_from_shortcut);
  } else if (event.button == appshell::MouseButton::Right) {
    run_dropping_result(ports.set_toggle_dock_text, toggle_dock_text(dock_enabled(ports)));
  }
}

void on_tray_menu_event(const TrayPorts& ports, std::string_view item_id) {
  if (item_id == kQuitItem) {
    run_dropping_result(ports.save_main_window_state);
    run_dropping_result(ports.release_app_bars);
    run_dropping_result(ports.restore_system_state_on_exit);
    // Comes last, so the saving, releasing and restoring above have been called before the program
    // is told to end.
    if (ports.exit) ports.exit(0);
  } else if (item_id == kShowAiItem) {
    run_dropping_result(ports.open_ai_chat);
  } else if (item_id == kShowMainItem) {
    run_dropping_result(ports.show_main_from_floating_ball);
  } else if (item_id == kToggleDockItem) {
    // Read once, before the change, so that the window and the label follow the same old value:
    // enabled leads to visible = false and "显示 Dock".
    const bool was_enabled = dock_enabled(ports);
    run_dropping_result(ports.apply_dock_window_visible, !was_enabled);
    run_dropping_result(ports.set_toggle_dock_text, toggle_dock_text(!was_enabled));
  }
}

}  // namespace app
