// Application identity: the keys windows are grouped by ("exe:" + path key, "appid:" + id, "pid:" +
// process id), the alias table each snapshot rebuilds so keys that name one application meet, and
// the path identity cache that remembers which running application a launch path belongs to.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dock/running_window.h"

namespace dock {

// "ms-settings:" always stands for this key.
inline constexpr std::string_view kSettingsIdentityKey =
    "appid:windows.immersivecontrolpanel_cw5n1h2txyewy!microsoft.windows.immersivecontrolpanel";
inline constexpr std::string_view kOwnEntryPath = "orvelane://main";

std::optional<std::string> identity_key_from_app_id(std::string_view text);
std::set<std::string> ambiguous_executable_keys(const std::map<std::string, std::set<std::string>>& app_ids_by_exe);
// Replaces the alias table from a fresh snapshot and gives each window its resolved key.
void rebuild_identity_aliases(std::vector<RunningWindowInfo>& windows);
// At most 8 look-ups; none when the key is not in the table.
std::optional<std::string> resolve_identity_alias(std::string_view key);
// Trimmed, '/' as '\', full Unicode lower case.
std::string path_cache_key(std::string_view text);
// The file name without its last extension (invalid UTF-8 replaced); "" without one.
std::string file_stem(std::string_view path);
std::optional<std::string> executable_stem_key(std::string_view path);
std::optional<std::string> guess_identity_from_windows(std::string_view executable,
                                                       const std::vector<RunningWindowInfo>& windows);
// The path identity cache: the id last resolved for `path_cache_key` of a launch path.
std::optional<std::string> remembered_app_id(std::string_view path);
void remember_app_id(std::string_view path, const std::string& app_id);
// This program's executable, none when it cannot be read.
std::optional<std::string> own_executable_path();
// The one key the program's own main window and its dock entry ("orvelane://main") share: the "exe:"
// key of own_executable_path, whatever the window's process record or properties say.
std::optional<std::string> own_identity_key();
bool equals_ascii_ignore_case(std::string_view a, std::string_view b);

}  // namespace dock
