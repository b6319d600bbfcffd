// The applications pinned to the Windows taskbar: pinned shortcuts and packaged applications that the
// taskbar's pin index (an opaque registry value) mentions, merged and sorted by name, and those of
// them the caller does not know yet.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "files/app_keys.h"

namespace records {

struct TaskbarPinnedApps {
  std::vector<AppEntry> apps;
  std::vector<AppEntry> missingApps;
};

std::string write_json(const TaskbarPinnedApps& v);

template <>
struct Record<TaskbarPinnedApps> {
  static constexpr std::string_view name = "TaskbarPinnedApps";
  static constexpr auto fields = std::make_tuple(required("apps", &TaskbarPinnedApps::apps),
                                                 required("missingApps", &TaskbarPinnedApps::missingApps));
};

}  // namespace records

namespace files {

using records::TaskbarPinnedApps;

base::Result<TaskbarPinnedApps> list_taskbar_pins(const std::vector<std::string>& existing_paths,
                                                  const std::vector<std::string>& existing_names);
// The needle as UTF-16LE at any byte offset, even or odd; units below 256 compare without ASCII case.
bool pin_index_contains(std::string_view index, std::u16string_view needle);

}  // namespace files
