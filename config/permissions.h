// The permission table of the shell's own commands: every granted "plugin:" command, for the five
// windows and the program's own pages only, plus the opener's URL scope.
#pragma once

#include <string>
#include <vector>

#include "platform/appshell/context.h"

namespace config {

// The labels every grant names.
const std::vector<std::string>& window_labels();

// The resolved table: the granted commands, each for every window, and one global scope ("opener").
appshell::PermissionTable resolved_permission_table();

}  // namespace config
