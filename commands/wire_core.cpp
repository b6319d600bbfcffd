// Bodies that need only the application shell: the program's status, launch at startup and the update
// policy.
#include "app/records/codec.h"
#include "commands/app_status.h"
#include "commands/command_layer.h"
#include "commands/update_policy.h"
#include "platform/appshell/plugins.h"

namespace commands {

void wire_core_commands(Dispatcher& d) {
  d.wire(CommandId::get_app_status, [](Invocation& inv) -> Outcome {
    const appshell::Context& c = appshell::context(app_of(inv));
    return reply_record(records::AppStatus{c.product_name, c.version, "windows"});
  });
  d.wire(CommandId::get_launch_at_startup_enabled, [](Invocation& inv) -> Outcome {
    return answer(appshell::is_autostart_enabled(app_of(inv)));
  });
  d.wire<CommandId::set_launch_at_startup_enabled>([](Invocation& inv, const auto& a) -> Outcome {
    const bool enabled = a.enabled();
    base::Status s = enabled ? appshell::enable_autostart(app_of(inv)) : appshell::disable_autostart(app_of(inv));
    if (!s) return base::err(s.error());
    return reply_bool(enabled);  // the requested value, not read back
  });
  // A task that awaits the exchange on the HTTP driver: a silent server holds no runtime worker.
  d.wire_task(CommandId::load_update_policy, [](std::shared_ptr<Invocation> inv, Runtime&, Respond respond) {
    const appshell::Context& c = appshell::context(app_of(*inv));
    update_policy::PolicyRequest request;
    if (auto base = c.remote_addresses.find("update"); base != c.remote_addresses.end()) request.base_url = base->second;
    request.ca_file = c.remote_ca_file;
    update_policy::fetch_update_policy_async(std::move(request), [respond](base::Result<records::UpdatePolicy> policy) {
      if (!policy) return respond(base::err(policy.error()));
      respond(Reply{records::write_update_policy(*policy), std::nullopt});
    });
  });
}

}  // namespace commands

namespace records {

std::string write_json(const AppStatus& v) { return to_json(v); }

}  // namespace records
