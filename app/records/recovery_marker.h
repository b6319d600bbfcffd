// The recovery marker `system-state-recovery.json` (compact form): what the program changed in
// Windows, so that the recovery session or the watchdog can put it back. Written by the shell's
// recovery session, read by it at start-up and by the watchdog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"
#include "base/result.h"

namespace records {

struct DesktopIconRecovery {
  bool originalVisible = false;
  bool operator==(const DesktopIconRecovery&) const = default;
};

struct TaskbarWindowRecoveryState {
  std::int64_t hwnd = 0;
  std::int32_t ex_style = 0;
  std::uint32_t layered_color = 0;
  std::uint8_t layered_alpha = 0;
  std::uint32_t layered_flags = 0;
  bool had_layered_attributes = false;
  bool operator==(const TaskbarWindowRecoveryState&) const = default;
};

struct TaskbarRecoverySnapshot {
  std::uint32_t appbar_state = 0;
  std::vector<TaskbarWindowRecoveryState> windows;
  bool operator==(const TaskbarRecoverySnapshot&) const = default;
};

struct RecoveryMarker {
  std::uint32_t version = 0;
  std::string sessionId;
  std::uint32_t parentPid = 0;
  std::optional<DesktopIconRecovery> desktopIcons;
  std::optional<TaskbarRecoverySnapshot> taskbar;
  // The windows whose AppBar strips this run holds (the top bar, the dock's host): a run that dies
  // leaves them reserved, so whoever restores after it removes them. Written only when there are any,
  // after the other keys; readers that do not know it skip it.
  std::optional<std::vector<std::int64_t>> appBarWindows;
  // Who wrote it: the image path and the start time (FILETIME, 100 ns since 1601) of the process
  // "parentPid" named then, so a later start can tell that process from another that got its id.
  // Written after the keys above; absent in older markers.
  std::optional<std::string> parentImage;
  std::optional<std::uint64_t> parentStartTime;
  bool operator==(const RecoveryMarker&) const = default;
};

// The bytes of the marker file; failures are reader messages with their position.
base::Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes);
// Compact text of the marker.
std::string write_recovery_marker(const RecoveryMarker& marker);

template <>
struct Record<DesktopIconRecovery> {
  static constexpr std::string_view name = "DesktopIconRecovery";
  static constexpr auto fields = std::make_tuple(required("originalVisible", &DesktopIconRecovery::originalVisible));
};

template <>
struct Record<TaskbarWindowRecoveryState> {
  using T = TaskbarWindowRecoveryState;
  static constexpr std::string_view name = "TaskbarWindowRecoveryState";
  static constexpr auto fields = std::make_tuple(
      required("hwnd", &T::hwnd), required("ex_style", &T::ex_style), required("layered_color", &T::layered_color),
      required("layered_alpha", &T::layered_alpha), required("layered_flags", &T::layered_flags),
      required("had_layered_attributes", &T::had_layered_attributes));
};

template <>
struct Record<TaskbarRecoverySnapshot> {
  using T = TaskbarRecoverySnapshot;
  static constexpr std::string_view name = "TaskbarRecoverySnapshot";
  static constexpr auto fields = std::make_tuple(required("appbar_state", &T::appbar_state), required("windows", &T::windows));
};

template <>
struct Record<RecoveryMarker> {
  using T = RecoveryMarker;
  static constexpr std::string_view name = "RecoveryMarker";
  static constexpr auto fields =
      std::make_tuple(required("version", &T::version), required("sessionId", &T::sessionId),
                      required("parentPid", &T::parentPid), optional("desktopIcons", &T::desktopIcons),
                      optional("taskbar", &T::taskbar));
  // Written and read through RecoveryMarkerLaterKeys, below.
  static constexpr auto kept_apart = std::make_tuple(&T::appBarWindows, &T::parentImage, &T::parentStartTime);
};

// The keys added after the five above; kept out of their record so that the array form keeps its
// five elements. Read from the object form only.
struct RecoveryMarkerLaterKeys {
  std::optional<std::vector<std::int64_t>> appBarWindows;
  std::optional<std::string> parentImage;
  std::optional<std::uint64_t> parentStartTime;
};

template <>
struct Record<RecoveryMarkerLaterKeys> {
  using T = RecoveryMarkerLaterKeys;
  static constexpr std::string_view name = "RecoveryMarker";
  static constexpr auto fields = std::make_tuple(omitted_if_none("appBarWindows", &T::appBarWindows),
                                                 omitted_if_none("parentImage", &T::parentImage),
                                                 omitted_if_none("parentStartTime", &T::parentStartTime));
};

}  // namespace records
