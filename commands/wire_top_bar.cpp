// The top bar's commands: its window and placement, the system status it shows and the native popups
// under its sound and brightness buttons.
#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "dock/dock_stacking.h"
#include "shell/input_method.h"
#include "shell/system_controls.h"
#include "shell/top_bar.h"
#include "shell/volume_popup.h"
#include "shell/tray_icons.h"
#include "shell/tray_overflow.h"
#include "shell/tray_watcher.h"

namespace commands {

// Calls wrapped in answer or answer_record bring their own result, while the bodies ending in
// reply_null have nothing to report and give the page a plain null.
void wire_top_bar_commands(Wiring<"shell"> d) {
  // Showing and hiding share one function and differ only in the flag, so a change to the window's
  // handling belongs there and reaches both commands.
  d.wire(CommandId::show_top_bar_window,
         [](Invocation& inv) -> Outcome { return answer(shell::set_top_bar_window_visible(app_of(inv), true)); });
  d.wire(CommandId::hide_top_bar_window,
         [](Invocation& inv) -> Outcome { return answer(shell::set_top_bar_window_visible(app_of(inv), false)); });
  d.wire(CommandId::sync_top_bar_z_order,
         [](Invocation& inv) -> Outcome { return answer(shell::sync_top_bar_placement(app_of(inv))); });
  d.wire(CommandId::mark_top_bar_ready, [](Invocation&) -> Outcome {
    shell::mark_top_bar_ready();
    return reply_null();
  });
  d.wire(CommandId::get_system_sound_state,
         [](Invocation&) -> Outcome { return answer_record(shell::get_system_sound_state()); });
  d.wire(CommandId::get_visible_tray_icons,
         [](Invocation&) -> Outcome { return answer_record(shell::get_visible_tray_icons()); });
  d.wire<CommandId::invoke_visible_tray_icon>(
      [](Invocation&, const auto& a) -> Outcome { return answer(shell::invoke_visible_tray_icon(a.id())); });
  // The order matters: the flyout is opened first, and an error returns before the dock is
  // touched. Only then can the foreground test see the flyout, and a failure to sink the dock is
  // ignored because the flyout is already open.
  d.wire(CommandId::show_system_tray_overflow, [](Invocation& inv) -> Outcome {
    const appshell::AppHandle& app = app_of(inv);
    if (base::Status s = shell::show_system_tray_overflow(shell::tray_watcher_env(app)); !s) return base::err(s.error());
    // The dock stays below the flyout while it is in front.
    if (shell::is_tray_overflow_foreground()) (void)dock::sink_dock_window_behind_foreground(app);
    return reply_null();
  });
  d.wire(CommandId::get_system_media_state,
         [](Invocation&) -> Outcome { return answer_record(shell::get_system_media_state()); });
  d.wire(CommandId::toggle_system_media_play_pause,
         [](Invocation&) -> Outcome { return answer(shell::toggle_system_media_play_pause()); });
  d.wire(CommandId::get_top_bar_system_state,
         [](Invocation&) -> Outcome { return answer_record(shell::get_top_bar_system_state()); });
  d.wire(CommandId::get_system_input_method,
         [](Invocation&) -> Outcome { return reply_record(shell::detect_input_method(std::nullopt, true)); });
  // Only the key press is sent, and Windows does the rest. Null therefore means that the keys were
  // pressed, not that the input method has changed; the two commands below work the same way.
  d.wire(CommandId::switch_system_input_method, [](Invocation&) -> Outcome {
    shell::press_win_space();
    return reply_null();
  });
  d.wire(CommandId::show_system_quick_settings, [](Invocation&) -> Outcome {
    shell::press_win_a();
    return reply_null();
  });
  d.wire(CommandId::show_system_start_menu, [](Invocation&) -> Outcome {
    shell::press_win_key();
    return reply_null();
  });
  // The native popups under the sound and brightness buttons (synchronous, on the UI thread).
  auto popup = [](bool brightness) {
    // The flag is captured by value because the returned body outlives this call. The argument
    // stays generic so that one body fits the argument types of both commands, which need only
    // offer anchor_center_x.
    return [brightness](Invocation& inv, const auto& a) -> Outcome {
      return answer(shell::show_native_popup(app_of(inv), a.anchor_center_x(), brightness));
    };
  };
  d.wire<CommandId::show_native_volume_popup>(popup(false));
  d.wire<CommandId::show_native_brightness_popup>(popup(true));
}

}  // namespace commands
