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
#include "shell/foreground_window.h"
#include "dock/main_window_transitions.h"
#include "dock/running_app_preview.h"
#include "dock/running_apps.h"
#include "dock/running_apps_actions.h"
#include "dock/running_apps_identity.h"

namespace commands {

// Binds each command id to a body that captures nothing: it takes the app from the invocation
// where it needs one, forwards to the dock or shell function and turns the result into an Outcome.
// wire(id, body) is used where the body reads no arguments, wire<id>(body) where it gets them as
// the typed `a`. answer passes a callee's failure on to the page; reply_bool and reply_null are
// used where there is none to pass on.
void wire_dock_commands(Wiring<"dock"> d) {
  // Answers from dock_enabled_in_file as a plain bool, so this body has no error reply of its own.
  d.wire(CommandId::get_dock_window_visible,
         [](Invocation& inv) -> Outcome { return reply_bool(dock::dock_enabled_in_file(app_of(inv))); });
  d.wire<CommandId::set_dock_window_visible>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::apply_dock_window_visible(app_of(inv), a.visible()));
  });
  // Collects the page's values in one DockReservation, so that the strip is set in a single call
  // rather than field by field.
  d.wire<CommandId::set_dock_reserved_space>([](Invocation& inv, const auto& a) -> Outcome {
    dock::DockReservation r;
    r.enabled = a.enabled();
    r.edge = a.edge();
    r.thickness = a.thickness();
    // inset is required of the page but has no effect: the strip is the edge and the thickness alone.
    r.taskbar_hidden = a.taskbar_hidden();
    // The page calls this preserve_window_position; the two names mean the same flag.
    r.keep_window_position = a.preserve_window_position();
    // The monitor the page computed the thickness for; a scale of 0 names none.
    if (a.layout_scale() > 0) r.layout = dock::DockLayout{a.layout_width(), a.layout_height(), a.layout_scale()};
    // With a scale of 1.5 and a size of 1920 by 1080, r.layout is by now DockLayout{1920, 1080,
    // 1.5}. With a scale of 0 or below it is left as DockReservation initialises it, and the width
    // and height sent along are ignored.
    return answer(dock::set_dock_reserved_space(app_of(inv), r));
  });
  // The edge comes from the page on each reveal and hide, animated or not, instead of being looked
  // up here, so the page must send the one the dock is on.
  d.wire<CommandId::reveal_dock_window>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::reveal_dock_window(app_of(inv), a.edge()));
  });
  d.wire<CommandId::auto_hide_dock_window>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::auto_hide_dock_window(app_of(inv), a.edge()));
  });
  // The animated pair does not share the functions of the plain pair above: it goes to
  // dock_animate_to_shown and dock_animate_to_hidden, so a change to one way of showing the dock
  // does not reach the other by itself.
  d.wire<CommandId::reveal_dock_window_animated>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::dock_animate_to_shown(app_of(inv), a.edge()));
  });
  d.wire<CommandId::auto_hide_dock_window_animated>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::dock_animate_to_hidden(app_of(inv), a.edge()));
  });
  d.wire<CommandId::snap_dock_window_to_edge>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::snap_dock_window_to_edge(app_of(inv), a.edge()));
  });
  d.wire(CommandId::reset_dock_to_bottom,
         [](Invocation& inv) -> Outcome { return answer(dock::reset_dock_to_bottom(app_of(inv))); });
  // Size, edge and hidden state go in one call, so the new size and the state it is meant for
  // arrive together.
  d.wire<CommandId::resize_dock_window>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::resize_dock_window(app_of(inv), a.width(), a.height(), a.edge(), a.auto_hidden()));
  });
  d.wire(CommandId::raise_dock_window,
         [](Invocation& inv) -> Outcome { return answer(dock::raise_dock_window(app_of(inv))); });
  d.wire(CommandId::sink_dock_window,
         [](Invocation& inv) -> Outcome { return answer(dock::sink_dock_window(app_of(inv))); });
  d.wire(CommandId::sink_dock_window_behind_foreground,
         [](Invocation& inv) -> Outcome { return answer(dock::sink_dock_window_behind_foreground(app_of(inv))); });
  d.wire(CommandId::is_dock_cursor_exposed,
         [](Invocation& inv) -> Outcome { return answer(dock::is_dock_cursor_exposed(app_of(inv))); });
  d.wire<CommandId::set_dock_window_ignore_cursor_events>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::set_dock_window_ignore_cursor_events(app_of(inv), a.ignore()));
  });
  // Neither the start nor the finish of the drag carries a position, so the page has no say in
  // where the dock is dropped.
  d.wire(CommandId::start_dock_window_drag,
         [](Invocation& inv) -> Outcome { return answer(dock::start_dock_window_drag(app_of(inv))); });
  d.wire(CommandId::finish_dock_window_drag,
         [](Invocation& inv) -> Outcome { return answer(dock::finish_dock_window_drag(app_of(inv))); });
  // Unlike is_foreground_app_fullscreen at the end, this goes to the shell layer, which is told
  // the dock's window label, and it can answer with an error.
  d.wire(CommandId::is_foreground_app_maximized_or_fullscreen, [](Invocation& inv) -> Outcome {
    return answer(shell::is_foreground_app_maximized_or_fullscreen(app_of(inv), dock::kDockLabel));
  });
  // The reply goes out only after the wait returns, so the page learns of the release by awaiting
  // this command. The body holds its thread for all that time, which matters when choosing its
  // mode in the table.
  d.wire(CommandId::wait_for_primary_mouse_button_release, [](Invocation&) -> Outcome {
    dock::wait_for_primary_mouse_button_release();
    return reply_null();
  });

  // The main window's transitions.
  d.wire(CommandId::show_main_from_floating_ball,
         [](Invocation& inv) -> Outcome { return answer(dock::show_main_from_floating_ball(app_of(inv))); });
  d.wire(CommandId::focus_main_from_floating_ball,
         [](Invocation& inv) -> Outcome { return answer(dock::focus_main_from_floating_ball(app_of(inv))); });
  d.wire(CommandId::toggle_main_window,
         [](Invocation& inv) -> Outcome { return answer(dock::toggle_main_window(app_of(inv))); });
  d.wire(CommandId::minimize_main_window,
         [](Invocation& inv) -> Outcome { return answer(dock::minimize_main_window(app_of(inv))); });
  d.wire(CommandId::hide_main_window,
         [](Invocation& inv) -> Outcome { return answer(dock::hide_main_window(app_of(inv))); });
  // The page hands back a generation with its report. It is forwarded untouched, here and in the
  // hide command below, so deciding whether a report still counts is left to the dock functions.
  d.wire<CommandId::finish_main_window_show_animation_preparation>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::finish_main_window_show_animation_preparation(app_of(inv), a.generation()));
  });
  d.wire<CommandId::finish_main_window_hide_animation>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::finish_main_window_hide_animation(app_of(inv), a.generation()));
  });

  // The running applications.
  d.wire(CommandId::get_running_apps, [](Invocation& inv) -> Outcome {
    // The list is written by the dock's own writer and put into the Reply as finished JSON, so it
    // does not pass through reply_record.
    return Reply{dock::write_running_apps(dock::get_running_apps(app_of(inv))), std::nullopt};
  });
  // Finding no identity is a successful reply without a text, not an error.
  d.wire<CommandId::resolve_running_app_identity>([](Invocation&, const auto& a) -> Outcome {
    return reply_optional_string(dock::resolve_running_app_identity(a.path()));
  });
  // The choice between opening, focusing and toggling is made in the dock function; the page only
  // says through toggle_if_active whether toggling is wanted.
  d.wire<CommandId::open_or_focus_app>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::open_or_focus_app(app_of(inv), a.path(), a.target_path(), a.toggle_if_active()));
  });
  // Toggling and closing name an application by app_id, while activate_running_window below takes
  // a window_id; the two kinds of id are not interchangeable.
  d.wire<CommandId::toggle_running_app>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::toggle_running_app(app_of(inv), a.app_id()));
  });
  d.wire<CommandId::close_running_app>(
      [](Invocation&, const auto& a) -> Outcome { return answer(dock::close_running_app(a.app_id())); });
  d.wire<CommandId::activate_running_window>(
      [](Invocation&, const auto& a) -> Outcome { return answer(dock::activate_running_window(a.window_id())); });
  // One preview can cover several windows, hence the list of ids. The anchor must stay in the
  // order x, y, width, height, since nothing here names the numbers for the callee.
  d.wire<CommandId::show_running_app_preview>([](Invocation&, const auto& a) -> Outcome {
    return answer(dock::show_running_app_preview(a.window_ids(), a.anchor_x(), a.anchor_y(), a.anchor_width(),
                                                 a.anchor_height(), a.dock_position()));
  });
  // Both branches reply null at once. Without immediate the reply means only that the hide has
  // been scheduled, so the preview may still be on screen when the page gets it.
  d.wire<CommandId::hide_running_app_preview>([](Invocation&, const auto& a) -> Outcome {
    if (a.immediate()) dock::hide_running_app_preview_now();
    else dock::schedule_running_app_preview_hide();
    return reply_null();
  });

  // The floating ball.
  d.wire(CommandId::get_floating_ball_visible,
         [](Invocation& inv) -> Outcome { return reply_bool(dock::get_floating_ball_visible(app_of(inv))); });
  // What the page calls visible is passed on as the ball's enabled setting.
  d.wire<CommandId::set_floating_ball_visible>([](Invocation& inv, const auto& a) -> Outcome {
    return answer(dock::set_floating_ball_enabled(app_of(inv), a.visible()));
  });
  // Start, update and finish carry no coordinates: the page only reports the steps of the drag,
  // and the pointer's position is not taken from it.
  d.wire(CommandId::start_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return answer(dock::start_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::update_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return answer(dock::update_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::finish_floating_ball_drag,
         [](Invocation& inv) -> Outcome { return answer(dock::finish_floating_ball_drag(app_of(inv))); });
  d.wire(CommandId::show_floating_ball_context_menu,
         [](Invocation& inv) -> Outcome { return answer(dock::show_floating_ball_context_menu(app_of(inv))); });
  d.wire(CommandId::is_foreground_app_fullscreen,
         [](Invocation& inv) -> Outcome { return reply_bool(dock::is_foreground_app_fullscreen(app_of(inv))); });
}

}  // namespace commands
