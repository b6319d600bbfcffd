#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/ai_chat.h"
#include "app/fatal.h"
#include "app/main_window_placement.h"
#include "app/phase.h"
#include "app/phases.h"
#include "app/records/event_table.h"
#include "base/process.h"
#include "base/text.h"
#include "base/thread.h"
#include "commands/command_layer.h"
#include "config/assets.h"
#include "config/context.h"
#include "dock/dock_stacking.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"
#include "platform/win/session.h"
#include "shell/global_hotkey.h"
#include "shell/top_bar.h"

namespace app {
namespace {

// What the main window's transitions use of the application core: the saved geometry.
std::shared_ptr<dock::MainWindowPorts> main_window_ports() {
  auto ports = std::make_shared<dock::MainWindowPorts>();
  ports->save_geometry = [](const appshell::AppHandle& app) { return save_main_window_state(app); };
  ports->saved_maximized = [](const appshell::AppHandle& app) {
    const std::optional<settings::MainWindowState> state = load_main_window_state(app);
    return state && state->maximized;
  };
  ports->keep_inside_work_area = [](const appshell::AppHandle& app) { keep_main_window_inside_work_area(app); };
  return ports;
}

// The stand-in for Windows: this process joins the simulated session named by WINSIM_SOCKET. Without
// one the program still runs; its Windows calls then fail as on a machine without the shell.
void attach_to_windows_session(std::optional<win::Session>& session) {
  if (win::session_attached()) return;
  win::SessionOptions options;
  options.process_name = "orvelane-rireririv.exe";
  base::Result<win::Session> attached = win::connect(options);
  if (!attached) {
    std::fprintf(stderr, "no simulated Windows session: %s\n", attached.error().c_str());
    return;
  }
  session.emplace(std::move(*attached));
}

}  // namespace

appshell::Context build_context_on_large_stack(const std::function<appshell::Context()>& build) {
  std::optional<appshell::Context> context;
  base::Result<base::Thread> thread =
      base::spawn_thread([&context, &build] { context.emplace(build()); }, base::kLargeStack, "generated-ctx");
  if (!thread) {
    // The system's reason, without the spawn helper's own lead-in.
    constexpr std::string_view lead = "failed to spawn thread: ";
    std::string_view cause = thread.error();
    if (cause.starts_with(lead)) cause.remove_prefix(lead.size());
    stop_program("unable to create thread with 8MiB stack: " + std::string(cause));
  }
  if (base::Status joined = thread->join(); !joined || !context) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n",
                 joined ? "no context" : joined.error().c_str());
    std::fflush(stderr);
    std::_Exit(kContextPanicExitCode);
  }
  return std::move(*context);
}

namespace {

appshell::Context build_shell_context() {
  appshell::Context c = config::shell_context(config::build_app_context(config::embedded_assets()));
  // Each carries the whole list or state (or only says that it changed), so a page that reads slowly
  // needs only the latest one.
  using records::EventId;
  for (EventId id : {EventId::running_apps_changed, EventId::system_tray_icons_changed, EventId::desktop_files_changed,
                     EventId::taskbar_visibility_changed})
    c.snapshot_events.emplace(records::event_name(id));
  return c;
}

}  // namespace

int rireririv_main() { return run(); }

base::Status prepare_webview_environment() {
  const char* value = std::getenv(kWebViewArgsVariable);
  if (value != nullptr && base::utf8_to_utf16(value)) return base::ok();
  if (!base::set_environment_variable(kWebViewArgsVariable, kWebViewArgsValue)) {
    return base::err("unable to set " + std::string(kWebViewArgsVariable));
  }
  return base::ok();
}

// The command layer with the bodies app/ holds (the layer cannot link app/, so they are wired here).
std::shared_ptr<commands::CommandLayer> command_layer_with_app_bodies() {
  auto layer = commands::make_command_layer();
  commands::Wiring<"app">(*layer->dispatcher).wire<commands::CommandId::open_ai_chat_window>(
      [](commands::Invocation& inv, const auto& a) -> commands::Outcome {
        auto window = ensure_ai_chat_window(commands::app_of(inv), a.initial_query());
        if (!window) return base::err(window.error());
        return commands::reply_null();
      });
  return layer;
}

int run() {
  if (base::Status env = prepare_webview_environment(); !env) stop_program(env.error());

  appshell::Builder builder;
  builder.plugin(appshell::single_instance(on_second_instance))
      .plugin(appshell::opener())
      .plugin(appshell::updater())
      .plugin(appshell::global_shortcut())
      .plugin(appshell::autostart({}));
  // The hotkey reaches the main window's toggle through the function handed here (shell/ never links dock/).
  builder.manage(std::make_shared<shell::HotkeyState>(
      [](const appshell::AppHandle& app) { return dock::toggle_main_from_shortcut(app); }));
  builder.manage(main_window_ports());
  // The top bar and the dock reach each other's steps through ports (shell/ never links dock/).
  shell::set_top_bar_strip_taken(dock::keep_main_window_clear_of_strips);
  dock::set_top_bar_placement_sync(shell::apply_top_bar_placement);
  {
    std::shared_ptr<commands::CommandLayer> layer = command_layer_with_app_bodies();
    builder.invoke(commands::make_invoke_handler(layer)).invoke_from_any_thread(commands::make_any_thread_handler(layer));
  }
  builder.on_window_event(on_main_window_close_requested);
  builder.setup(app_setup_hook);
  // A start-up that stops after the bars registered still gives their strips back.
  set_stop_program_cleanup([] { (void)release_app_bars(); });

  appshell::Context context = build_context_on_large_stack(build_shell_context);
  std::optional<win::Session> session;
  attach_to_windows_session(session);
  base::Result<appshell::AppHandle> app = appshell::build(std::move(builder), std::move(context));
  if (!app) {
    // The shell's own reason on a line of its own; the fatal message itself is the fixed text.
    std::fprintf(stderr, "%s\n", app.error().c_str());
    stop_program("error while building orvelane workbench");
  }
  return appshell::run(*app, handle_run_event);
}

void handle_run_event(const appshell::AppHandle& app, const appshell::RunEvent& event) {
  if (event.kind != appshell::RunEventKind::Exit) return;
  (void)run_phase(shutdown_steps(app), {});
}

void on_main_window_close_requested(const appshell::Window& window, appshell::WindowEvent& event) {
  if (event.kind != appshell::WindowEventKind::CloseRequested || window.label != kMainWindowLabel) return;
  event.prevent_close();
  (void)dock::hide_main_window(window.app);
}

void on_second_instance(const appshell::AppHandle& app, std::vector<std::string>, std::string) {
  post_show_main_window(app, true);
}

}  // namespace app
