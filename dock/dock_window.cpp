/*
 * Finds or creates the dock window and works out where it belongs: centred at the bottom, snapped
 * to an edge, tucked away past an edge or back at a saved place. Rectangle arithmetic is kept in
 * functions that make no system calls, and the later functions feed them monitors, taskbars and
 * window sizes. The usable area comes from the whole monitor when the taskbar is out of the way,
 * else from the recorded reservation, else from measuring the visible taskbars. Sums are done in
 * 64 bits and saturated to 32, so extreme coordinates clamp instead of wrapping.
 */
#include "dock/dock_window.h"

#include <algorithm>

#include "dock/dock_state.h"
#include "shell/window_calls.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"

namespace dock {

// The match is exact and case-sensitive; any other text, including an empty one, means the bottom
// edge.
DockEdge dock_edge(std::string_view text) {
  if (text == "top") return DockEdge::Top;
  if (text == "left") return DockEdge::Left;
  if (text == "right") return DockEdge::Right;
  return DockEdge::Bottom;
}

// These are the AppBar edge codes, where bottom is 3; an unknown code is treated as bottom too.
DockEdge dock_edge_of_code(std::uint32_t code) {
  switch (code) {
    case 0: return DockEdge::Left;
    case 1: return DockEdge::Top;
    case 2: return DockEdge::Right;
    default: return DockEdge::Bottom;
  }
}

// The inverse of dock_edge: passing the result back gives the same edge. The returned string is
// static and must not be freed.
const char* edge_name(DockEdge edge) {
  switch (edge) {
    case DockEdge::Left: return "left";
    case DockEdge::Top: return "top";
    case DockEdge::Right: return "right";
    case DockEdge::Bottom: break;
  }
  return "bottom";
}

// ---- pure rules ----

namespace {

// Right and bottom are exclusive. A monitor at x 1920 with width 2560 gives left 1920 and right
// 4480.
win::RECT monitor_rect(const appshell::Monitor& m) {
  return win::RECT{m.position.x, m.position.y, shell::saturate_i32(std::int64_t{m.position.x} + m.size.width),
                   shell::saturate_i32(std::int64_t{m.position.y} + m.size.height)};
}

// Narrows `work` by one visible taskbar rectangle overlapping the monitor (vertical bars from the side
// they stand on, horizontal ones from the top or the bottom).
void subtract_taskbar_rect(win::RECT& work, const win::RECT& monitor, const win::RECT& t) {
  // The comparisons are strict, so a bar that merely touches the monitor, such as one starting at
  // x 1920 beside a monitor ending at 1920, takes nothing away.
  if (!(t.right > monitor.left && t.left < monitor.right && t.bottom > monitor.top && t.top < monitor.bottom)) return;
  const std::int64_t width = std::int64_t{t.right} - t.left;
  const std::int64_t height = std::int64_t{t.bottom} - t.top;
  // The longer side tells the orientation, and the bar's start tells which edge it stands on. On a
  // 1920 by 1080 monitor at the origin, a bar from (0, 1040) to (1920, 1080) is wider than high
  // and starts below the top, so work.bottom becomes 1040. Through min and max, further bars can
  // only narrow the area.
  if (width < height) {
    if (t.left > monitor.left) {
      work.right = std::min(work.right, t.left);
    } else {
      work.left = std::max(work.left, t.right);
    }
  } else if (t.top > monitor.top) {
    work.bottom = std::min(work.bottom, t.top);
  } else {
    work.top = std::max(work.top, t.bottom);
  }
}

}  // namespace

// Works on rectangles passed in, where dock_effective_work_area asks the system for them; both
// subtract each bar by the same rule. With no bars the whole monitor is returned.
win::RECT effective_work_area(const win::RECT& monitor, bool taskbar_out_of_the_way,
                              const std::vector<win::RECT>& visible_taskbars) {
  win::RECT work = monitor;
  if (taskbar_out_of_the_way) return work;
  for (const win::RECT& t : visible_taskbars) subtract_taskbar_rect(work, monitor, t);
  return work;
}

namespace {

std::int64_t half(std::int64_t v) { return v / 2; }  // truncates toward zero

Position at(std::int64_t x, std::int64_t y) { return Position{shell::saturate_i32(x), shell::saturate_i32(y)}; }

}  // namespace

// In an area from (0, 0) to (1920, 1040), a 920 by 140 dock lands at (500, 900). A dock wider than
// the area gets a negative offset and overhangs both sides.
Position default_position_in(const win::RECT& a, std::int64_t w, std::int64_t h) {
  return at(a.left + half(std::int64_t{a.right} - a.left - w), std::int64_t{a.bottom} - h);
}

// The dock is flush with the chosen edge and centred along it. A 140 by 920 dock on the right of a
// 1920 by 1040 area lands at (1780, 60). The bottom case equals default_position_in.
Position snapped_position_in(const win::RECT& a, DockEdge edge, std::int64_t w, std::int64_t h) {
  const std::int64_t cx = a.left + half(std::int64_t{a.right} - a.left - w);
  const std::int64_t cy = a.top + half(std::int64_t{a.bottom} - a.top - h);
  switch (edge) {
    case DockEdge::Right: return at(std::int64_t{a.right} - w, cy);
    case DockEdge::Left: return at(a.left, cy);
    case DockEdge::Top: return at(cx, a.top);
    case DockEdge::Bottom: break;
  }
  return at(cx, std::int64_t{a.bottom} - h);
}

// Takes the strip's outer side and its extent along the edge, and reaches inward as far as the
// work area, so a dock thicker than its strip still has room. Example: a top strip from (0, 40) to
// (1920, 120) in a work area from (0, 0) to (1920, 1040) gives (0, 40) to (1920, 1040), and a dock
// snapped to the top stands at y 40 instead of 0.
win::RECT area_inside_strip(const win::RECT& work, const win::RECT& strip, DockEdge edge) {
  switch (edge) {
    case DockEdge::Top: return win::RECT{strip.left, strip.top, strip.right, std::max(work.bottom, strip.bottom)};
    case DockEdge::Left: return win::RECT{strip.left, strip.top, std::max(work.right, strip.right), strip.bottom};
    case DockEdge::Right: return win::RECT{std::min(work.left, strip.left), strip.top, strip.right, strip.bottom};
    case DockEdge::Bottom: break;
  }
  return win::RECT{strip.left, std::min(work.top, strip.top), strip.right, strip.bottom};
}

// Leaves two pixels of the dock on the monitor. On a monitor from y 0 to 1080, a dock 140 high
// hides at y -138 at the top, with rows 0 and 1 still showing, or at y 1078 at the bottom.
Position hidden_position_in(const win::RECT& m, DockEdge edge, std::int64_t w, std::int64_t h) {
  const std::int64_t mw = std::int64_t{m.right} - m.left;
  const std::int64_t mh = std::int64_t{m.bottom} - m.top;
  switch (edge) {
    case DockEdge::Top: return at(m.left + half(mw - w), m.top - h + 2);
    case DockEdge::Left: return at(m.left - w + 2, m.top + half(mh - h));
    case DockEdge::Right: return at(m.left + mw - 2, m.top + half(mh - h));
    case DockEdge::Bottom: break;
  }
  return at(m.left + half(mw - w), m.top + mh - 2);
}

// The window's centre decides, so a partly visible dock can pass. Right and bottom are exclusive,
// which gives a centre on the border of two adjoining monitors to just one of them. An empty list
// gives false.
bool centre_on_a_monitor(Position p, std::int64_t w, std::int64_t h, const std::vector<win::RECT>& monitors) {
  const std::int32_t cx = shell::saturate_i32(std::int64_t{p.x} + half(w));
  const std::int32_t cy = shell::saturate_i32(std::int64_t{p.y} + half(h));
  return std::any_of(monitors.begin(), monitors.end(), [&](const win::RECT& r) {
    return r.left <= cx && cx < r.right && r.top <= cy && cy < r.bottom;
  });
}

// ---- the window ----

std::optional<appshell::Window> find_dock_window(const appshell::AppHandle& app) {
  return appshell::get_window(app, kDockLabel);
}

base::Result<appshell::Window> ensure_dock_window(const appshell::AppHandle& app) {
  if (std::optional<appshell::Window> existing = find_dock_window(app)) {
    // A window that already exists is given the same two values that creation sets; if either
    // cannot be applied, the caller gets the error and not the window.
    if (base::Status st = appshell::set_focusable(*existing, false); !st) return base::err(std::move(st).error());
    if (base::Status st = appshell::set_resizable(*existing, false); !st) return base::err(std::move(st).error());
    return *existing;
  }
  appshell::WindowConfig c;
  c.label = kDockLabel;
  c.url = "/?view=dock-window";
  c.title = "Dock";
  c.size = {920, 140};
  c.min_size = appshell::LogicalSize{72, 72};
  c.decorations = false;
  c.transparent = true;
  c.shadow = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
  // Built hidden, so it can be positioned before it is seen.
  c.visible = false;
  c.focused = false;
  c.focusable = false;
  c.skip_taskbar = true;
  c.always_on_top = false;
  base::Result<appshell::Window> built = appshell::create_window(app, c);
  if (!built) return built;
  // A failed first placement is tolerated: switch_on positions the window again and reports its
  // own failure.
  if (base::Result<Position> p = dock_default_position(*built)) (void)appshell::set_position(*built, *p);
  return built;
}

// In either case the taskbar takes no lasting space, so callers may use the whole monitor.
bool taskbar_out_of_the_way() {
  if (shell::taskbar_hidden_by_us()) return true;
  return shell::taskbar_auto_hides();
}

namespace {

// A missing or hidden bar, or one whose rectangle cannot be read, leaves the area as it was.
void subtract_taskbar_strip(win::RECT& work, const win::RECT& monitor, win::HWND taskbar) {
  if (!taskbar || !win::IsWindowVisible(taskbar)) return;
  win::RECT t{};
  if (!win::GetWindowRect(taskbar, &t)) return;
  subtract_taskbar_rect(work, monitor, t);
}

}  // namespace

win::RECT dock_effective_work_area(const win::RECT& monitor) {
  if (taskbar_out_of_the_way()) return monitor;
  win::RECT work = monitor;
  subtract_taskbar_strip(work, monitor, win::FindWindowW(u"Shell_TrayWnd", nullptr));
  // Passing the previous handle continues the search behind it until null comes back. Bars on
  // other monitors are visited too, but the overlap test drops them.
  for (win::HWND w = win::FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr); w;
       w = win::FindWindowExW(nullptr, w, u"Shell_SecondaryTrayWnd", nullptr)) {
    subtract_taskbar_strip(work, monitor, w);
  }
  return work;
}

