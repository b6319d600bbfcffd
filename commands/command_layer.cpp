/*
 * Builds the command layer and turns the shell's calls into dispatcher runs. Both handlers match
 * the name to an id, return false to decline, and otherwise give the call to run_call, whose
 * closure answers it from the Outcome. The first call taken on the UI thread fills the shared
 * application handle and then sets app_filled; until then the any-thread handler declines
 * everything.
 */
#include "commands/command_layer.h"

#include "commands/wired_groups.h"

namespace commands {

std::shared_ptr<CommandLayer> make_command_layer(RuntimeOptions options) {
  auto layer = std::make_shared<CommandLayer>();
  layer->app = std::make_shared<appshell::AppHandle>();
  layer->runtime = std::make_unique<Runtime>(options);
  // The host shares the handle, not the layer, which would otherwise own itself through its
  // dispatcher. The handle is still empty here and is later assigned in place, so this pointer
  // sees it filled.
  std::shared_ptr<appshell::AppHandle> app = layer->app;
  Host host{[app](std::function<void()> closure) { return appshell::run_on_ui_thread(*app, std::move(closure)); },
            app};
  layer->dispatcher = std::make_unique<Dispatcher>(std::move(host), *layer->runtime);
  wire_all_commands(*layer->dispatcher);
  return layer;
}

namespace {

// Moves the arguments out of `call`, so a handler must have decided to take it first. The reply is
// copied into the closure because `call` is only borrowed.
void run_call(CommandLayer& layer, CommandId id, appshell::CommandCall& call) {
  const bool bytes = call.bytes.has_value();
  layer.dispatcher->run(id, PendingCall{std::move(call.args), bytes, call.window.label, true,
                                        [reply = call.reply](Outcome outcome) mutable {
                                          if (!outcome) {
                                            reply.reject(std::move(outcome).error());
                                          } else if (outcome->bytes) {
                                            reply.resolve_bytes(std::move(*outcome->bytes));
                                          } else {
                                            reply.resolve_json_text(std::move(outcome->json));
                                          }
                                        }});
}

}  // namespace

appshell::CommandHandler make_invoke_handler(std::shared_ptr<CommandLayer> layer) {
  return [layer](appshell::CommandCall& call) -> bool {
    std::optional<CommandId> id = layer->dispatcher->match(call.name);
    if (!id) return false;
    // Written once, on the UI thread, before the first task of this layer exists.
    if (!layer->app->shell) {
      *layer->app = call.window.app;
      // Stored after the handle is written: the release pairs with the acquire in
      // make_any_thread_handler, so a thread that reads true sees the whole handle.
      layer->app_filled.store(true, std::memory_order_release);
    }
    run_call(*layer, *id, call);
    return true;
  };
}

appshell::CommandHandler make_any_thread_handler(std::shared_ptr<CommandLayer> layer) {
  return [layer](appshell::CommandCall& call) -> bool {
    if (!layer->app_filled.load(std::memory_order_acquire)) return false;
    std::optional<CommandId> id = layer->dispatcher->match(call.name);
    if (!id) return false;
    const ExecutionMode mode = spec(*id).mode;
    if (mode != ExecutionMode::task && mode != ExecutionMode::blocking) return false;
    run_call(*layer, *id, call);
    return true;
  };
}

// The cast is unchecked and holds because make_command_layer puts an AppHandle in the host.
const appshell::AppHandle& app_of(const Invocation& inv) {
  return *static_cast<const appshell::AppHandle*>(inv.host.app.get());
}

void wire_all_commands(Dispatcher& d) {
  wire_core_commands(d);
  wire_file_commands(d);
  wire_geolocation_commands(d);
  wire_files_commands(d);
  wire_settings_commands(d);
  wire_shell_commands(d);
  wire_top_bar_commands(d);
  wire_dock_commands(d);
}

}  // namespace commands
