/*
 * Connects the program's start, its reactions to system changes and its end to the window, dock,
 * shell and file code. app_setup_hook runs the setup table, whose last step starts two threads
 * that work through StartupPorts. From then on the taskbar keeper's callbacks put the bars back
 * after Explorer or display changes, and the tray and session-end ports serve commands and
 * quitting. The shutdown table stops the listeners first, then saves, releases the strips and
 * restores the system state. Callbacks capture the app handle by value, since they outlive the
 * call that builds them.
 */
#include "app/phases.h"

#include <string_view>

#include "app/ai_chat.h"
#include "app/fatal.h"
#include "app/records/events.h"
#include "app/main_window_geometry.h"
#include "app/main_window_placement.h"
#include "app/session_end.h"
#include "app/setup_hook.h"
#include "app/tray.h"
#include "app/settings/program_settings.h"
#include "base/clock.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_followups.h"
#include "dock/dock_stacking.h"
#include "dock/dock_state.h"
#include "dock/dock_switch.h"
#include "dock/floating_ball.h"
#include "dock/floating_ball_fullscreen.h"
#include "dock/main_window_transitions.h"
#include "dock/running_apps.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/desktop_watcher.h"
#include "files/file_browser_watcher.h"
#include "files/file_meta.h"
#include "files/listing.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/ui_thread_op.h"
#include "platform/appshell/window.h"
#include "platform/win/user32.h"
#include "shell/app_bar.h"
#include "shell/desktop_double_click.h"
#include "shell/desktop_icon.h"
#include "shell/foreground_window.h"
#include "shell/global_hotkey.h"
#include "shell/input_method.h"
#include "shell/tray_watcher.h"
#include "shell/recovery_session.h"
#include "shell/recovery_startup.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "shell/taskbar_keeper.h"
#include "shell/top_bar.h"
#include "shell/top_bar_foreground.h"
#include "shell/volume_popup.h"

