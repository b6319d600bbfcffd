// Position requests of the dock: the newest request is in charge (a generation counter and the
// auto-hidden flag under the position lock), the immediate and animated reveals and hides, snapping,
// the reset to the bottom and resizing.
//
// Every move of the dock window happens on the UI thread, which owns it: a worker posts each
// check-and-move there and waits at most 5 s, holding no lock, so a move can never wait for a UI
// thread that waits for the position lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/sync.h"
#include "dock/dock_window.h"
#include "platform/appshell/handle.h"

namespace dock {

inline constexpr const char* kPositionLockFailed = "Dock position lock failed";
inline constexpr int kAnimationFrames = 12;
inline constexpr std::chrono::milliseconds kAnimationFramePause{12};
inline constexpr std::chrono::milliseconds kButtonPollPause{16};

// Every move request takes the next generation; a move goes ahead only while its own is the newest.
struct PositionLockData {
  std::uint64_t generation = 0;
};
std::uint64_t dock_position_generation();  // for tests and benchmarks

// ---- the lock-level operations ----
// Moves when `generation` is still the newest; false when a newer request exists.
base::Result<bool> move_dock_unless_auto_hidden(const appshell::AppHandle& app, win::HWND dock, Position p);
base::Status move_dock_to_hidden_now(const appshell::AppHandle& app, DockEdge edge);
base::Status reapply_dock_hidden_position(const appshell::AppHandle& app, DockEdge edge);

// ---- the requests of the dock page ----
base::Status reveal_dock_window(const appshell::AppHandle& app, const std::optional<std::string>& edge);
base::Status auto_hide_dock_window(const appshell::AppHandle& app, const std::string& edge);
// On a worker: 12 frames 12 ms apart, ease-out cubic from 2 pixels beyond the edge (or from where the
// dock stands when no edge is given).
base::Status dock_animate_to_shown(const appshell::AppHandle& app, const std::optional<std::string>& edge,
                                   const base::Clock& clock = {});
// On a worker: 12 frames 12 ms apart, ease-in cubic to the hidden place.
base::Status dock_animate_to_hidden(const appshell::AppHandle& app, const std::string& edge,
                                    const base::Clock& clock = {});
base::Status snap_dock_window_to_edge(const appshell::AppHandle& app, const std::string& edge);
base::Status reset_dock_to_bottom(const appshell::AppHandle& app);
base::Status resize_dock_window(const appshell::AppHandle& app, std::uint32_t width, std::uint32_t height,
                                const std::optional<std::string>& edge, bool auto_hidden);

// Physical size of a logical one at `scale`, rounded half away from zero, at least 1, and at most the
// largest size SetWindowPos takes.
std::int32_t physical_extent(std::uint32_t logical, double scale);
// One frame of the animation: the fraction `p` of the way from a to b, rounded half away from zero.
Position frame_position(Position from, Position to, double p);

// Returns once the left mouse button is up: tested at once, then every 16 ms.
void wait_for_primary_mouse_button_release(const base::Clock& clock = {});

}  // namespace dock
