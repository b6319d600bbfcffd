/*
 * Assembles the tray icon's menu, image and event handlers into one configuration and hands it to
 * the shell. The dock's state is read once, so the menu texts and entries chosen here reflect the
 * moment of building.
 */
#include "app/tray.h"

#include "app/fatal.h"
#include "app/icons.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"

namespace app {

base::Status build_tray(const appshell::AppHandle& app, const TrayPorts& ports) {
  const bool dock_enabled =
      (ports.read_dock_enabled ? ports.read_dock_enabled() : std::nullopt).value_or(true);

  appshell::TrayConfig config;
  for (const TrayMenuItem& item : tray_menu_items(dock_enabled)) {
    appshell::MenuItem entry;
    entry.id = item.id;
    entry.text = item.text;
    config.menu.push_back(std::move(entry));
  }
  // The built-in image is tried first, then the application's default icon; with neither, the
  // program stops.
  if (std::optional<RgbaImage> image = decode_png_rgba(tray_icon_png())) {
    config.icon = appshell::Icon{image->width, image->height, std::move(image->rgba)};
  } else if (const std::optional<appshell::Icon>& fallback = appshell::context(app).default_icon) {
    config.icon = *fallback;
  } else {
    stop_program("application tray icon is missing");
  }
  // Both handlers copy the ports, because they can run after this call has returned and its
  // reference parameter is gone.
  config.on_icon_event = [ports](const appshell::AppHandle&, const appshell::TrayIconEvent& event) {
    on_tray_icon_event(ports, event);
  };
  config.on_menu_event = [ports](const appshell::AppHandle&, std::string_view id) {
    on_tray_menu_event(ports, id);
  };
  return appshell::build_tray(app, std::move(config));
}

}  // namespace app
