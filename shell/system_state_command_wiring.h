// Binds the system-state command bodies to the command dispatcher. Header-only, so the shell library
// itself does not depend on the command layer; the program that owns the dispatcher includes it.
#pragma once

#include "commands/dispatch.h"
#include "shell/system_state_commands.h"

namespace shell {

inline void wire_system_state_commands(commands::Dispatcher& dispatcher, TaskbarCommandSteps steps) {
  using commands::CommandId;
  using commands::Invocation;
  using commands::Outcome;
  auto reply = [](base::Result<std::string> json) -> Outcome {
    if (!json) return base::err(std::move(json).error());
    return commands::Reply{std::move(*json), std::nullopt};
  };
  dispatcher.wire(CommandId::set_system_taskbar_visible, [reply, steps](Invocation& inv) {
    return reply(set_system_taskbar_visible_command(inv.args.boolean(0), steps));
  });
  dispatcher.wire(CommandId::set_desktop_icon_visible,
                  [reply](Invocation& inv) { return reply(set_desktop_icon_visible_command(inv.args.boolean(0))); });
  dispatcher.wire(CommandId::get_desktop_icon_state,
                  [](Invocation&) -> Outcome { return commands::Reply{get_desktop_icon_state_command(), std::nullopt}; });
  dispatcher.wire(CommandId::log_desktop_icon_error, [](Invocation& inv) -> Outcome {
    log_desktop_icon_error_command(inv.args.string(0));
    return commands::reply_null();
  });
}

}  // namespace shell
