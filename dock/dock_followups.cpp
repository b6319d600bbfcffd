/*
 * Puts the dock back in place after the taskbar or the displays have changed, through the moves of
 * dock_moves and the strip request of dock_app_bar. The auto-hide setting splits the taskbar work:
 * with it on, reset_dock_after_taskbar_change hides the dock and returns the edge that
 * schedule_dock_reposition takes; with it off, reapply_dock_after_taskbar_change repeats the strip
 * or snaps. A dock that is not shown is left alone, which counts as success.
 */
#include "dock/dock_followups.h"

#include <cstdio>

#include "app/records/events.h"
#include "app/settings/program_settings.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_moves.h"
#include "dock/dock_state.h"
#include "dock/dock_window.h"
#include "shell/window_calls.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/appshell/window.h"

namespace dock {

base::Status reapply_dock_after_taskbar_change(const appshell::AppHandle& app) {
  DockFlags& flags = dock_flags();
  if (!flags.dock_shown.load() || flags.dock_dragging.load()) return base::ok();
  base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  if (!s) return base::err(std::move(s).error());
  if (!(s->hideSystemTaskbar && s->dockSnapToEdge && !s->dockAutoHide)) return base::ok();
  // The taskbar counts as hidden only while it really is hidden by us.
  if (s->dockPreventMaximizedOverlap && last_dock_app_bar_request()) return repeat_dock_reservation(app, true, true);
  return snap_dock_window_to_edge(app, s->dockPosition);
}

base::Status reapply_dock_after_display_change(const appshell::AppHandle& app) {
  if (!dock_flags().dock_shown.load() || dock_flags().dock_dragging.load()) return base::ok();
  if (std::optional<appshell::Window> dock = appshell::get_window(app, kDockLabel)) {
    base::Result<std::optional<appshell::Monitor>> own = appshell::current_monitor(*dock);
    base::Result<std::optional<appshell::Monitor>> primary = appshell::primary_monitor(app);
    // A failed query or a missing primary monitor leaves the dock where it is, while a dock for
    // which no monitor is found counts as elsewhere.
    const bool elsewhere = own && primary && *primary && (!*own || (*own)->name != (*primary)->name);
    if (elsewhere && !dock_flags().dock_auto_hidden.load()) {
      base::Result<Position> target = dock_default_position(*dock);
      base::Result<win::HWND> hwnd = shell::window_hwnd(*dock);
      if (target && hwnd) (void)move_dock_unless_auto_hidden(app, *hwnd, *target);
    }
  }
  // The result is kept until the page has been told, so that the page places the dock again even
  // when the repeat fails.
  base::Status again = repeat_dock_reservation(app, std::nullopt, true);
  (void)appshell::emit_event(app, records::event<records::EventId::dock_window_reset_position>());
  return again;
}

base::Result<std::optional<std::string>> reset_dock_after_taskbar_change(const appshell::AppHandle& app) {
  base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  if (!s) return base::err(std::move(s).error());
  if (!s->dockAutoHide || !dock_flags().dock_shown.load()) return std::optional<std::string>();
  // The setting decides here, not the auto-hidden flag, so a dock that is revealed at this moment
  // is hidden too.
  if (base::Status hidden = move_dock_to_hidden_now(app, dock_edge(s->dockPosition)); !hidden) {
    return base::err(std::move(hidden).error());
  }
  return std::optional<std::string>(s->dockPosition);
}

void dock_rehide_thread(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock) {
  const DockEdge e = dock_edge(edge);
  (void)reapply_dock_hidden_position(app, e);
  // The pauses add up to 280 ms. The flags are tested again in each call, so a dock revealed
  // meanwhile is not pulled back.
  for (std::chrono::milliseconds pause : kRehidePauses) {
    clock.sleep_for(pause);
    (void)reapply_dock_hidden_position(app, e);
  }
}

void schedule_dock_reposition(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock) {
  // Everything is captured by copy, because the detached thread outlives this call and its
  // references.
  base::Result<base::Thread> thread =
      base::spawn_thread([app, edge, clock] { dock_rehide_thread(app, edge, clock); }, 0, "dock-rehide");
  if (!thread) {
    std::fprintf(stderr, "failed to start dock re-hide thread: %s\n", thread.error().c_str());
    return;
  }
  thread->detach();
}

}  // namespace dock
