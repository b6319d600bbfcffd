// Taskbar-button badges: the hidden taskbar's application buttons read through UI Automation (at
// most one walk a second), their texts turned into badges ("" a dot, a count, "99+"), and each badge
// given to the one running application that matches it best.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "dock/running_apps_snapshot.h"

namespace dock {

struct TaskbarBadgeRecord {
  std::string badge;
  std::optional<std::string> identity;
  std::optional<std::string> name;
  bool operator==(const TaskbarBadgeRecord&) const = default;
};

// One application group as the badges see it.
struct BadgeGroup {
  std::string identity;
  const std::vector<RunningWindowInfo>* windows = nullptr;
  std::string display_name;
};

// A copy of the cache, refreshed first when its last refresh began a second or more ago (on `clock`).
std::vector<TaskbarBadgeRecord> read_taskbar_badges(const base::Clock& clock);
std::optional<std::string> parse_taskbar_attention(std::string_view text);
std::optional<std::string> parse_taskbar_button_name(std::string_view text);
std::map<std::string, std::vector<std::string>> assign_taskbar_badges(const std::vector<TaskbarBadgeRecord>& records,
                                                                      const std::vector<BadgeGroup>& groups);
std::optional<std::string> merge_badges(const std::vector<std::string>& badges);
// Forgets the cached buttons and their time (for tests and benchmarks).
void reset_taskbar_badge_cache();

}  // namespace dock
