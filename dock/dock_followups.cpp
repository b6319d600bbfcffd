#include "dock/dock_followups.h"

#include <cstdio>

#include "app/settings/program_settings.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_moves.h"
#include "dock/dock_state.h"
#include "base/thread.h"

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

base::Result<std::optional<std::string>> reset_dock_after_taskbar_change(const appshell::AppHandle& app) {
  base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  if (!s) return base::err(std::move(s).error());
  if (!s->dockAutoHide || !dock_flags().dock_shown.load()) return std::optional<std::string>();
  if (base::Status hidden = move_dock_to_hidden_now(app, dock_edge(s->dockPosition)); !hidden) {
    return base::err(std::move(hidden).error());
  }
  return std::optional<std::string>(s->dockPosition);
}

void dock_rehide_thread(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock) {
  const DockEdge e = dock_edge(edge);
  (void)reapply_dock_hidden_position(app, e);
  for (std::chrono::milliseconds pause : kRehidePauses) {
    clock.sleep_for(pause);
    (void)reapply_dock_hidden_position(app, e);
  }
}

void schedule_dock_reposition(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock) {
  base::Result<base::Thread> thread =
      base::spawn_thread([app, edge, clock] { dock_rehide_thread(app, edge, clock); }, 0, "dock-rehide");
  if (!thread) {
    std::fprintf(stderr, "failed to start dock re-hide thread: %s\n", thread.error().c_str());
    return;
  }
  thread->detach();
}

}  // namespace dock
