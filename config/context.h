// The compiled-in application configuration: identity, the declared `main` window, build and packaging
// settings, the updater's settings, the package details, the default window icon and the permission
// table, with the embedded asset table beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/remote_addresses.h"
#include "platform/appshell/context.h"

namespace config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildSettings {
  std::string dev_url;       // development builds only
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct WindowDeclaration {
  appshell::WindowConfig window;
  bool use_https_scheme = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowDeclaration main_window;
  std::string content_security_policy;  // none configured; the shell's hardened policy applies
  BuildSettings build;
  nlohmann::json plugin_settings;  // {"updater": {"endpoints", "pubkey", "windows": {"installMode"}}}
  PackageDetails package;
  appshell::Icon default_icon;
  appshell::PermissionTable permissions;
  const EmbeddedAssetTable* assets = nullptr;  // referenced, not copied
};

// Every value is a constant; a constant that does not parse is a fault of the build and throws.
AppContext build_app_context(const EmbeddedAssetTable& assets);

// Parses "major.minor.patch"; throws std::invalid_argument on anything else.
SemVer parse_semver(const std::string& text);

// What the shell takes from the context before the first window exists, with the remote addresses of
// this run (the updater's manifest is "/latest.json" at the "update" address).
appshell::Context shell_context(const AppContext& ctx, const RemoteAddresses& remote);
// The same with the addresses from the process environment; refused variables are reported on stderr.
appshell::Context shell_context(const AppContext& ctx);

}  // namespace config
