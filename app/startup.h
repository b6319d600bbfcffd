// The two start-up threads that finish start-up in the background: the delayed shows of the main
// window and the deferred start-up (taskbar, top bar, settings consistency, launch at startup,
// hotkey, final window visibility). The steps reach the system through `StartupPorts`, so the
// schedule and the decisions run the same on a test clock; phases.cpp wires the real steps.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace app {

using std::chrono::milliseconds;

inline constexpr milliseconds kFirstMainShowDelay{800};
inline constexpr milliseconds kSecondMainShowDelay{3200};
inline constexpr milliseconds kDeferredStartupDelay{1200};
inline constexpr milliseconds kStartupVisibilityDelay{3800};

inline constexpr const char* kTopBarStartupFailure = "failed to show top bar during startup: ";

// The settings the start-up threads read; taken from `AppSettings` each time they are loaded.
struct StartupSettings {
  bool top_bar_enabled = true;
  bool floating_ball_auto_hide_fullscreen = false;
  bool hide_system_taskbar = false;
  bool launch_at_startup = false;
  std::string global_hotkey;
};

// Every port may be left empty while the subsystem behind it is not built; an empty port is a
// step that does not happen (an empty reader counts as "nothing read").
struct StartupPorts {
  std::function<void(milliseconds)> sleep;

  // startup_show_main_window
  std::function<void()> post_show_main_window;  // force false; a failed post is dropped

  // deferred_startup
  std::function<base::Status(bool visible)> set_taskbar_visible;
  std::function<base::Result<StartupSettings>()> load_settings;
  std::function<void()> mark_top_bar_ready;
  std::function<base::Status()> show_top_bar;  // through run_window_op_on_ui_thread
  std::function<void(bool)> set_floating_ball_fullscreen_auto_hide;
  // `enabled` of dock_window.json; none when it is missing or does not read.
  std::function<std::optional<bool>()> read_dock_enabled;
  // Saves the settings with hideSystemTaskbar off and, when that saved, sends "settings-updated".
  std::function<base::Status()> clear_hide_system_taskbar;
  std::function<base::Result<bool>()> launch_at_startup_enabled;
  std::function<base::Status(bool enable)> set_launch_at_startup;
  std::function<base::Status(const std::string& hotkey)> update_global_hotkey;
  // Starts the taskbar follow-up thread; a failure stops the program.
  std::function<base::Status()> start_taskbar_followup;
  std::function<void()> post_apply_startup_window_visibility;

  // apply_startup_window_visibility (UI thread)
  std::function<std::optional<bool>()> read_floating_ball_enabled;  // none: missing or unreadable
  std::function<base::Status()> show_floating_ball;
  std::function<base::Status()> show_dock;
  std::function<base::Status()> show_top_bar_now;  // already on the UI thread

  // Reported lines (the standard error stream in the program).
  std::function<void(const std::string&)> report;
  // Ends the program (stop_program when empty); tests catch it.
  std::function<void(const std::string&)> stop;
};

void startup_show_main_window(const StartupPorts& ports);
void deferred_startup(const StartupPorts& ports);
void apply_startup_window_visibility(const StartupPorts& ports);

// The dock counts as enabled when its file yields nothing or says enabled.
inline bool dock_enabled_by_rule(const std::optional<bool>& enabled) {
  return enabled.value_or(true);
}

}  // namespace app
