// The command layer as the program registers it with the application shell: the runtime, the dispatcher
// with every wired body, and `invoke_handler`, the shell's one handler of named commands.
#pragma once

#include <memory>

#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "platform/appshell/app.h"

namespace commands {

struct CommandLayer {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<appshell::AppHandle> app;  // filled by the first call; bodies reach the shell through it
};

// A command layer with every body in the tree wired (wire_all_commands).
std::shared_ptr<CommandLayer> make_command_layer(RuntimeOptions options = {});

// The shell's handler: declines (false) a name that is not a wired command without allocating anything,
// else takes the call and answers it exactly once.
appshell::CommandHandler make_invoke_handler(std::shared_ptr<CommandLayer> layer);

// The shell's handle of the application a call came from.
const appshell::AppHandle& app_of(const Invocation& inv);

// Wires every body in the tree; each wire_*_commands lives beside its bodies.
void wire_all_commands(Dispatcher& dispatcher);
// The bodies kept with the layer itself (owner "commands"): status, launch at startup, update policy,
// favicons, the global-search request and the desktop-icon error log.
void wire_core_commands(Wiring<"commands"> d);

}  // namespace commands
