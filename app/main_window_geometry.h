// The rules behind the main window's saved geometry: what a save records, and how a saved
// rectangle is put back on the monitors that exist now. Pure values only; the window calls that
// apply a plan live in main_window_placement.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/settings/main_window_state_file.h"

namespace app {

// A rectangle of the virtual screen in physical pixels: left/top edge and extent.
struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// True when `window` and `monitor` share at least one pixel. Computed in 64 bits: a damaged file can
// hold extents near 2^32 and coordinates near INT32_MAX, whose 32-bit sums would wrap around.
bool overlaps_monitor(const ScreenRect& window, const ScreenRect& monitor);

// What restoring a saved geometry does to the main window, in this order: set the inner size (when
// both saved extents are positive), move the outer position or centre the window, then maximise.
struct RestorePlan {
  std::optional<uint32_t> inner_width;
  std::optional<uint32_t> inner_height;
  bool center = false;  // otherwise move to (x, y)
  int32_t x = 0;
  int32_t y = 0;
  bool maximize = false;
};

// `monitors` is none when the monitors could not be listed; the window is then centred.
RestorePlan plan_restore(const ScreenRect& saved, bool maximized,
                         const std::optional<std::vector<ScreenRect>>& monitors);

// What the window reports at save time; a minimised window records nothing, so the last normal
// geometry stays on disk.
struct WindowSnapshot {
  bool maximized = false;
  bool minimized = false;
  uint32_t inner_width = 0;
  uint32_t inner_height = 0;
  int32_t outer_x = 0;
  int32_t outer_y = 0;
};

std::optional<settings::MainWindowState> geometry_to_save(const WindowSnapshot& window);

// The window moved (and, when larger, shrunk) so that it lies wholly inside the work area: nothing of
// it under the top bar, the dock's strip or the taskbar. An empty work area leaves it as it is.
ScreenRect fit_into_work_area(const ScreenRect& window, const ScreenRect& work);

}  // namespace app
