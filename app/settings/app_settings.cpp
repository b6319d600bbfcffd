#include "app/settings/app_settings.h"

#include "app/records/codec.h"

namespace settings {

static_assert(std::tuple_size_v<std::decay_t<decltype(records::Record<AppSettings>::fields)>> == 52);

std::string default_theme() { return "dark"; }
std::string default_language() { return "zh"; }
std::string default_wallpaper() { return "mist"; }
std::string default_desktop_mode() { return "office"; }
std::string default_dock_position() { return "bottom"; }
std::string default_global_hotkey() { return "middle_mouse"; }

std::vector<std::string> default_launcher_categories() {
  return {"全部", "办公", "设计", "开发", "沟通", "娱乐", "工具", "系统", "其他"};
}

std::vector<FileCategorySetting> default_file_categories() {
  std::vector<FileCategorySetting> out;
  for (const char* id : {"all", "archive", "folder", "document", "image", "video", "other"})
    out.push_back({id, std::nullopt, false});
  return out;
}

std::vector<FileLocationSetting> default_file_locations() { return {{"desktop", "desktop", "desktop", std::nullopt}}; }

AppSettings default_app_settings() {
  AppSettings s;
  s.defaultSearchEngine = std::string(kDefaultSearchAddress);
  s.theme = default_theme();
  s.language = default_language();
  s.launcherCategories = default_launcher_categories();
  s.fileCategories = default_file_categories();
  s.fileLocations = default_file_locations();
  s.dockPosition = default_dock_position();
  s.wallpaper = default_wallpaper();
  s.globalHotkey = default_global_hotkey();
  s.desktopMode = default_desktop_mode();
  return s;
}

base::Result<AppSettings> parse_app_settings_text(std::string_view text) {
  return records::read_document<AppSettings>(text);
}

base::Result<AppSettings> parse_app_settings(const nlohmann::json& value) { return records::read_value<AppSettings>(value); }

std::string app_settings_json(const AppSettings& s) { return records::to_json(s); }
std::string app_settings_pretty(const AppSettings& s) { return records::to_json(s, records::Style::pretty); }

}  // namespace settings
