// Installed-application discovery: the shortcuts of the user's and the public Desktop and of both
// Start Menus, without uninstallers, documents, consoles and other non-applications, then the built-in
// system tools and two settings pages, merged (files/app_keys.h). Never fails; problems only shorten
// the list.
#pragma once

#include <string_view>
#include <vector>

#include "files/app_keys.h"

namespace files {

std::vector<AppEntry> list_installed_apps();
// Appends the applications below the folder; false when a listing broke off (what came before stays).
bool walk_start_menu(std::string_view folder, std::vector<AppEntry>& out);
bool is_launchable_target(std::string_view path);
bool is_maintenance_executable_name(std::string_view file_name);

}  // namespace files
