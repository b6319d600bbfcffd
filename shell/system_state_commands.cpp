/*
 * Carries out the taskbar and desktop-icon commands and answers with JSON. The taskbar command
 * resets the dock before the guarded change, then informs the top bar and chooses the follow-up
 * steps by whether the dock gave an edge and whether the taskbar is now visible.
 */
#include "shell/system_state_commands.h"

#include "app/records/events.h"
#include "shell/desktop_icon.h"
#include "shell/system_state_guard.h"

namespace shell {

namespace {

template <class F, class... A>
void run_step(const F& step, A&&... args) {
  // Calling an empty `std::function` would throw. The step's result is dropped, so a reported
  // failure does not stop the command.
  if (step) static_cast<void>(step(std::forward<A>(args)...));
}

}  // namespace

base::Result<std::string> set_system_taskbar_visible_command(bool visible, const TaskbarCommandSteps& steps) {
  std::optional<std::string> edge;
  if (steps.reset_dock_after_taskbar_change) {
    auto reset = steps.reset_dock_after_taskbar_change();
    // The taskbar change has not begun yet, so it is not attempted after a failed reset.
    if (!reset) return base::err(reset.error());
    edge = *reset;
  }
  run_step(steps.reposition_top_bar);
  auto state = set_taskbar_visible_guarded(visible);
  if (!state) return base::err(state.error());
  records::EventMessage changed = records::event<records::EventId::taskbar_visibility_changed>(*state);
  run_step(steps.emit_to_top_bar, changed.name, changed.payload);
  if (edge) {
    run_step(steps.schedule_dock_reposition, *edge);
    run_step(steps.spawn_top_bar_worker);
  } else if (state->visible) {
    run_step(steps.spawn_top_bar_worker);
  } else {
    run_step(steps.reposition_top_bar);
    run_step(steps.sync_top_bar_placement);
    run_step(steps.reapply_dock_after_taskbar_change);
  }
  // Moved out only here, because the event sent above needs the same payload.
  return std::move(changed.payload);
}

base::Result<std::string> set_desktop_icon_visible_command(bool visible) {
  auto state = set_desktop_icons_visible_guarded(visible);
  if (!state) return base::err(format_desktop_icon_error(state.error()));
  return write_desktop_icon_state(*state);
}

std::string get_desktop_icon_state_command() { return write_desktop_icon_state(read_desktop_icon_state()); }

std::string desktop_icon_state_after_failed_read(std::string_view failure) {
  return write_desktop_icon_state(DesktopIconState{false, true, "桌面图标状态读取失败: " + std::string(failure)});
}

}  // namespace shell
