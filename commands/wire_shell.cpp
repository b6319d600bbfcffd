// The shell integration's commands whose bodies are complete: the desktop icons and the taskbar switch
// with the dock's and the top bar's follow-ups.
#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "platform/appshell/app.h"
#include "shell/global_hotkey.h"
#include "shell/system_state_commands.h"
#include "shell/top_bar.h"
#include "dock/dock_followups.h"

namespace commands {

// The bodies here only translate: they read the typed arguments, call one shell function and turn
// its result into a Reply or an error text.
void wire_shell_commands(Wiring<"shell"> d) {
  // Blocking pool: the body answers the state record's JSON or the desktop-icon error's text.
  d.wire<CommandId::set_desktop_icon_visible>([](Invocation&, const auto& a) -> Outcome {
    auto state = shell::set_desktop_icon_visible_command(a.visible());
    if (!state) return base::err(state.error());
    return Reply{std::move(*state), std::nullopt};
  });
  d.wire<CommandId::set_system_taskbar_visible>([](Invocation& inv, const auto& a) -> Outcome {
    // The callbacks below capture this handle by reference, so they must not be kept beyond the
    // life of the handle that app_of gives.
    const appshell::AppHandle& app = app_of(inv);
    shell::TaskbarCommandSteps steps;
    // The outcome of the emit is dropped on purpose: a top bar that can't be reached does not make
    // the taskbar command fail.
    steps.emit_to_top_bar = [&app](std::string_view event, const std::string& payload) {
      (void)appshell::emit_to_json_text(app, shell::kTopBarLabel, event, payload);
    };
    steps.reposition_top_bar = [&app] { return shell::reposition_top_bar(app); };
    steps.sync_top_bar_placement = [&app] { return shell::apply_top_bar_placement(app); };
    steps.spawn_top_bar_worker = [&app] { shell::spawn_top_bar_worker(app); };
    steps.reset_dock_after_taskbar_change = [&app] { return dock::reset_dock_after_taskbar_change(app); };
    steps.schedule_dock_reposition = [&app](const std::string& edge) { dock::schedule_dock_reposition(app, edge); };
    steps.reapply_dock_after_taskbar_change = [&app] { return dock::reapply_dock_after_taskbar_change(app); };
    // The steps are only filled in above. Whether and in which order they run is up to this call,
    // not to the order of the assignments.
    auto state = shell::set_system_taskbar_visible_command(a.visible(), steps);
    if (!state) return base::err(state.error());
    return Reply{std::move(*state), std::nullopt};
  });
  d.wire<CommandId::update_global_hotkey>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(shell::update_global_hotkey(app_of(inv), a.hotkey()));
  });
  d.wire(CommandId::get_global_hotkey_diagnostics,
         [](Invocation& inv) -> Outcome { return reply_record(shell::get_global_hotkey_diagnostics(app_of(inv))); });
  // Two bodies are wired here. The second turns a failure text into an ordinary Reply, so the page
  // still gets a state record to show instead of an error.
  d.wire(
      CommandId::get_desktop_icon_state,
      [](Invocation&) -> Outcome { return Reply{shell::get_desktop_icon_state_command(), std::nullopt}; },
      [](std::string failure) -> Outcome {
        return Reply{shell::desktop_icon_state_after_failed_read(failure), std::nullopt};
      });
}

}  // namespace commands
