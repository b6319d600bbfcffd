// The user's settings record `AppSettings` (declared in settings_table.json) with its nested file-browser records, the
// default record and default rules, and its JSON readers and writers (`settings.json` is pretty,
// command replies and the `settings-updated` payload compact).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/record.h"
#include "base/result.h"

namespace settings {

struct FileCategorySetting {
  std::string id;
  std::optional<std::string> name;
  bool custom = false;
  bool operator==(const FileCategorySetting&) const = default;
};

struct FileLocationSetting {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> path;
  bool operator==(const FileLocationSetting&) const = default;
};

using StringMap = std::map<std::string, std::string>;

// One member a key of settings_table.json, in its order, at its default.
struct AppSettings {
#include "app/settings/settings_members.inc"
  bool operator==(const AppSettings&) const = default;
};

// The defaults of the lists the normaliser falls back to.
std::vector<std::string> default_launcher_categories();
std::vector<FileCategorySetting> default_file_categories();
std::vector<FileLocationSetting> default_file_locations();

// A new default record each call; already in normal form.
AppSettings default_app_settings();

// The whole text of `settings.json`; failures are reader messages with their position.
base::Result<AppSettings> parse_app_settings_text(std::string_view text);
// The `settings` argument of `save_settings`, already parsed; failures carry no position.
base::Result<AppSettings> parse_app_settings(const nlohmann::json& value);

// Compact JSON (replies and the `settings-updated` payload).
std::string app_settings_json(const AppSettings& s);
// The text of `settings.json`: pretty form, no line break after the closing brace.
std::string app_settings_pretty(const AppSettings& s);

}  // namespace settings

namespace records {

template <>
struct Record<settings::FileCategorySetting> {
  using T = settings::FileCategorySetting;
  static constexpr std::string_view name = "FileCategorySetting";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), defaulted("name", &T::name), defaulted("custom", &T::custom));
};

template <>
struct Record<settings::FileLocationSetting> {
  using T = settings::FileLocationSetting;
  static constexpr std::string_view name = "FileLocationSetting";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name),
                                                 required("kind", &T::kind), defaulted("path", &T::path));
};

template <>
struct Record<settings::AppSettings> {
  using T = settings::AppSettings;
  using StringMap = settings::StringMap;
  using FileCategorySetting = settings::FileCategorySetting;
  using FileLocationSetting = settings::FileLocationSetting;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::make_tuple(
#include "app/settings/settings_fields.inc"
  );
};

}  // namespace records