namespace {

bool same_rect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The record counts only while the AppBar is registered and the monitor rectangle matches exactly,
// so a changed resolution or arrangement makes it unusable. A lock that cannot be taken reads as
// no record. The caller gets a copy, made while the lock is held.
std::optional<DockAppBarPlacement> recorded_placement(const win::RECT& monitor) {
  if (!dock_flags().dock_app_bar_registered.load()) return std::nullopt;
  PlacementLock* lock = dock_app_bar_placement_lock_if_created();
  if (!lock) return std::nullopt;
  auto held = lock->lock(kPlacementLockFailed);
  if (!held) return std::nullopt;
  const std::optional<DockAppBarPlacement>& placement = **held;
  if (!placement || !same_rect(placement->monitor, monitor)) return std::nullopt;
  return placement;
}

std::optional<win::RECT> recorded_work_area(const win::RECT& monitor) {
  if (std::optional<DockAppBarPlacement> placement = recorded_placement(monitor)) return placement->work;
  return std::nullopt;
}

// The dock's own monitor, else the primary one.
base::Result<win::RECT> dock_or_primary_monitor(const appshell::Window& dock) {
  // A failed query is returned as an error; the primary monitor is tried only when the query
  // succeeds but finds none for the window.
  base::Result<std::optional<appshell::Monitor>> own = appshell::current_monitor(dock);
  if (!own) return base::err(std::move(own).error());
  if (*own) return monitor_rect(**own);
  base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(dock.app);
  if (!primary || !*primary) return base::err(kDockMonitorUnknown);
  return monitor_rect(**primary);
}

}  // namespace

