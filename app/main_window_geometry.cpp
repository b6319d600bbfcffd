/*
 * Computes where a window rectangle may go, without touching a window. Saving turns a snapshot
 * into a stored state, restoring turns a stored state and the monitor list into a plan, and the
 * fitting rule moves a rectangle into a work area.
 */
#include "app/main_window_geometry.h"

#include <algorithm>

namespace app {

bool overlaps_monitor(const ScreenRect& window, const ScreenRect& monitor) {
  const int64_t wx = window.x, wy = window.y;
  const int64_t mx = monitor.x, my = monitor.y;
  // The far edges are exclusive: on a monitor covering x 0 to 1919, a window at x = 1920 does not
  // overlap, and one at 1919 does.
  return wx < mx + int64_t{monitor.width} && my < wy + int64_t{window.height} &&
         mx < wx + int64_t{window.width} && wy < my + int64_t{monitor.height};
}

RestorePlan plan_restore(const ScreenRect& saved, bool maximized,
                         const std::optional<std::vector<ScreenRect>>& monitors) {
  RestorePlan plan;
  if (saved.width > 0 && saved.height > 0) {
    plan.inner_width = saved.width;
    plan.inner_height = saved.height;
  }
  bool visible = false;
  if (monitors) {
    for (const ScreenRect& monitor : *monitors) {
      if (overlaps_monitor(saved, monitor)) {
        visible = true;
        break;
      }
    }
  }
  // No overlap, an empty list and a missing list all end in centring.
  plan.center = !visible;
  if (visible) {
    plan.x = saved.x;
    plan.y = saved.y;
  }
  plan.maximize = maximized;
  return plan;
}

std::optional<settings::MainWindowState> geometry_to_save(const WindowSnapshot& window) {
  if (window.minimized) return std::nullopt;
  return settings::MainWindowState{window.inner_width, window.inner_height, window.outer_x, window.outer_y,
                                   window.maximized};
}

ScreenRect fit_into_work_area(const ScreenRect& window, const ScreenRect& work) {
  if (work.width == 0 || work.height == 0) return window;
  ScreenRect out = window;
  out.width = std::min(window.width, work.width);
  out.height = std::min(window.height, work.height);
  const auto place = [](int64_t at, uint32_t extent, int32_t start, uint32_t room) {
    // The extent was cut to the room above, so `last` is never below `start`, which std::clamp
    // requires. At x = 1800 with width 400 in a work area 0 to 1920, `last` is 1520 and becomes
    // the new x.
    const int64_t last = int64_t{start} + room - extent;
    return static_cast<int32_t>(std::clamp<int64_t>(at, start, last));
  };
  out.x = place(window.x, out.width, work.x, work.width);
  out.y = place(window.y, out.height, work.y, work.height);
  return out;
}

}  // namespace app
