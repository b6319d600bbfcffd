// The dock's web-view window and the geometry every dock operation uses: the edge names, the work area
// the dock lives in, and its default, snapped (shown), hidden and saved-or-default positions. The rules
// are pure functions over rectangles; the window-level forms read the session and call them.
// Physical pixels, virtual-screen coordinates; rectangles with right and bottom exclusive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char* kDockMonitorUnknown = "Unable to determine the Dock monitor";

// "top", "left" and "right", compared byte for byte; any other text (also "Top" and "") is the bottom.
enum class DockEdge { Left = 0, Top = 1, Right = 2, Bottom = 3 };  // values are the AppBar edge codes
DockEdge dock_edge(std::string_view text);
DockEdge dock_edge_of_code(std::uint32_t code);  // 0 left, 1 top, 2 right, anything else bottom
const char* edge_name(DockEdge edge);

using Position = appshell::PhysicalPosition;

// ---- pure rules ----
// The primary monitor, else the dock's own (an error of that query counts as none).
base::Result<win::RECT> primary_or_dock_monitor(const appshell::Window& dock);
// The same with its scale.
struct ScaledMonitor {
  win::RECT rect{};
  double scale = 1.0;
};
base::Result<ScaledMonitor> primary_or_dock_monitor_scaled(const appshell::Window& dock);
// The monitor when the taskbar is out of the way (hidden by this program or auto-hiding), else the
// monitor less every visible taskbar rectangle, in the order given.
win::RECT effective_work_area(const win::RECT& monitor, bool taskbar_out_of_the_way,
                              const std::vector<win::RECT>& visible_taskbars);
Position default_position_in(const win::RECT& area, std::int64_t w, std::int64_t h);
Position snapped_position_in(const win::RECT& area, DockEdge edge, std::int64_t w, std::int64_t h);
// The area a dock on `edge` is laid out in while it holds `strip` there: flush with the strip's outer
// side and centred along the strip, whatever the shell moved the strip past (the top bar, a taskbar).
win::RECT area_inside_strip(const win::RECT& work, const win::RECT& strip, DockEdge edge);
// Leaves a 2-pixel sliver of the dock on the monitor (the full monitor rectangle, not the work area).
Position hidden_position_in(const win::RECT& monitor, DockEdge edge, std::int64_t w, std::int64_t h);
// Whether the centre of a w x h window at `p` lies on one of the monitors (additions saturate at 32 bits).
bool centre_on_a_monitor(Position p, std::int64_t w, std::int64_t h, const std::vector<win::RECT>& monitors);

// ---- the window ----
// The `dock-window` window, built with its creation attributes when missing (not shown: it appears at
// its first native placement) and placed at the default position.
base::Result<appshell::Window> ensure_dock_window(const appshell::AppHandle& app);
std::optional<appshell::Window> find_dock_window(const appshell::AppHandle& app);

// Whether the Windows taskbar leaves the monitor whole: hidden by this program or set to auto-hide.
bool taskbar_out_of_the_way();
win::RECT dock_effective_work_area(const win::RECT& monitor);
// As the effective area, but the area recorded with the dock's AppBar strip while it is registered on
// exactly this monitor. Must not run while this thread holds the placement lock.
win::RECT dock_work_area(const win::RECT& monitor);
// Where a dock on `edge` is laid out: the work area, inside the strip while it holds one on that edge
// of this monitor. The same lock rule.
win::RECT dock_area_for_edge(const win::RECT& monitor, DockEdge edge);

base::Result<Position> dock_default_position(const appshell::Window& dock);
base::Result<Position> dock_snapped_position(const appshell::Window& dock, DockEdge edge, std::int64_t w, std::int64_t h);
base::Result<Position> dock_snapped_position_for_window(const appshell::Window& dock, DockEdge edge);
base::Result<Position> dock_hidden_position(const appshell::Window& dock, DockEdge edge, std::int64_t w, std::int64_t h);
base::Result<Position> dock_hidden_position_for_window(const appshell::Window& dock, DockEdge edge);
base::Result<Position> dock_saved_or_default_position(const appshell::Window& dock, Position saved);

// SetWindowPos at (x, y): no size change, z-order kept, not activated, shown.
base::Status move_dock_hwnd(win::HWND hwnd, Position p);

}  // namespace dock
