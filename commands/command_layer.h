// The command layer as the program registers it with the application shell: the runtime, the dispatcher
// with every wired body, and `invoke_handler`, the shell's one handler of named commands.
#pragma once

#include <atomic>
#include <memory>

#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "platform/appshell/app.h"

namespace commands {

struct CommandLayer {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<appshell::AppHandle> app;  // filled by the first call; bodies reach the shell through it
  std::atomic<bool> app_filled{false};       // set on the UI thread once `app` is
};

// A command layer with every body in the tree wired (wire_all_commands).
std::shared_ptr<CommandLayer> make_command_layer(RuntimeOptions options = {});

// The shell's handler: declines (false) a name that is not a wired command without allocating anything,
// else takes the call and answers it exactly once.
appshell::CommandHandler make_invoke_handler(std::shared_ptr<CommandLayer> layer);

// The handler the shell offers calls on its network thread: takes a `task` or `blocking` command (whose
// thread hands it on at once and runs nothing of it), once the first call on the UI thread filled the
// layer's application handle; leaves everything else to the UI thread.
appshell::CommandHandler make_any_thread_handler(std::shared_ptr<CommandLayer> layer);

// The shell's handle of the application a call came from.
const appshell::AppHandle& app_of(const Invocation& inv);

// Wires every body in the tree; each wire_*_commands lives beside its bodies.
void wire_all_commands(Dispatcher& dispatcher);
// The bodies kept with the layer itself (owner "commands"): status, launch at startup, update policy,
// favicons, the global-search request and the desktop-icon error log.
void wire_core_commands(Wiring<"commands"> d);

}  // namespace commands
