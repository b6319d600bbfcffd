/*
 * Supplies the default settings and converts AppSettings from and to JSON through the records
 * codec. The defaults all come from the member initialisers of AppSettings, so the single lists
 * cannot drift from the full default record.
 */
#include "app/settings/app_settings.h"

#include "app/records/codec.h"

namespace settings {

// Builds a whole default record for one list, and the list is moved out of the temporary.
std::vector<std::string> default_launcher_categories() { return AppSettings{}.launcherCategories; }
std::vector<FileCategorySetting> default_file_categories() { return AppSettings{}.fileCategories; }
std::vector<FileLocationSetting> default_file_locations() { return AppSettings{}.fileLocations; }

AppSettings default_app_settings() { return AppSettings{}; }

base::Result<AppSettings> parse_app_settings_text(std::string_view text) {
  return records::read_document<AppSettings>(text);
}

base::Result<AppSettings> parse_app_settings(const nlohmann::json& value) { return records::read_value<AppSettings>(value); }

std::string app_settings_json(const AppSettings& s) { return records::to_json(s); }
std::string app_settings_pretty(const AppSettings& s) { return records::to_json(s, records::Style::pretty); }

}  // namespace settings
