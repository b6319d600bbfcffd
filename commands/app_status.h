// The program's status as get_app_status answers it.
#pragma once

#include <string>

#include "app/records/record.h"

namespace records {

struct AppStatus {
  std::string app_name;
  std::string version;
  // Already set, so a caller fills in only the name and version.
  std::string platform = "windows";
};

std::string write_json(const AppStatus& v);

template <>
struct Record<AppStatus> {
  static constexpr std::string_view name = "AppStatus";
  // Ties each key to its member. A member added above must be listed here too, or code that walks
  // `fields` passes it by.
  static constexpr auto fields = std::make_tuple(required("app_name", &AppStatus::app_name),
                                                 required("version", &AppStatus::version),
                                                 required("platform", &AppStatus::platform));
};

}  // namespace records
