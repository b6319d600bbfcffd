// The bodies kept with the command layer itself: the program's status, launch at startup, the update
// policy, the sites' icons, the global-search request and the desktop-icon error log.
#include "app/records/codec.h"
#include "app/records/events.h"
#include "base/text.h"
#include "commands/app_status.h"
#include "commands/command_layer.h"
#include "commands/favicon_lookup.h"
#include "commands/update_policy.h"
#include "commands/wired_groups.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/plugins.h"
#include "shell/desktop_icon_log.h"

namespace commands {

// The first 1,000 characters, with every character that could start a new line in a viewer made a blank,
// so that page text can never forge further log lines.
std::string one_log_line(std::string_view message) {
  std::u32string chars = base::utf8_to_utf32_lossy(message);
  if (chars.size() > 1000) chars.resize(1000);
  std::string out;
  for (char32_t c : chars) {
    const bool breaks = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' ||
                        c == U'\u2029';
    base::append_utf8(out, breaks ? U' ' : c);
  }
  return out;
}

void wire_core_commands(Wiring<"commands"> d) {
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
  d.wire_task(CommandId::get_website_favicon_cached, get_website_favicon_cached);
  // Shows the main window, then asks its page for the full-screen search.
  d.wire(CommandId::request_global_search, [](Invocation& inv) -> Outcome {
    const appshell::AppHandle& app = app_of(inv);
    if (base::Status shown = dock::show_main_from_floating_ball(app); !shown) return base::err(shown.error());
    return answer(appshell::emit_event(app, records::event<records::EventId::global_search_requested>()));
  });
  d.wire<CommandId::log_desktop_icon_error>([](Invocation&, const auto& a) -> Outcome {
    shell::log_desktop_icon_event("ERROR", "settings_ui", one_log_line(a.message()));
    return reply_null();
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
