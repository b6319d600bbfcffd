#include "app/phases.h"

#include <string_view>

#include "app/fatal.h"
#include "app/main_window_state.h"
#include "app/run.h"
#include "app/setup_hook.h"
#include "app/tray.h"
#include "base/clock.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"

namespace app {
namespace {

base::Status done() { return base::ok(); }

// Detached: both threads end by themselves after their last step.
base::Status start_thread(std::function<void()> body, std::string_view name) {
  base::Result<base::Thread> thread = base::spawn_thread(std::move(body), 0, name);
  if (!thread) stop_program("failed to spawn thread");
  thread->detach();
  return base::ok();
}

}  // namespace

std::vector<Step> setup_steps(const appshell::AppHandle& app) {
  using enum OnFailure;
  return {
      // Desktop access (the Desktop folders into the local-file scope, a failure stops start-up):
      // with desktop_folder_list.
      {"app data directory", kStop, "", [app] { return ensure_app_data_dir(app); }},
      // initialize_system_state_recovery, "failed to initialize system state recovery watchdog: ":
      // with the recovery session.
      // init_desktop_icon_log, "failed to initialize desktop icon diagnostics: ": with the logs.
      {"main window geometry", kIgnore, "", [app] { restore_main_window_state(app); return done(); }},
      // start_floating_ball_fullscreen_monitor, "failed to start floating ball fullscreen monitor: ".
      // start_running_apps_watcher, "failed to start running apps monitor: ".
      // start_tray_event_listener, "failed to start system tray change monitor: ".
      // start_input_method_monitor, "failed to start input method monitor: ".
      // dock_window_shown from dock_window.json (unreadable: shown): with the dock window.
      {"shell icon cache", kReport, "failed to refresh Windows shell icon cache: ",
       [app] { return refresh_shell_icon_cache(app); }},
      {"main window icon", kIgnore, "", [app] { set_main_window_icon(app); return done(); }},
      {"tray icon", kReport, "failed to create tray icon: ", [app] { return build_tray(app); }},
      // start_desktop_watcher, start_file_browser_watcher, start_desktop_double_click.
      {"start-up threads", kStop, "",
       [app] {
         const StartupPorts ports = startup_ports(app);
         (void)start_thread([ports] { startup_show_main_window(ports); }, "startup-show");
         return start_thread([ports] { deferred_startup(ports); }, "deferred-start");
       }},
  };
}

StartupPorts startup_ports(const appshell::AppHandle& app) {
  StartupPorts p;
  p.sleep = [](milliseconds delay) { base::Clock{}.sleep_for(delay); };
  p.post_show_main_window = [app] { post_show_main_window(app, false); };
  // set_taskbar_visible (set_taskbar_visible_guarded): with the taskbar.
  // load_settings and clear_hide_system_taskbar: with the settings record.
  // mark_top_bar_ready, show_top_bar (run_window_op_on_ui_thread + set_top_bar_window_visible)
  // and show_top_bar_now: with the top bar.
  // set_floating_ball_fullscreen_auto_hide, read_floating_ball_enabled, show_floating_ball: with
  // the floating ball; read_dock_enabled and show_dock: with the dock window.
  p.launch_at_startup_enabled = [app] { return appshell::is_autostart_enabled(app); };
  p.set_launch_at_startup = [app](bool enable) {
    return enable ? appshell::enable_autostart(app) : appshell::disable_autostart(app);
  };
  // update_global_hotkey and start_taskbar_followup: with the hotkey and the taskbar follow-up.
  p.report = report_to_stderr;
  p.post_apply_startup_window_visibility = [app, p] {
    (void)appshell::run_on_ui_thread(app, [p] { apply_startup_window_visibility(p); });
  };
  return p;
}

std::vector<Step> shutdown_steps(const appshell::AppHandle& app) {
  using enum OnFailure;
  return {
      // fullscreen_event_hooks (each taken by atomic exchange, then UnhookWinEvent): floating ball.
      // stop_running_apps_watcher, stop_tray_event_listener, stop_input_method_monitor.
      {"main window geometry", kIgnore, "", [app] { return save_main_window_state(app); }},
      // finish_dock_window_drag, release_dock_app_bar: with the dock window.
      // restore_system_state_on_exit: with the recovery session.
  };
}

}  // namespace app
