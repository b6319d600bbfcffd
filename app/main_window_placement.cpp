/*
 * Moves the main window's geometry between the live window, the state file and the rules of
 * fit_into_work_area and plan_restore. Saving reads the window and writes the file; restoring
 * reads the file, plans against the present monitors and applies the plan. A third path corrects
 * the live window against its monitor's work area and leaves the file alone. Saving reports its
 * failures, while the other two give up silently.
 */
#include "app/main_window_placement.h"

#include <vector>

#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"

namespace app {

base::Result<std::filesystem::path> main_window_state_path(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  return *dir / settings::kMainWindowStateFileName;
}

std::optional<settings::MainWindowState> load_main_window_state(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return std::nullopt;
  return settings::load_main_window_state_file(*dir);
}

base::Status save_main_window_state(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::ok();
  base::Result<bool> maximized = appshell::is_maximized(*window);
  if (!maximized) return base::err(std::move(maximized).error());
  base::Result<bool> minimized = appshell::is_minimized(*window);
  if (!minimized) return base::err(std::move(minimized).error());
  // Returns before the size and position are read, so the file keeps the geometry of the last save
  // that was not minimised.
  if (*minimized) return base::ok();
  base::Result<appshell::PhysicalSize> size = appshell::inner_size(*window);
  if (!size) return base::err(std::move(size).error());
  base::Result<appshell::PhysicalPosition> position = appshell::outer_position(*window);
  if (!position) return base::err(std::move(position).error());
  // The size is the inner one and the position the outer one, matching set_size and set_position
  // on restore; mixing them up would shift or grow the window by its frame at each round.
  const std::optional<settings::MainWindowState> state = geometry_to_save(
      {*maximized, *minimized, size->width, size->height, position->x, position->y});
  if (!state) return base::ok();

  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  return settings::save_main_window_state_file(*dir, *state);
}

void restore_main_window_state(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return;
  const std::optional<settings::MainWindowState> state = load_main_window_state(app);
  if (!state) return;

  std::optional<std::vector<ScreenRect>> monitors;
  if (base::Result<std::vector<appshell::Monitor>> listed = appshell::available_monitors(app)) {
    // Separates an empty monitor list from a failed query, which leaves the optional without a
    // value.
    monitors.emplace();
    for (const appshell::Monitor& m : *listed) {
      monitors->push_back({m.position.x, m.position.y, m.size.width, m.size.height});
    }
  }
  const RestorePlan plan =
      plan_restore({state->x, state->y, state->width, state->height}, state->maximized, monitors);
  // The size goes first because centring depends on it, and maximising goes last so that the
  // restored size and position are in place before it.
  if (plan.inner_width && plan.inner_height) {
    (void)appshell::set_size(*window, appshell::PhysicalSize{*plan.inner_width, *plan.inner_height});
  }
  if (plan.center) {
    (void)appshell::center(*window);
  } else {
    (void)appshell::set_position(*window, appshell::PhysicalPosition{plan.x, plan.y});
  }
  if (plan.maximize) (void)appshell::maximize(*window);
}

void keep_main_window_inside_work_area(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return;
  base::Result<std::optional<appshell::Monitor>> monitor = appshell::current_monitor(*window);
  if (!monitor || !*monitor) return;
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(*window);
  base::Result<appshell::PhysicalPosition> position = appshell::outer_position(*window);
  if (!size || !position) return;
  // The outer rectangle is used here, since the frame too has to lie inside the work area.
  const ScreenRect now{position->x, position->y, size->width, size->height};
  const appshell::Monitor& m = **monitor;
  const ScreenRect fit = fit_into_work_area(now, {m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height});
  // fit_into_work_area only ever shrinks an extent, so the unsigned differences below cannot wrap.
  if (fit.width != now.width || fit.height != now.height) {
    base::Result<appshell::PhysicalSize> inner = appshell::inner_size(*window);
    if (!inner) return;
    // The frame keeps its thickness: the inner size shrinks by what the outer one must lose.
    const auto shrunk = [](std::uint32_t inner_extent, std::uint32_t loss) {
      // With an outer width of 1000, an inner width of 984 and a work area 900 wide, the loss is
      // 100 and the inner width becomes 884. The floor of 1 keeps the subtraction from wrapping or
      // reaching zero.
      return inner_extent > loss ? inner_extent - loss : std::uint32_t{1};
    };
    (void)appshell::set_size(*window, appshell::PhysicalSize{shrunk(inner->width, now.width - fit.width),
                                                             shrunk(inner->height, now.height - fit.height)});
  }
  // Comes after the resize, since the fitted position was computed for the fitted size. A window
  // that already fits gets neither call.
  if (fit.x != now.x || fit.y != now.y) (void)appshell::set_position(*window, appshell::PhysicalPosition{fit.x, fit.y});
}

}  // namespace app
