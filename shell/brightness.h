// Monitor brightness for the brightness popup: the rows (built-in panels through WMI, other monitors
// through DDC/CI), the monitor handles the rows refer to, and a pointer position on a row turned into
// a brightness change. Everything runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "platform/appshell/app.h"
#include "platform/win/types.h"

namespace shell {

struct DdcControl {
  std::size_t monitor_index = 0;   // in the monitor handle list
  std::size_t physical_index = 0;  // in that handle's physical monitors
  bool operator==(const DdcControl&) const = default;
};
struct WmiControl {
  std::string object_path;
  bool operator==(const WmiControl&) const = default;
};
using BrightnessControl = std::variant<DdcControl, WmiControl>;

struct BrightnessTarget {
  std::string name;
  BrightnessControl control;
  std::uint8_t percent = 0;
};

inline constexpr const char* kBrightnessStateUnavailable = "显示器控制状态不可用";
// The target-list lock is taken before the handle-list lock, and neither is held across a call to a
// display or to WMI.
base::Guarded<std::vector<BrightnessTarget>>& brightness_targets();
base::Guarded<std::vector<win::HMONITOR>>& brightness_monitor_handles();

base::Status refresh_brightness_monitor_handles(const appshell::AppHandle& app);
// Built-in panels first (WMI order), then DDC/CI monitors by handle and physical position; never empty.
base::Result<std::vector<BrightnessTarget>> list_brightness_monitors();
// Sets the row's percent from the pointer, repaints, then writes the display. A pointer that arrives
// while that write is under way (the UI thread pumps during a WMI call) updates the row and repaints;
// the write in flight is followed by one more of the latest percent when it differs.
void set_brightness_from_pointer(win::HWND window, std::size_t row, int x);

// The arithmetic, on its own.
std::uint8_t brightness_percent(std::uint32_t minimum, std::uint32_t current, std::uint32_t maximum);
std::uint32_t brightness_value(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t percent);
// The percent of a pointer on a track from design x `left` to `right` of a 343-unit wide design space
// mapped onto `client_width` pixels; none when the track has no length (a client under 2 pixels).
std::optional<std::uint8_t> track_percent(int client_width, int x, int left, int right);

}  // namespace shell
