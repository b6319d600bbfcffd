// The dock's process-wide records, which outlive a case's session, put back to their start values.
#pragma once

#include "dock/dock_app_bar.h"
#include "dock/dock_state.h"
#include "dock/floating_ball.h"

namespace dock_test {

// The dock's process-wide records at their start values: a case's dock left shown, or its AppBar host
// (a window of the session that ended, whose handle the next session may give to another window), is
// not the next case's.
inline void reset_dock_records() {
  dock::DockFlags& flags = dock::dock_flags();
  flags.dock_shown = false;
  flags.dock_auto_hidden = false;
  flags.dock_dragging = false;
  flags.dock_app_bar_registered = false;
  *dock::dock_app_bar_host_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_request_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_shell_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_placement_lock().lock_ignoring_poison() = {};
}

// The ball's process-wide flags at their start values (auto-hide on until the settings are applied).
inline void reset_floating_ball_flags() {
  dock::FloatingBallFlags& flags = dock::floating_ball_flags();
  flags.floating_ball_enabled = false;
  flags.fullscreen_auto_hide = true;
  flags.foreground_fullscreen = false;
  flags.hidden_by_fullscreen = false;
}

}  // namespace dock_test
