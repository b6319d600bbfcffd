// The real shell with the command layer's invoke handler, in a simulated session of its own, for the
// browser tests and the bridge benchmark. ORVELANE_TEST_WINSIM_ROOT names the session folder. A test's
// script (tests/platform/appshell/scripted_answers.h) answers the commands it names before the layer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands/command_layer.h"
#include "config/assets.h"
#include "config/context.h"
#include "files/desktop_watcher.h"
#include "files/file_browser_watcher.h"
#include "files/listing.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/winsim/winsim.h"
#include "shell/recovery_startup.h"
#include "tests/platform/appshell/scripted_answers.h"

int main() {
  winsim::Options options;
  if (const char* root = std::getenv("ORVELANE_TEST_WINSIM_ROOT")) options.root = root;
  auto session = winsim::start_in_process(options);
  if (!session) {
    std::fprintf(stderr, "no simulated session: %s\n", session.error().c_str());
    return 1;
  }
  config::AppContext ctx = config::build_app_context(config::embedded_assets());
  appshell::Context shell_ctx = config::shell_context(ctx);
  appshell::Builder builder;
  builder.plugin(appshell::autostart({}))
      .invoke([layer = commands::make_invoke_handler(commands::make_command_layer())](appshell::CommandCall& call) {
        return test_shell::answer_from_script(call) || layer(call);
      })
      .setup([](const appshell::AppHandle& app) -> base::Status {
        appshell::WindowConfig dock;
        dock.label = "dock-window";
        dock.url = "/?view=dock-window";
        dock.size = {600, 80};
        auto w = appshell::create_window(app, dock);
        if (!w) return base::err(w.error());
        // The program's setup hook makes the application data directory; settings are saved there.
        auto dir = appshell::app_data_dir(app);
        if (!dir) return base::err(dir.error());
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        // As the program's setup hook: desktop-icon failures reported by pages go to logs/desktop-icon.log.
        if (auto log = shell::init_desktop_icon_log(app); !log) std::fprintf(stderr, "desktop icon log: %s\n", log.error().c_str());
        // The program's two folder watchers, so pages hear of changes as they do there.
        if (auto s = files::start_desktop_watcher(app); !s) return s;
        if (auto s = files::start_file_browser_watcher(app); !s) return s;
        // As start-up: the Desktop folders are open to the pages' local-file protocol (previews, thumbnails).
        if (auto s = files::allow_desktop_folders(app); !s) return s;
        return base::ok();
      });
  auto app = appshell::build(std::move(builder), std::move(shell_ctx));
  if (!app) {
    std::fprintf(stderr, "error while building the command test shell: %s\n", app.error().c_str());
    return 1;
  }
  return appshell::run(*app, nullptr);
}
