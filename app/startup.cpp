/*
 * Runs the timed background part of start-up and decides which windows and system settings to
 * bring in line. The deferred path shows the taskbar, handles the top bar, reconciles the system
 * with the stored settings, and after a further delay posts the final visibility step. Settings
 * are loaded again at each decision point, so a change made during a delay is honoured. Nothing
 * here touches the system directly except the fallback that stops the program.
 */
#include "app/startup.h"

#include "app/fatal.h"
#include "app/phase.h"

namespace app {
namespace {

void sleep(const StartupPorts& ports, milliseconds delay) {
  if (ports.sleep) ports.sleep(delay);
}

bool top_bar_wanted(const base::Result<StartupSettings>& settings) {
  // Settings that fail to load count as wanting the top bar, matching the field's default of true.
  return !settings || settings->top_bar_enabled;
}

base::Result<StartupSettings> load(const StartupPorts& ports) {
  if (!ports.load_settings) return base::err("settings are not available");
  return ports.load_settings();
}

std::optional<bool> dock_enabled_in_file(const StartupPorts& ports) {
  return ports.read_dock_enabled ? ports.read_dock_enabled() : std::nullopt;
}

void show_top_bar_or_release_waiters(const StartupPorts& ports) {
  const base::Result<StartupSettings> settings = load(ports);
  if (!top_bar_wanted(settings)) {
    // No top bar will appear, so whoever waits for it is released at once.
    run_dropping_result(ports.mark_top_bar_ready);
    return;
  }
  if (!ports.show_top_bar) return;
  const base::Status shown = ports.show_top_bar();
  if (shown) return;
  if (ports.report) ports.report(std::string(kTopBarStartupFailure) + shown.error() + "\n");
  // Nothing else would ever mark a top bar that failed to show as ready; release whoever waits on
  // it (the taskbar follow-up) instead of holding it for good.
  run_dropping_result(ports.mark_top_bar_ready);
}

void bring_settings_in_line(const StartupPorts& ports) {
  const base::Result<StartupSettings> loaded = load(ports);
  // Without settings there is nothing to compare with, so the system stays as it is, including the
  // taskbar that deferred_startup asked to show.
  if (!loaded) return;
  const StartupSettings& settings = *loaded;

  run_dropping_result(ports.set_floating_ball_fullscreen_auto_hide, settings.floating_ball_auto_hide_fullscreen);

  // The taskbar stays hidden only when the setting asks for it and the dock is enabled; with the
  // dock off, the setting alone is not enough.
  const bool keep_taskbar_hidden =
      dock_enabled_by_rule(dock_enabled_in_file(ports)) && settings.hide_system_taskbar;

  if (!keep_taskbar_hidden && ports.set_taskbar_visible) {
    const base::Status shown = ports.set_taskbar_visible(true);
    // The stored flag is cleared only after the taskbar was really shown, so a failed show does
    // not change the settings.
    if (shown && settings.hide_system_taskbar) run_dropping_result(ports.clear_hide_system_taskbar);
  }

  if (ports.launch_at_startup_enabled && ports.set_launch_at_startup) {
    const base::Result<bool> enabled = ports.launch_at_startup_enabled();
    // A failed query counts as not enabled: if the setting is on, registration is attempted, and
    // if it is off, nothing is done.
    const bool is_enabled = enabled && *enabled;
    if (is_enabled != settings.launch_at_startup) {
      (void)ports.set_launch_at_startup(settings.launch_at_startup);
    }
  }

  run_dropping_result(ports.update_global_hotkey, settings.global_hotkey);

  if (keep_taskbar_hidden && ports.start_taskbar_followup) {
    const base::Status started = ports.start_taskbar_followup();
    if (!started) {
      if (ports.stop) {
        ports.stop("failed to spawn thread");
      } else {
        stop_program("failed to spawn thread");
      }
    }
  }
}

}  // namespace

void startup_show_main_window(const StartupPorts& ports) {
  // The delays add up: the first post comes after 800 ms and the second after 800 + 3200 = 4000
  // ms.
  sleep(ports, kFirstMainShowDelay);
  run_dropping_result(ports.post_show_main_window);
  sleep(ports, kSecondMainShowDelay);
  run_dropping_result(ports.post_show_main_window);
}

void deferred_startup(const StartupPorts& ports) {
  sleep(ports, kDeferredStartupDelay);
  // The taskbar is shown before any setting is read, so it is asked for even when the settings
  // cannot be loaded.
  run_dropping_result(ports.set_taskbar_visible, true);
  show_top_bar_or_release_waiters(ports);
  bring_settings_in_line(ports);
  // The final step comes at least 1200 + 3800 = 5000 ms after the start, plus the time the steps
  // above take.
  sleep(ports, kStartupVisibilityDelay);
  run_dropping_result(ports.post_apply_startup_window_visibility);
}

void apply_startup_window_visibility(const StartupPorts& ports) {
  if (ports.read_floating_ball_enabled) {
    const std::optional<bool> ball = ports.read_floating_ball_enabled();
    if (ball && *ball) run_dropping_result(ports.show_floating_ball);
  }
  if (dock_enabled_by_rule(dock_enabled_in_file(ports))) run_dropping_result(ports.show_dock);
  if (top_bar_wanted(load(ports))) run_dropping_result(ports.show_top_bar_now);
}

}  // namespace app
