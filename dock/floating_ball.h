// The floating ball: a small always-on-top web-view window (`floating-ball`) that brings the main
// desktop surface back on a click, follows the cursor while dragged, snaps to the nearer side edge
// when let go near one, and opens a native menu on a right click. Its switch and place survive in
// `floating_ball.json`. The full-screen auto-hide (floating_ball_fullscreen.h) keeps it hidden while
// a full-screen program is in front.
//
// Everything runs on the UI thread except the deferred start-up's setting of the auto-hide flag.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/records/dock_files.h"
#include "base/result.h"
#include "base/sync.h"
#include "dock/dock_window.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"

namespace dock {

inline constexpr const char* kFloatingBallLabel = "floating-ball";
inline constexpr const char* kFloatingBallFileName = "floating_ball.json";
inline constexpr const char* kBallMenuSettings = "floating_ball_settings";
inline constexpr const char* kBallMenuHide = "floating_ball_hide";
inline constexpr const char* kNoMonitorBounds = "unable to resolve monitor bounds for floating ball";

inline constexpr int kDragClickTolerance = 3;        // pixels in each direction
inline constexpr int kSnapThresholdMinimum = 144;     // pixels; the window's height when taller
inline constexpr int kDefaultRightMargin = 18;        // pixels from the monitor's right edge
inline constexpr std::chrono::milliseconds kSnapFrameDelay{12};

// The ball's process-wide switches; `foreground_fullscreen` is swapped atomically (the dock's command
// reads it), the others change on the UI thread.
struct FloatingBallFlags {
  std::atomic<bool> floating_ball_enabled{false};
  std::atomic<bool> fullscreen_auto_hide{true};  // on until the settings are applied
  std::atomic<bool> foreground_fullscreen{false};
  std::atomic<bool> hidden_by_fullscreen{false};
};
FloatingBallFlags& floating_ball_flags();

struct FloatingBallDrag {
  std::int32_t start_cursor_x = 0;
  std::int32_t start_cursor_y = 0;
  std::int32_t start_window_x = 0;
  std::int32_t start_window_y = 0;
  bool active = false;
  bool moved = false;  // the cursor left the 3-pixel click tolerance
};
base::Guarded<FloatingBallDrag>& floating_ball_drag();

// ---- the placement rules (physical pixels; right and bottom exclusive) ----
struct ScreenBox {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenBox&) const = default;
};
struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Clamps an outer position so the window stays inside `box` (sideways by half the excess of width
// over height).
Point clamp_ball_position(Point proposed, std::int32_t width, std::int32_t height, const ScreenBox& box);
// x = right − 18 − w, y = top + 2 (h_monitor − h) / 3 of the monitor the window is on.
Point default_ball_position(const ScreenBox& monitor, std::int32_t width, std::int32_t height);

struct MonitorCandidate {
  ScreenBox bounds;
  std::int64_t distance = 0;  // squared, from the point to the nearest point of the bounds
};
std::int64_t squared_distance_to(const ScreenBox& box, Point p);
// Over full monitor bounds, in listing order; a later monitor wins only when strictly nearer.
MonitorCandidate nearest_monitor_bounds(std::span<const ScreenBox> remaining, Point p, MonitorCandidate start);

// Where a drop at (x, y) snaps: the nearer side within max(h, 144) pixels (left on a tie), y clamped
// into the monitor; none when both sides are farther or the target is where the window is.
std::optional<Point> snap_target(Point window, std::int32_t width, std::int32_t height, const ScreenBox& monitor);
// The eight eased positions on the way to `to` (ease-out cubic, rounded half away from zero); the
// ninth move is `to` itself.
std::array<Point, 8> snap_frames(Point from, Point to);

// The ball moved off the dock's reserved strip (to the strip's inner side) when it overlaps it.
Point clear_of_dock_strip(Point p, std::int32_t width, std::int32_t height, const ScreenBox& strip, DockEdge edge);

// ---- the file ----
base::Result<std::filesystem::path> floating_ball_config_path(const appshell::AppHandle& app);
// The whole record, else a bare position read as switched off; none when missing or unreadable.
std::optional<records::FloatingBallConfig> read_floating_ball_config(const appshell::AppHandle& app);
// Reads the file (switched off without a position when there is none), changes it and replaces it
// whole; a failed write is logged on standard error and returned as the dock's is.
base::Status update_floating_ball_config(const appshell::AppHandle& app,
                                         const std::function<void(records::FloatingBallConfig&)>& change);

// ---- the window and its commands ----
// Returns the window, creating and placing it when missing.
base::Status set_floating_ball_enabled(const appshell::AppHandle& app, bool enabled);
// Writes the window's outer position as `position`; a position that cannot be read writes nothing (and
// is no failure), a failed write is logged and returned.
base::Status save_floating_ball_position(const appshell::AppHandle& app, const appshell::Window& window);
// `enabled` of the file; false without one.
bool get_floating_ball_visible(const appshell::AppHandle& app);

base::Status start_floating_ball_drag(const appshell::AppHandle& app);
// True once the drag has left the click tolerance.
base::Result<bool> update_floating_ball_drag(const appshell::AppHandle& app);
// False for a click; true after a real drag (snapped when near a side, and saved).
base::Result<bool> finish_floating_ball_drag(const appshell::AppHandle& app);
base::Status show_floating_ball_context_menu(const appshell::AppHandle& app);
// The menu's handler, registered for the window when it is created.
void on_floating_ball_menu_event(const appshell::AppHandle& app, std::string_view item_id);

}  // namespace dock
