#include "app/main_window_geometry.h"

#include <algorithm>

namespace app {

bool overlaps_monitor(const ScreenRect& window, const ScreenRect& monitor) {
  const int64_t wx = window.x, wy = window.y;
  const int64_t mx = monitor.x, my = monitor.y;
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

ScreenRect kept_in_area(const ScreenRect& window, const ScreenRect& area) {
  ScreenRect r = window;
  r.width = std::min(window.width, area.width);
  r.height = std::min(window.height, area.height);
  const std::int64_t right = std::int64_t{area.x} + area.width - r.width;
  const std::int64_t bottom = std::int64_t{area.y} + area.height - r.height;
  r.x = static_cast<std::int32_t>(std::max<std::int64_t>(area.x, std::min<std::int64_t>(window.x, right)));
  r.y = static_cast<std::int32_t>(std::max<std::int64_t>(area.y, std::min<std::int64_t>(window.y, bottom)));
  return r;
}

}  // namespace app