// The order is the reverse of dock_or_primary_monitor: the primary monitor comes first, and the
// dock's own is the fallback.
base::Result<ScaledMonitor> primary_or_dock_monitor_scaled(const appshell::Window& dock) {
  base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(dock.app);
  if (!primary) return base::err(std::move(primary).error());
  if (*primary) return ScaledMonitor{monitor_rect(**primary), (*primary)->scale_factor};
  base::Result<std::optional<appshell::Monitor>> own = appshell::current_monitor(dock);
  if (!own || !*own) return base::err(kDockMonitorUnknown);
  return ScaledMonitor{monitor_rect(**own), (*own)->scale_factor};
}

base::Result<win::RECT> primary_or_dock_monitor(const appshell::Window& dock) {
  base::Result<ScaledMonitor> m = primary_or_dock_monitor_scaled(dock);
  if (!m) return base::err(std::move(m).error());
  return m->rect;
}

// The recorded area goes before a fresh measurement, so the dock is placed against the same area
// its strip was asked from.
win::RECT dock_work_area(const win::RECT& monitor) {
  if (taskbar_out_of_the_way()) return monitor;
  if (std::optional<win::RECT> recorded = recorded_work_area(monitor)) return *recorded;
  return dock_effective_work_area(monitor);
}

win::RECT dock_area_for_edge(const win::RECT& monitor, DockEdge edge) {
  const win::RECT work = dock_work_area(monitor);
  std::optional<DockAppBarPlacement> placement = recorded_placement(monitor);
  // The strip matters only for the edge it was reserved on: with a strip at the bottom, a position
  // for the left edge uses the plain work area.
  if (!placement || !placement->strip || dock_edge_of_code(placement->edge_code) != edge) return work;
  return area_inside_strip(work, *placement->strip, edge);
}

