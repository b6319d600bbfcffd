// The dock's commands: the dock window's switch, strip, placement, animations, stacking and drag, the
// running applications, the main window's transitions and the floating ball. Each
// body runs in the mode the table gives it (sync and ui-thread on the UI thread, blocking on the pool).
#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_moves.h"
#include "dock/dock_stacking.h"
#include "dock/dock_state.h"
#include "dock/dock_switch.h"
#include "dock/floating_ball.h"
#include "dock/floating_ball_fullscreen.h"
#include "dock/foreground_test.h"
#include "dock/main_window_transitions.h"
#include "dock/running_app_preview.h"
#include "dock/running_apps.h"
#include "dock/running_apps_actions.h"
#include "dock/running_apps_identity.h"

namespace commands {

namespace {

Outcome unit(const base::Status& st) {
  if (!st) return base::err(st.error());
  return reply_null();
}

Outcome boolean(const base::Result<bool>& r) {
  if (!r) return base::err(r.error());
  return reply_bool(*r);
}

}  // namespace

void wire_dock_commands(Dispatcher& d) {
  d.wire(CommandId::get_dock_window_visible,
         [](Invocation& inv) -> Outcome { return reply_bool(dock::dock_enabled_in_file(app_of(inv))); });
  d.wire(CommandId::set_dock_window_visible, [](Invocation& inv) -> Outcome {
    return unit(dock::apply_dock_window_visible(app_of(inv), inv.args.boolean(0)));
  });
  d.wire(CommandId::set_dock_reserved_space, [](Invocation& inv) -> Outcome {
    dock::DockReservation r;
    r.enabled = inv.args.boolean(0);
    r.edge = inv.args.string(1);
    r.thickness = inv.args.u32(2);
    // inset (3) is read and not passed on
    r.taskbar_hidden = inv.args.boolean(4);
    r.keep_window_position = inv.args.boolean(5);
    return unit(dock::set_dock_reserved_space(app_of(inv), r));
  });
  d.wire(CommandId::reveal_dock_window, [](Invocation& inv) -> Outcome {
    return unit(dock::reveal_dock_window(app_of(inv), inv.args.optional_string(0)));
  });
  d.wire(CommandId::auto_hide_dock_window, [](Invocation& inv) -> Outcome {
    return unit(dock::auto_hide_dock_window(app_of(inv), inv.args.string(0)));
  });
  d.wire(CommandId::reveal_dock_window_animated, [](Invocation& inv) -> Outcome {
    return unit(dock::dock_animate_to_shown(app_of(inv), inv.args.optional_string(0)));
  });
  d.wire(CommandId::auto_hide_dock_window_animated, [](Invocation& inv) -> Outcome {
    return unit(dock::dock_animate_to_hidden(app_of(inv), inv.args.string(0)));
  });
  d.wire(CommandId::snap_dock_window_to_edge, [](Invocation& inv) -> Outcome {
    return unit(dock::snap_dock_window_to_edge(app_of(inv), inv.args.string(0)));
  });
  d.wire(CommandId::reset_dock_to_bottom,
         [](Invocation& inv) -> Outcome { return unit(dock::reset_dock_to_bottom(app_of(inv))); });
  d.wire(CommandId::resize_dock_window, [](Invocation& inv) -> Outcome {
    return unit(dock::resize_dock_window(app_of(inv), inv.args.u32(0), inv.args.u32(1), inv.args.optional_string(2),
                                         inv.args.boolean(3)));
  });
  d.wire(CommandId::raise_dock_window,
         [](Invocation& inv) -> Outcome { return unit(dock::raise_dock_window(app_of(inv))); });
  d.wire(CommandId::sink_dock_window,
         [](Invocation& inv) -> Outcome { return unit(dock::sink_dock_window(app_of(inv))); });
  d.wire(CommandId::sink_dock_window_behind_foreground,
         [](Invocation& inv) -> Outcome { return unit(dock::sink_dock_window_behind_foreground(app_of(inv))); });
  d.wire(CommandId::is_dock_cursor_exposed,
         [](Invocation& inv) -> Outcome { return boolean(dock::is_dock_cursor_exposed(app_of(inv))); });
  d.wire(CommandId::set_dock_window_ignore_cursor_events, [](Invocation& inv) -> Outcome {
    return unit(dock::set_dock_window_ignore_cursor_events(app_of(inv), inv.args.boolean(0)));
  });
  d.wire(CommandId::start_dock_window_drag,
         [](Invocation& inv) -> Outcome { return unit(dock::start_dock_window_drag(app_of(inv))); });
  d.wire(CommandId::finish_dock_window_drag, [](Invocation& inv) -> Outcome {
    dock::finish_dock_window_drag(app_of(inv));
    return reply_null();
  });
  d.wire(CommandId::is_foreground_app_maximized_or_fullscreen, [](Invocation& inv) -> Outcome {
    return boolean(dock::is_foreground_app_maximized_or_fullscreen(app_of(inv), dock::kDockLabel));
  });
  d.wire(CommandId::wait_for_primary_mouse_button_release, [](Invocation&) -> Outcome {
    dock::wait_for_primary_mouse_button_release();
    return reply_null();
  });

  // The main window's transitions.
  d.wire(CommandId::show_main_from_floating_ball,
         [](Invocation& inv) -> Outcome { return unit(dock::show_main_from_floating_ball(app_of(inv))); });
  d.wire(CommandId::focus_main_from_floating_ball,
         [](Invocation& inv) -> Outcome { return unit(dock::focus_main_from_floating_ball(app_of(inv))); });
  d.wire(CommandId::toggle_main_window,
         [](Invocation& inv) -> Outcome { return boolean(dock::toggle_main_window(app_of(inv))); });
  d.wire(CommandId::minimize_main_window,
         [](Invocation& inv) -> Outcome { return unit(dock::minimize_main_window(app_of(inv))); });
  d.wire(CommandId::hide_main_window,
         [](Invocation& inv) -> Outcome { return unit(dock::hide_main_window(app_of(inv))); });
  d.wire(CommandId::finish_main_window_show_animation_preparation, [](Invocation& inv) -> Outcome {
    return unit(dock::finish_main_window_show_animation_preparation(app_of(inv), inv.args.u64(0)));
  });
  d.wire(CommandId::finish_main_window_hide_animation, [](Invocation& inv) -> Outcome {
    return unit(dock::finish_main_window_hide_animation(app_of(inv), inv.args.u64(0)));
  });
  // Shows the main window, then asks its page for the full-screen search.
  d.wire(CommandId::request_global_search, [](Invocation& inv) -> Outcome {
    const appshell::AppHandle& app = app_of(inv);
    if (base::Status shown = dock::show_main_from_floating_ball(app); !shown) return base::err(shown.error());
    return unit(appshell::emit_to(app, dock::kMainLabel, "global-search-requested", nullptr));
  });

  // The running applications.
  d.wire(CommandId::get_running_apps, [](Invocation& inv) -> Outcome {
    return Reply{dock::write_running_apps(dock::get_running_apps(app_of(inv))), std::nullopt};
  });
  d.wire(CommandId::resolve_running_app_identity, [](Invocation& inv) -> Outcome {
    return reply_optional_string(dock::resolve_running_app_identity(inv.args.string(0)));
  });
  d.wire(CommandId::open_or_focus_app, [](Invocation& inv) -> Outcome {
    return unit(dock::open_or_focus_app(app_of(inv), inv.args.string(0), inv.args.optional_string(1), inv.args.boolean(2)));
  });
  d.wire(CommandId::toggle_running_app, [](Invocation& inv) -> Outcome {
    return unit(dock::toggle_running_app(app_of(inv), inv.args.string(0)));
  });
  d.wire(CommandId::close_running_app,
         [](Invocation& inv) -> Outcome { return unit(dock::close_running_app(inv.args.string(0))); });
  d.wire(CommandId::activate_running_window,
         [](Invocation& inv) -> Outcome { return unit(dock::activate_running_window(inv.args.string(0))); });
  d.wire(CommandId::show_running_app_preview, [](Invocation& inv) -> Outcome {
    return unit(dock::show_running_app_preview(inv.args.strings(0), inv.args.i32(1), inv.args.i32(2), inv.args.i32(3),
                                               inv.args.i32(4), inv.args.string(5)));
  });
  d.wire(CommandId::hide_running_app_preview, [](Invocation& inv) -> Outcome {
    if (inv.args.boolean(0)) dock::hide_running_app_preview_now();
    else dock::schedule_running_app_preview_hide();
    return reply_null();
  });

  // The floating ball.
  d.wire(CommandId::get_floating_ball_visible,
         [](Invocation& inv) -> Outcome { return reply_bool(dock::get_floating_ball_visible(app_of(inv))); });
  d.wire(CommandId::set_floating_ball_visible, [](Invocation& inv) -> Outcome {
    return unit(dock::set_floating_ball_enabled(app_of(inv), inv.args.boolean(0)));
  });
  d.wire(CommandId::start_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return unit(dock::start_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::update_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return boolean(dock::update_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::finish_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return boolean(dock::finish_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::show_floating_ball_context_menu,
         [](Invocation& inv) -> Outcome { return unit(dock::show_floating_ball_context_menu(app_of(inv))); });
  d.wire(CommandId::is_foreground_app_fullscreen,
         [](Invocation&) -> Outcome { return reply_bool(dock::is_foreground_app_fullscreen()); });
}

}  // namespace commands
