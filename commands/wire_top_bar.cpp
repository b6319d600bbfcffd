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

namespace {

template <class T>
Outcome record_reply(const base::Result<T>& r) {
  if (!r) return base::err(r.error());
  return Reply{records::write_json(*r), std::nullopt};
}

}  // namespace

void wire_top_bar_commands(Dispatcher& d) {
  d.wire(CommandId::show_top_bar_window, [](Invocation& inv) -> Outcome {
    if (base::Status s = shell::set_top_bar_window_visible(app_of(inv), true); !s) return base::err(s.error());
    return reply_null();
  });
  d.wire(CommandId::hide_top_bar_window, [](Invocation& inv) -> Outcome {
    if (base::Status s = shell::set_top_bar_window_visible(app_of(inv), false); !s) return base::err(s.error());
    return reply_null();
  });
  d.wire(CommandId::sync_top_bar_z_order, [](Invocation& inv) -> Outcome {
    base::Result<bool> fills = shell::sync_top_bar_placement(app_of(inv));
    if (!fills) return base::err(fills.error());
    return reply_bool(*fills);
  });
  d.wire(CommandId::mark_top_bar_ready, [](Invocation&) -> Outcome {
    shell::mark_top_bar_ready();
    return reply_null();
  });
  d.wire(CommandId::get_system_sound_state,
         [](Invocation&) -> Outcome { return record_reply(shell::get_system_sound_state()); });
  d.wire(CommandId::get_visible_tray_icons,
         [](Invocation&) -> Outcome { return record_reply(shell::get_visible_tray_icons()); });
  d.wire(CommandId::invoke_visible_tray_icon, [](Invocation& inv) -> Outcome {
    if (base::Status s = shell::invoke_visible_tray_icon(inv.args.string(0)); !s) return base::err(s.error());
    return reply_null();
  });
  d.wire(CommandId::show_system_tray_overflow, [](Invocation& inv) -> Outcome {
    const appshell::AppHandle& app = app_of(inv);
    if (base::Status s = shell::show_system_tray_overflow(shell::tray_watcher_env(app)); !s) return base::err(s.error());
    // The dock stays below the flyout while it is in front.
    if (shell::is_tray_overflow_foreground()) (void)dock::sink_dock_window_behind_foreground(app);
    return reply_null();
  });
  d.wire(CommandId::get_system_media_state,
         [](Invocation&) -> Outcome { return record_reply(shell::get_system_media_state()); });
  d.wire(CommandId::toggle_system_media_play_pause, [](Invocation&) -> Outcome {
    base::Result<bool> accepted = shell::toggle_system_media_play_pause();
    if (!accepted) return base::err(accepted.error());
    return reply_bool(*accepted);
  });
  d.wire(CommandId::get_top_bar_system_state,
         [](Invocation&) -> Outcome { return record_reply(shell::get_top_bar_system_state()); });
  d.wire(CommandId::get_system_input_method, [](Invocation&) -> Outcome {
    return Reply{records::write_json(shell::detect_input_method(std::nullopt, true)), std::nullopt};
  });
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
  for (auto [id, brightness] : {std::pair{CommandId::show_native_volume_popup, false},
                                std::pair{CommandId::show_native_brightness_popup, true}}) {
    d.wire(id, [brightness](Invocation& inv) -> Outcome {
      if (base::Status s = shell::show_native_popup(app_of(inv), inv.args.f64(0), brightness); !s) return base::err(s.error());
      return reply_null();
    });
  }
}

}  // namespace commands
