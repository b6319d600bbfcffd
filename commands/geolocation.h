// get_current_position: the device's position from the Windows location service — access request,
// locator, status, one position at most 15 minutes old within 8 seconds — or the text of the step
// that failed. The two waits (the permission prompt and the position) run on the blocking pool; the
// task awaits them, so no runtime worker is held by a prompt nobody answers.
#pragma once

#include <optional>
#include <string>

#include "app/records/record.h"
#include "commands/dispatch.h"

namespace records {

struct GeoPosition {
  double latitude = 0;
  double longitude = 0;
};

// An absent position is the text null.
std::string write_json(const std::optional<GeoPosition>& v);

template <>
struct Record<GeoPosition> {
  static constexpr std::string_view name = "GeoPosition";
  static constexpr auto fields =
      std::make_tuple(required("latitude", &GeoPosition::latitude), required("longitude", &GeoPosition::longitude));
};

}  // namespace records

namespace commands {

// Texts of the access states and of the service's status ("未知权限状态", "未知状态" for other values;
// no status read gives "未知状态" too).
std::string geolocation_access_text(int access);
std::string position_status_text(std::optional<int> status);

// The maximum age and time-out handed to the service, in its 100-nanosecond units.
inline constexpr long long kPositionMaximumAge = 9'000'000'000;  // 15 minutes
inline constexpr long long kPositionTimeout = 80'000'000;        // 8 seconds

void get_current_position(std::shared_ptr<Invocation> inv, Runtime& runtime, Respond respond);

}  // namespace commands
