#include "app/tray.h"

#include "app/ai_chat.h"
#include "app/fatal.h"
#include "app/icons.h"
#include "app/main_window_state.h"
#include "app/phases.h"
#include "dock/dock_switch.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "shell/recovery_session.h"

namespace app {

TrayPorts tray_ports(const appshell::AppHandle& app) {
  TrayPorts p;
  p.read_dock_enabled = [app] { return read_dock_enabled(app); };
  p.apply_dock_window_visible = [app](bool visible) {
    return appshell::run_on_ui_thread(app, [app, visible] { (void)dock::apply_dock_window_visible(app, visible); });
  };
  p.set_toggle_dock_text = [app](const std::string& text) {
    return appshell::set_tray_menu_item_text(app, kToggleDockItem, text);
  };
  p.toggle_main_from_shortcut = [app]() -> base::Status {
    base::Result<bool> toggled = dock::toggle_main_from_shortcut(app);
    if (!toggled) return base::err(toggled.error());
    return base::ok();
  };
  p.show_main_from_floating_ball = [app] { return dock::show_main_from_floating_ball(app); };
  p.open_ai_chat = [app]() -> base::Status {
    base::Result<appshell::Window> window = ensure_ai_chat_window(app, std::nullopt);
    if (!window) return base::err(std::move(window).error());
    return base::ok();
  };
  p.save_main_window_state = [app] { return save_main_window_state(app); };
  p.release_app_bars = [] { return release_app_bars(); };
  p.restore_system_state_on_exit = [] { return shell::restore_system_state_on_exit(); };
  p.exit = [app](int code) { appshell::exit(app, code); };
  return p;
}

base::Status build_tray(const appshell::AppHandle& app) {
  TrayPorts ports = tray_ports(app);
  const bool dock_enabled =
      (ports.read_dock_enabled ? ports.read_dock_enabled() : std::nullopt).value_or(true);

  appshell::TrayConfig config;
  for (const TrayMenuItem& item : tray_menu_items(dock_enabled)) {
    appshell::MenuItem entry;
    entry.id = item.id;
    entry.text = item.text;
    config.menu.push_back(std::move(entry));
  }
  if (std::optional<RgbaImage> image = decode_png_rgba(tray_icon_png())) {
    config.icon = appshell::Icon{image->width, image->height, std::move(image->rgba)};
  } else if (const std::optional<appshell::Icon>& fallback = appshell::context(app).default_icon) {
    config.icon = *fallback;
  } else {
    stop_program("application tray icon is missing");
  }
  config.on_icon_event = [ports](const appshell::AppHandle&, const appshell::TrayIconEvent& event) {
    on_tray_icon_event(ports, event);
  };
  config.on_menu_event = [ports](const appshell::AppHandle&, std::string_view id) {
    on_tray_menu_event(ports, id);
  };
  return appshell::build_tray(app, std::move(config));
}

}  // namespace app
