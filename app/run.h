// Process entry and application assembly: the environment of the web views, the shell's plugins,
// state, handlers and setup hook, the compiled-in context built on a large-stack thread, the event
// loop, and the handlers of the exit event, of the main window's close and of a second start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/appshell/app.h"

namespace app {

inline constexpr const char* kWebViewArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kWebViewArgsValue = "--js-flags=\"--max-old-space-size=256\"";

int rireririv_main();
int run();

// Sets the web views' arguments when the variable is absent or not valid UTF-8; a value that is
// present, even an empty one, stays.
base::Status prepare_webview_environment();

void handle_run_event(const appshell::AppHandle& app, const appshell::RunEvent& event);
void on_main_window_close_requested(const appshell::Window& window, appshell::WindowEvent& event);
void on_second_instance(const appshell::AppHandle& app, std::vector<std::string> args, std::string cwd);

// Runs `build` on a thread with an 8 MiB stack and waits for it. A throw there writes a line on the
// standard error stream and ends the process with exit code 101.
appshell::Context build_context_on_large_stack(const std::function<appshell::Context()>& build);

}  // namespace app