base::Result<Position> dock_default_position(const appshell::Window& dock) {
  base::Result<win::RECT> monitor = primary_or_dock_monitor(dock);
  if (!monitor) return base::err(std::move(monitor).error());
  const win::RECT area = dock_area_for_edge(*monitor, DockEdge::Bottom);
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(dock);
  if (!size) return base::err(std::move(size).error());
  return default_position_in(area, size->width, size->height);
}

// Stays on the dock's own monitor where there is one. The size is a parameter, so a position can
// be computed for a size the window does not have yet.
base::Result<Position> dock_snapped_position(const appshell::Window& dock, DockEdge edge, std::int64_t w, std::int64_t h) {
  base::Result<win::RECT> monitor = dock_or_primary_monitor(dock);
  if (!monitor) return base::err(std::move(monitor).error());
  return snapped_position_in(dock_area_for_edge(*monitor, edge), edge, w, h);
}

base::Result<Position> dock_snapped_position_for_window(const appshell::Window& dock, DockEdge edge) {
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(dock);
  if (!size) return base::err(std::move(size).error());
  return dock_snapped_position(dock, edge, size->width, size->height);
}

// Measured from the whole monitor and not the work area, so the dock goes past the screen's edge
// even where a taskbar or its own strip lies.
base::Result<Position> dock_hidden_position(const appshell::Window& dock, DockEdge edge, std::int64_t w, std::int64_t h) {
  base::Result<win::RECT> monitor = dock_or_primary_monitor(dock);
  if (!monitor) return base::err(std::move(monitor).error());
  return hidden_position_in(*monitor, edge, w, h);
}

base::Result<Position> dock_hidden_position_for_window(const appshell::Window& dock, DockEdge edge) {
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(dock);
  if (!size) return base::err(std::move(size).error());
  return dock_hidden_position(dock, edge, size->width, size->height);
}

// The saved place is checked with the window's present size against the monitors connected now. On
// a single 1920 by 1080 monitor at the origin, a 920 by 140 dock saved at (1800, 900) has its
// centre at (2260, 970) and falls back to the default. A place that passes is returned unadjusted.
base::Result<Position> dock_saved_or_default_position(const appshell::Window& dock, Position saved) {
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(dock);
  if (!size) return base::err(std::move(size).error());
  base::Result<std::vector<appshell::Monitor>> monitors = appshell::available_monitors(dock.app);
  if (!monitors) return base::err(std::move(monitors).error());
  std::vector<win::RECT> rects;
  for (const appshell::Monitor& m : *monitors) rects.push_back(monitor_rect(m));
  if (centre_on_a_monitor(saved, size->width, size->height, rects)) return saved;
  return dock_default_position(dock);
}

// SWP_SHOWWINDOW means that moving a hidden dock also shows it. The null handle and the zero size
// are ignored because of SWP_NOZORDER and SWP_NOSIZE; dropping the first flag would raise the dock
// on each move.
base::Status move_dock_hwnd(win::HWND hwnd, Position p) {
  return shell::set_window_pos_checked(hwnd, nullptr, p.x, p.y, 0, 0,
                                win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
}

}  // namespace dock
