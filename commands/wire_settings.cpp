// load_settings and save_settings: the settings file under the application data directory.
#include "app/settings/program_settings.h"
#include "app/settings/settings_file.h"
#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "platform/appshell/plugins.h"
#include "dock/floating_ball_fullscreen.h"

namespace commands {

void wire_settings_commands(Wiring<"commands"> d) {
  d.wire(CommandId::load_settings, [](Invocation& inv) -> Outcome {
    auto loaded = settings::load_program_settings(app_of(inv));
    if (!loaded) return base::err(loaded.error());
    return Reply{settings::app_settings_json(*loaded), std::nullopt};
  });
  d.wire<CommandId::save_settings>([](Invocation& inv, const auto& a) -> Outcome {
    // Read before anything is touched, so a bad record fails like any other argument.
    auto record = settings::parse_app_settings(a.settings());
    if (!record) return base::err(invalid_args_text("save_settings", "settings", record.error()));
    auto dir = settings::program_settings_dir(app_of(inv));
    if (!dir) return base::err(dir.error());
    auto saved = settings::save_app_settings(*dir, std::move(*record));
    if (!saved) return base::err(saved.error().text());
    dock::set_floating_ball_fullscreen_auto_hide(app_of(inv), saved->floatingBallAutoHideFullscreen);
    return Reply{settings::app_settings_json(*saved), std::nullopt};
  });
}

}  // namespace commands
