// What the program hands the shell before the first window exists: identity, declared windows, updater
// settings, the permission table of the shell's own commands, and the page-asset responder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appshell/window.h"

namespace appshell {

// One way a shell command is allowed: for local pages (the program's own origin) or remote ones,
// from windows whose label matches one of the glob patterns.
struct CommandGrant {
  bool local = true;
  std::vector<std::string> remote_urls;  // patterns, for remote grants only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope;
};

struct Scope {
  std::vector<std::string> allow;  // JSON texts, e.g. {"url":"https://*"}
  std::vector<std::string> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // key "plugin:<group>|<command>"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by group name, e.g. "opener"
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs
  std::string pubkey;                  // Base64 of a minisign public key file
  std::string install_mode = "passive";
  std::string ca_file;                 // a CA file trusted beside the system's roots (empty: none)
};

// The answer to one page request (a URL path with query, as sent by the browser).
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // A page's own policy, sent instead of the shell's (may name "{origin}" too).
  std::string content_security_policy = {};
};
using AssetResponder = std::function<AssetResponse(std::string_view target)>;

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // declared windows, created by the shell at start-up
  UpdaterSettings updater;
  std::optional<Icon> default_icon;
  PermissionTable permissions;
  AssetResponder serve_asset;
  // Sent with every served HTML page; may name "{origin}", replaced with the pages' origin.
  std::string content_security_policy;
  // Base addresses of the remote services by name ("update", ...), and a CA file their clients trust
  // beside the system's roots.
  std::map<std::string, std::string> remote_addresses;
  std::string remote_ca_file;
  // Events whose payload is the whole state (or nothing): a page's socket holds only the latest one
  // of each that it has not taken yet.
  std::set<std::string> snapshot_events;
};

}  // namespace appshell
