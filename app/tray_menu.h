// The tray icon's menu: its items and texts, the dock item's rule, and what a click or a menu item
// does. The actions reach the rest of the program through `TrayPorts`; tray.cpp builds the icon.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/appshell/plugins.h"

namespace app {

struct TrayMenuItem {
  const char* id;
  std::string text;
};

inline constexpr const char* kShowMainItem = "show_main";
inline constexpr const char* kToggleDockItem = "toggle_dock";
inline constexpr const char* kShowAiItem = "show_ai";
inline constexpr const char* kQuitItem = "quit";

// The four items in menu order, the dock item's text by the dock rule.
std::vector<TrayMenuItem> tray_menu_items(bool dock_enabled);

struct TrayPorts {
  // `enabled` of dock_window.json; none when missing or unreadable (the dock then counts as on).
  std::function<std::optional<bool>()> read_dock_enabled;
  std::function<base::Status(const std::string& text)> set_toggle_dock_text;
  std::function<base::Status()> toggle_main_from_shortcut;
  std::function<base::Status()> show_main_from_floating_ball;
  std::function<base::Status(bool visible)> apply_dock_window_visible;
  std::function<base::Status()> open_ai_chat;
  std::function<base::Status()> save_main_window_state;
  std::function<base::Status()> release_app_bars;  // before the session ends: its marker names them
  std::function<base::Status()> restore_system_state_on_exit;
  std::function<void(int code)> exit;
};

void on_tray_icon_event(const TrayPorts& ports, const appshell::TrayIconEvent& event);
void on_tray_menu_event(const TrayPorts& ports, std::string_view item_id);

}  // namespace app
