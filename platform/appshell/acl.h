// The check of the shell's own commands against the permission table, and URL scopes.
#pragma once

#include <string>
#include <string_view>

#include "platform/appshell/context.h"

namespace appshell {

// "*" matches any run of characters, "?" one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when a grant of `key` holds for a page of the given window label and origin kind.
bool command_allowed(const PermissionTable& table, std::string_view key, std::string_view label, bool local);

// The refusal text of a command that is not allowed.
std::string acl_refusal(std::string_view key);

// True when `url` matches one of the scope's allow patterns ({"url": pattern}) and none of its deny ones.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace appshell
