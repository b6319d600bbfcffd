// Comparison keys of application entries (names, target paths, install folders), the fuzzy name match,
// the merge that drops later duplicates of the installed-application and taskbar-pin lists, and the
// name order both lists are sorted by. Pure text; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"

namespace records {

struct AppEntry {
  std::string name, path;
  std::optional<std::string> icon;
  std::optional<std::string> targetPath;
  bool searchOnly = false;
};

std::string write_json(const AppEntry& v);
std::string write_json(const std::vector<AppEntry>& v);

template <>
struct Record<AppEntry> {
  using T = AppEntry;
  static constexpr std::string_view name = "AppEntry";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("path", &T::path),
                                                 optional("icon", &T::icon), optional("targetPath", &T::targetPath),
                                                 required("searchOnly", &T::searchOnly));
};

}  // namespace records

namespace files {

using records::AppEntry;

// Trimmed, lower-cased, then " (user)", " (x64)", " (x86)", " (64-bit)", " (32-bit)" and " ide" each
// removed once, in that order, when the text ends with it.
std::string app_name_key(std::string_view name);
// Trimmed, trailing separators removed, '/' made '\', lower-cased; "" for separators only.
std::string app_path_key(std::string_view path);
// The key of the containing folder; none without a '\' or with nothing before the last one.
std::optional<std::string> app_folder_key(std::string_view path);
// Equal keys, or (both at least 4 characters) one key containing the other.
bool app_names_match(std::string_view a, std::string_view b);

// Removes later duplicates in place (same name key or same target key, and the vendor-folder
// preference); the survivors keep their order.
void merge_app_entries(std::vector<AppEntry>& entries);
// Stable sort by the lower-cased names compared as UTF-8 bytes.
void sort_apps_by_name(std::vector<AppEntry>& entries);

}  // namespace files
