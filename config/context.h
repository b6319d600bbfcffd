// The compiled-in application configuration: identity, the declared `main` window, the updater's settings,
// the default window icon and the permission table, with the embedded asset table beside them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/remote_addresses.h"
#include "platform/appshell/context.h"

namespace config {

struct WindowDeclaration {
  appshell::WindowConfig window;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowDeclaration main_window;
  nlohmann::json plugin_settings;  // {"updater": {"endpoints", "pubkey", "windows": {"installMode"}}}
  appshell::Icon default_icon;
  appshell::PermissionTable permissions;
  const EmbeddedAssetTable* assets = nullptr;  // referenced, not copied
};

// Every value is a constant.
AppContext build_app_context(const EmbeddedAssetTable& assets);

// What the shell takes from the context before the first window exists, with the remote addresses of
// this run (the updater's manifest is "/latest.json" at the "update" address).
appshell::Context shell_context(const AppContext& ctx, const RemoteAddresses& remote);
// The same with the addresses from the process environment; refused variables are reported on stderr.
appshell::Context shell_context(const AppContext& ctx);

}  // namespace config
