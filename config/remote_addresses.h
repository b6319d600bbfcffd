// The base addresses of the maker's remote services, by name. Each has a built-in default and can be
// replaced at run time through the environment (ORVELANE_REMOTE_<NAME>), so a run reaches a stand-in
// without a rebuild. The shell hands them to native users (update policy, updater) and to every page
// (a meta element), and the pages' Content-Security-Policy admits their origins.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

struct RemoteAddressSpec {
  std::string_view name;      // camelCase; the variable is ORVELANE_REMOTE_ + its upper snake case
  std::string_view fallback;  // the built-in base address
  bool pages = true;          // false: only native code calls it (no meta entry, no CSP origin)
};

struct RemoteAddresses {
  std::map<std::string, std::string> bases;  // name -> base address without a trailing "/"
  std::map<std::string, std::string> native_bases;  // the same for the services pages never call
  std::string ca_file;                       // ORVELANE_REMOTE_CA_FILE: trusted beside the system's roots
  // ORVELANE_REMOTE_UPDATE_PUBKEY: the key that signs the replaced update address's packages (Base64 of
  // a minisign public key file). Taken only together with ORVELANE_REMOTE_UPDATE, so the built-in
  // address is always checked against the built-in key.
  std::string update_pubkey;
  std::vector<std::string> warnings;         // variables that were set but refused
};

// "update" -> "ORVELANE_REMOTE_UPDATE", "webApi" -> "ORVELANE_REMOTE_WEB_API".
std::string remote_address_variable(std::string_view name);

// An absolute http or https address with a host, an optional port and path, and no user, query or
// fragment; the trailing "/" is dropped.
base::Result<std::string> normalize_base_address(std::string_view text);

// "scheme://host[:port]" of a normalised base address.
std::string origin_of(std::string_view base);

using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();
RemoteAddresses resolve_remote_addresses(const Environment& env);

// `<meta name="orvelane-remote-addresses" content="{...}">`, put first into the head of every page.
std::string remote_addresses_meta(const std::map<std::string, std::string>& bases);
std::string with_meta_in_head(std::string html, std::string_view meta);

}  // namespace config