namespace app {

namespace {

// Declared ahead because setup_steps needs it, while its definition further down uses functions
// defined after setup_steps.
StartupPorts startup_ports(const appshell::AppHandle& app);

// Lets a step whose work returns nothing still give the Status that Step::run requires.
base::Status done() { return base::ok(); }

// Drops the text of a success, since a step reports only whether it failed and why.
base::Status status_of(const base::Result<std::u16string>& r) {
  if (!r) return base::err(r.error());
  return base::ok();
}

// Copies just the fields the start-up sequence reads, which keeps that sequence independent of the
// full settings type.
StartupSettings startup_view(const settings::AppSettings& s) {
  StartupSettings v;
  v.top_bar_enabled = s.topBarEnabled;
  v.floating_ball_auto_hide_fullscreen = s.floatingBallAutoHideFullscreen;
  v.hide_system_taskbar = s.hideSystemTaskbar;
  v.launch_at_startup = s.launchAtStartup;
  v.global_hotkey = s.globalHotkey;
  return v;
}

// Detached: both threads end by themselves after their last step.
base::Status start_thread(std::function<void()> body, std::string_view name) {
  base::Result<base::Thread> thread = base::spawn_thread(std::move(body), 0, name);
  // Ends the whole program instead of returning an error, so a caller that drops the Status still
  // cannot carry on without its thread. When this function returns, it returns success.
  if (!thread) stop_program("failed to spawn thread");
  thread->detach();
  return base::ok();
}

// A new Explorer (the first one of a logon that started us before it, or a restarted one) has none of
// our strips: the bars ask for them at once rather than at their pages' next round, and the desktop
// icons are hidden as the settings ask if the program could not do it without Explorer.
void reapply_after_explorer_start(const appshell::AppHandle& app) {
  const base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  // Unreadable settings count as top bar on. The icon check below takes the opposite default and
  // leaves the icons alone, so a failed load never hides anything.
  const bool top_bar = !s || s->topBarEnabled;
  (void)appshell::run_on_ui_thread(app, [app, top_bar] {
    // The bar and the dock are handled in one posted task, in this order, and a failure of the
    // first does not keep the second from running.
    if (top_bar) (void)shell::set_top_bar_window_visible(app, true);
    (void)dock::repeat_dock_reservation(app, std::nullopt, true);
  });
  shell::spawn_top_bar_worker(app);
  // Goes on only when the settings were read, ask for hidden icons and the icons are visible now;
  // otherwise no change is made and no event is sent.
  if (!s || !s->autoHideDesktopIcons || !shell::read_desktop_icon_state().visible) return;
  auto hidden = shell::set_desktop_icons_visible_guarded(false);
  // Sent only after the change succeeded, and carries the state that the guarded call returned.
  if (hidden) (void)appshell::emit_event(app, records::event<records::EventId::desktop_icon_state_changed>(*hidden));
}

// The ball moved back inside its monitor's work area, unless it is hidden, minimised, maximised or
// larger than the area (it keeps its size).
void keep_ball_in_work_area(const appshell::AppHandle& app) {
  std::optional<appshell::Window> w = appshell::get_window(app, dock::kFloatingBallLabel);
  if (!w) return;
  base::Result<bool> visible = appshell::is_visible(*w);
  base::Result<bool> minimized = appshell::is_minimized(*w);
  base::Result<bool> maximized = appshell::is_maximized(*w);
  // A query that fails counts the same as a state that forbids the move, so the ball is moved only
  // when all three answers are known and favourable.
  if (!visible || !*visible || !minimized || *minimized || !maximized || *maximized) return;
  base::Result<appshell::PhysicalPosition> at = appshell::outer_position(*w);
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(*w);
  base::Result<std::optional<appshell::Monitor>> monitor = appshell::current_monitor(*w);
  if (!at || !size || !monitor || !*monitor) return;
  const appshell::Monitor& m = **monitor;
  const ScreenRect now{at->x, at->y, size->width, size->height};
  const ScreenRect kept = fit_into_work_area(now, ScreenRect{m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height});
  // fit_into_work_area shrinks what is too large, so a changed extent means that the ball does not
  // fit; it then stays where it is instead of being resized.
  if (kept.width != now.width || kept.height != now.height) return;
  // A 64-pixel ball at x = 1900 in a work area from 0 to 1920 goes to 1856. One that is already
  // inside gets no call.
  if (kept.x != now.x || kept.y != now.y) (void)appshell::set_position(*w, appshell::PhysicalPosition{kept.x, kept.y});
}

// A display change (a resolution, a scale, another primary monitor, a monitor gone): the bars take
// their strips on the new layout at once instead of at their pages' next round, the main window and
// the ball come back inside a work area, and an open volume or brightness popup, anchored to the old
// layout, closes.
void reapply_after_display_change(const appshell::AppHandle& app) {
  const base::Result<settings::AppSettings> s = settings::load_program_settings(app);
  // As after an Explorer start, settings that cannot be read count as top bar on.
  const bool top_bar = !s || s->topBarEnabled;
  (void)appshell::run_on_ui_thread(app, [app, top_bar] {
    if (top_bar) (void)shell::follow_display_change(app);
    // One shown after the change, while this answer was on its way, already stands on the new layout.
    if (win::HWND popup = shell::volume_popup_window();
        popup && win::IsWindowVisible(popup) && shell::volume_popup_anchored_elsewhere(app))
      win::ShowWindow(popup, win::SW_HIDE);
    (void)dock::reapply_dock_after_display_change(app);
    // Runs after the bar and the dock have been handled, because their strips change the work area
    // that the main window and the ball are fitted into.
    dock::keep_main_window_clear_of_strips(app);
    keep_ball_in_work_area(app);
  });
  shell::spawn_top_bar_worker(app);
}

// A taskbar hidden again after Explorer made new taskbar windows: the bar and the dock follow as
// after the taskbar command.
shell::TaskbarKeeperPorts taskbar_keeper_ports(const appshell::AppHandle& app) {
  shell::TaskbarKeeperPorts ports;
  // The event carries the new taskbar state to listeners first; the dock and the top bar worker
  // follow whether or not it could be sent.
  ports.rehidden = [app](const shell::TaskbarVisibilityState& state) {
    (void)appshell::emit_event(app, records::event<records::EventId::taskbar_visibility_changed>(state));
    (void)dock::reapply_dock_after_taskbar_change(app);
    shell::spawn_top_bar_worker(app);
  };
  ports.explorer_started = [app] { reapply_after_explorer_start(app); };
  ports.display_changed = [app] { reapply_after_display_change(app); };
  return ports;
}

// The session's end is a quit that has to be over before Windows hears the answer.
SessionEndPorts session_end_ports(const appshell::AppHandle& app) {
  SessionEndPorts ports;
  // Runs the geometry save, the strip release and the system restore in the order the shutdown
  // table uses. Each result is dropped, so a failure in one does not keep the next from running.
  ports.quit = [app] {
    (void)save_main_window_state(app);
    (void)release_app_bars();
    (void)shell::restore_system_state_on_exit();
  };
  ports.exit = [app] { appshell::exit(app, 0); };
  return ports;
}

}  // namespace

// Releases both strips even when the first release fails. If both fail, the dock's error is the
// one returned; if only the top bar fails, its error is.
base::Status release_app_bars() {
  shell::end_app_bar_registrations();
  base::Status dock_released = dock::release_dock_app_bar();
  base::Status top_released = shell::release_top_bar_app_bar();
  return dock_released ? top_released : dock_released;
}

// Building the table runs nothing; run_phase calls the steps later, from top to bottom. Only the
// desktop access, the app data directory and the start-up threads can stop the setup, and other
// failures are reported or dropped. The order carries dependencies: the data directory is ensured
// before the steps that read files from it, and the geometry is restored before the threads that
// show the window start. A reported message ends in ": " because run_phase appends the error text
// directly.
std::vector<Step> setup_steps(const appshell::AppHandle& app) {
  using enum OnFailure;
  return {
      {"desktop access", kStop, "", [app] { return files::allow_desktop_folders(app); }},
      {"app data directory", kStop, "", [app] { return ensure_app_data_dir(app); }},
      {"stale temporary files", kIgnore, "", [app] { remove_stale_temporary_files(app); return done(); }},
      {"recovery session", kReport, "failed to initialize system state recovery watchdog: ",
       [app] { return shell::initialize_system_state_recovery(app); }},
      {"desktop-icon log", kReport, "failed to initialize desktop icon diagnostics: ",
       [app] { return status_of(shell::init_desktop_icon_log(app)); }},
      {"main window geometry", kIgnore, "", [app] { restore_main_window_state(app); return done(); }},
      {"floating ball fullscreen monitor", kReport, "failed to start floating ball fullscreen monitor: ",
       [app] { return dock::start_floating_ball_fullscreen_monitor(app); }},
      {"top bar foreground follow", kReport, "failed to follow the foreground for the top bar: ",
       [app] { return shell::follow_foreground_for_top_bar(app); }},
      {"running apps monitor", kReport, "failed to start running apps monitor: ",
       [app] { return dock::start_running_apps_watcher(app); }},
      {"tray change monitor", kReport, "failed to start system tray change monitor: ",
       [app] { return shell::start_tray_event_listener(app); }},
      {"input method monitor", kReport, "failed to start input method monitor: ",
       [app] { return shell::start_input_method_monitor(app); }},
      {"dock switch", kIgnore, "",
       [app] {
         // Loads the switch from the file into the shared flag before the tray and the start-up
         // threads are set up, so that they do not start with the flag's initial value.
         dock::dock_flags().dock_shown.store(dock::dock_enabled_in_file(app));
         return done();
       }},
      {"shell icon cache", kReport, "failed to refresh Windows shell icon cache: ",
       [app] { return refresh_shell_icon_cache(app); }},
      {"main window icon", kIgnore, "", [app] { set_main_window_icon(app); return done(); }},
      {"tray icon", kReport, "failed to create tray icon: ", [app] { return build_tray(app, tray_ports(app)); }},
      {"desktop watcher", kReport, "failed to start desktop watcher: ",
       [app] { return files::start_desktop_watcher(app); }},
      {"file-browser watcher", kReport, "failed to start file browser watcher: ",
       [app] { return files::start_file_browser_watcher(app); }},
      {"desktop double-click", kIgnore, "", [app] { return shell::start_desktop_double_click(app); }},
      {"taskbar keeper", kReport, "failed to start taskbar keeper: ",
       [app] { return shell::start_taskbar_keeper(taskbar_keeper_ports(app)); }},
      {"session end listener", kReport, "failed to start session end listener: ",
       [app] { return start_session_end_listener(session_end_ports(app)); }},
      {"start-up threads", kStop, "",
       [app] {
         // Each thread's lambda copies the ports, so neither depends on this local after the step
         // has returned.
         const StartupPorts ports = startup_ports(app);
         (void)start_thread([ports] { startup_show_main_window(ports); }, "startup-show");
         // The delayed show and the longer start-up sequence run on separate threads, so the
         // sleeps of one do not hold up the other. The dropped Status above hides nothing, as
         // start_thread ends the program when a thread cannot be created.
         return start_thread([ports] { deferred_startup(ports); }, "deferred-start");
       }},
  };
}

// The caller gets the error of the first kStop step that fails, or success even when other steps
// reported failures on the standard error stream.
base::Status app_setup_hook(const appshell::AppHandle& app) { return run_phase(setup_steps(app), report_to_stderr); }

// Both the posting result and the result of the show are dropped, so a caller cannot learn from
// this whether the window appeared.
void post_show_main_window(const appshell::AppHandle& app, bool force) {
  (void)appshell::run_on_ui_thread(app, [app, force] {
    // A forced show does not go through the variant that holds back for a hidden window; the
    // start-up port passes false and so uses that variant.
    if (force) {
      (void)dock::show_main_from_floating_ball(app);
    } else {
      (void)dock::show_main_window_unless_hidden(app);
    }
  });
}

// None means that the configuration could not be read, which callers can tell apart from a dock
// that is switched off.
std::optional<bool> read_dock_enabled(const appshell::AppHandle& app) {
  std::optional<records::DockWindowConfig> config = dock::read_dock_window_config(app);
  if (!config) return std::nullopt;
  return config->enabled;
}

// Gives the tray code its actions as functions, so that it needs no direct calls into the dock or
// the shell. The last four are the parts of a quit: save, release, restore and exit.
TrayPorts tray_ports(const appshell::AppHandle& app) {
  TrayPorts p;
  p.read_dock_enabled = [app] { return read_dock_enabled(app); };
  p.apply_dock_window_visible = [app](bool visible) {
    // The Status returned tells whether the task could be posted; the dock call's own result is
    // dropped inside it.
    return appshell::run_on_ui_thread(app, [app, visible] { (void)dock::apply_dock_window_visible(app, visible); });
  };
  p.set_toggle_dock_text = [app](const std::string& text) {
    return appshell::set_tray_menu_item_text(app, kToggleDockItem, text);
  };
  p.toggle_main_from_shortcut = [app]() -> base::Status {
    // The boolean of a successful toggle is dropped, because the port reports only success or an
    // error.
    base::Result<bool> toggled = dock::toggle_main_from_shortcut(app);
    if (!toggled) return base::err(toggled.error());
    return base::ok();
  };
  p.show_main_from_floating_ball = [app] { return dock::show_main_from_floating_ball(app); };
  p.open_ai_chat = [app]() -> base::Status {
    // Called without a question, so an open chat window is just brought forward and receives no
    // query event.
    base::Result<appshell::Window> window = ensure_ai_chat_window(app, std::nullopt);
    if (!window) return base::err(std::move(window).error());
    return base::ok();
  };
  p.save_main_window_state = [app] { return save_main_window_state(app); };
  p.release_app_bars = [] { return release_app_bars(); };
  p.restore_system_state_on_exit = [] { return shell::restore_system_state_on_exit(); };
  p.exit = [app](int code) { appshell::exit(app, code); };
  return p;
}

namespace {

// Fills in the operations that the start-up functions call, so that those hold the sequence and
// this holds the real calls. The ports differ in the thread they expect: show_top_bar goes through
// the UI thread, while the show_top_bar_now, show_floating_ball and show_dock ports call directly
// and must be used on it.
StartupPorts startup_ports(const appshell::AppHandle& app) {
  StartupPorts p;
  p.sleep = [](milliseconds delay) { base::Clock{}.sleep_for(delay); };
  p.post_show_main_window = [app] { post_show_main_window(app, false); };
  p.set_taskbar_visible = [](bool visible) -> base::Status {
    // The guarded call returns the new state on success; only its error is passed on.
    auto state = shell::set_taskbar_visible_guarded(visible);
    if (!state) return base::err(state.error());
    return base::ok();
  };
  p.load_settings = [app]() -> base::Result<StartupSettings> {
    base::Result<settings::AppSettings> s = settings::load_program_settings(app);
    if (!s) return base::err(s.error());
    return startup_view(*s);
  };
  p.clear_hide_system_taskbar = [app] { return settings::clear_hide_system_taskbar(app); };
  p.mark_top_bar_ready = [] { shell::mark_top_bar_ready(); };
  p.show_top_bar = [app] {
    // The lambda captures nothing and takes the handle as its argument, unlike the posted tasks
    // elsewhere, which carry a copy.
    return appshell::run_window_op_on_ui_thread<base::Status>(
        app, [](const appshell::AppHandle& a) { return shell::set_top_bar_window_visible(a, true); });
  };
  p.show_top_bar_now = [app] { return shell::set_top_bar_window_visible(app, true); };  // already on the UI thread
  p.set_floating_ball_fullscreen_auto_hide = [app](bool enabled) {
    dock::set_floating_ball_fullscreen_auto_hide(app, enabled);
  };
  // As with the dock, none stands for an unreadable configuration and false for a ball that is
  // switched off.
  p.read_floating_ball_enabled = [app]() -> std::optional<bool> {
    std::optional<records::FloatingBallConfig> config = dock::read_floating_ball_config(app);
    if (!config) return std::nullopt;
    return config->enabled;
  };
  p.show_floating_ball = [app] { return dock::set_floating_ball_enabled(app, true); };  // on the UI thread
  p.read_dock_enabled = [app] { return read_dock_enabled(app); };
  p.show_dock = [app] { return dock::apply_dock_window_visible(app, true); };  // already on the UI thread
  p.launch_at_startup_enabled = [app] { return appshell::is_autostart_enabled(app); };
  p.set_launch_at_startup = [app](bool enable) {
    // One port covers both directions, so the caller passes the wanted state instead of choosing
    // between two calls.
    return enable ? appshell::enable_autostart(app) : appshell::disable_autostart(app);
  };
  p.update_global_hotkey = [app](const std::string& hotkey) { return shell::update_global_hotkey(app, hotkey); };
  p.start_taskbar_followup = [app] {
    shell::TaskbarFollowupPorts followup;
    // Reads the configuration at the moment of the call, so the follow-up sees a dock switched on
    // or off after the thread was started.
    followup.read_dock_enabled = [app] { return read_dock_enabled(app); };
    followup.report = report_to_stderr;
    // The thread owns copies of the handle and the ports. Like the other threads started here it
    // is detached, and a failed start ends the program.
    return start_thread([app, followup] { shell::taskbar_visibility_followup(app, followup); }, "taskbar-followup");
  };
  p.report = report_to_stderr;
  // Has to stay the last assignment: the lambda copies `p` as it stands here, so a port filled in
  // afterwards would be empty in the copy. The copy also lacks this very port, which is still
  // being assigned. Capturing by reference would leave the posted task with a local that is gone
  // once this function returns.
  p.post_apply_startup_window_visibility = [app, p] {
    (void)appshell::run_on_ui_thread(app, [p] { apply_startup_window_visibility(p); });
  };
  return p;
}

}  // namespace

// Every step ignores its failure, so one that goes wrong cannot keep the later ones from running.
// The listeners stop first, because their callbacks could otherwise act on windows and strips
// while these are being given back.
std::vector<Step> shutdown_steps(const appshell::AppHandle& app) {
  using enum OnFailure;
  return {
      {"foreground hooks", kIgnore, "",
       [] {
         shell::stop_watching_foreground();
         return done();
       }},
      {"running apps monitor", kIgnore, "",
       [] {
         dock::stop_running_apps_watcher();
         return done();
       }},
      {"tray change monitor", kIgnore, "",
       [] {
         shell::stop_tray_event_listener();
         return done();
       }},
      {"input method monitor", kIgnore, "",
       [] {
         shell::stop_input_method_monitor();
         return done();
       }},
      {"desktop double-click", kIgnore, "",
       [] {
         shell::stop_desktop_double_click();
         return done();
       }},
      {"taskbar keeper", kIgnore, "",
       [] {
         // Stopped ahead of the strip releases and the system restore: its callbacks re-apply the
         // dock and the top bar, which would work against both.
         shell::stop_taskbar_keeper();
         return done();
       }},
      {"session end listener", kIgnore, "",
       [] {
         // The session-end port runs the same save, release and restore as the steps below.
         stop_session_end_listener();
         return done();
       }},
      {"main window geometry", kIgnore, "", [app] { return save_main_window_state(app); }},
      {"dock drag", kIgnore, "",
       [app] {
         (void)dock::store_dock_position_after_drag(app);  // logged
         // The geometry and the dock position are stored before the strips are released, so that
         // they are read from the layout the user last saw.
         return done();
       }},
      {"AppBar registrations", kIgnore, "",
       [] {
         // This step and the two after it make the same calls in the same order as
         // release_app_bars. The system state is restored after them, as the last step.
         shell::end_app_bar_registrations();
         return done();
       }},
      {"dock AppBar", kIgnore, "", [] { return dock::release_dock_app_bar(); }},
      {"top bar AppBar", kIgnore, "", [] { return shell::release_top_bar_app_bar(); }},
      {"system state", kIgnore, "", [] { return shell::restore_system_state_on_exit(); }},
  };
}

}  // namespace app
