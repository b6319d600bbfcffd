// Web-view windows: their state, the operations on them and the events they raise.
#include <cmath>

#include "platform/appshell/native.h"
#include "platform/appshell/shell_state.h"

namespace appshell {

namespace {

// Keeps a record of each window under its label and carries out operations either on a window of
// the attached native session or on that record alone. The choice is made per call by asking for
// the session's handle; without one the work falls to the record, where an unknown label becomes
// an error. Records are read and changed under win_mu, while events are raised after the locked
// step, first to the shell's handler and then, for most kinds, to the pages. For native windows
// many queries ask the session, since their records do not follow every change.
std::atomic<std::uintptr_t> next_handle{0x10010};

// The made-up monitor also stands in when a session is attached but names no primary one. Its work
// area equals its full size, so nothing is set aside for a taskbar.
Monitor primary(const Shell&) {
  if (native::attached()) {
    if (auto m = native::primary_monitor()) return *m;
  }
  Monitor m;
  m.name = "\\\\.\\DISPLAY1";
  m.size = {1920, 1080};
  m.work_size = {1920, 1080};
  m.scale_factor = 1.0;
  return m;
}

// Halves round away from zero: 333 at scale 1.5 is 499.5 and becomes 500. This is for sizes only,
// as a negative product would wrap in the unsigned cast; positions are rounded into signed values
// instead.
std::uint32_t to_phys(double logical, double scale) { return static_cast<std::uint32_t>(std::lround(logical * scale)); }

// The callback runs with win_mu held and the state it gets is valid only during the call, so it
// must not keep the reference. Raise events after this returns, or the window-event handler would
// run under the lock.
template <class F>
auto with_window(const Window& w, F&& f) -> decltype(f(std::declval<WindowState&>())) {
  Shell& s = *w.app.shell;
  std::lock_guard lock(s.win_mu);
  auto it = s.windows.find(w.label);
  if (it == s.windows.end()) return base::err("window not found: " + w.label);
  return f(it->second);
}

// The session's handle of a window created there; none for windows kept only here.
std::optional<std::uintptr_t> native_of(const Window& w) {
  Shell& s = *w.app.shell;
  std::lock_guard lock(s.win_mu);
  auto it = s.windows.find(w.label);
  // An unknown label and a window kept only here look the same to the caller; the with_window call
  // that usually follows tells them apart by its error. The lock ends with this function, so the
  // handle is a snapshot.
  if (it == s.windows.end() || !it->second.native) return std::nullopt;
  return it->second.hwnd;
}

const char* theme_name(Theme t) { return t == Theme::Light ? "light" : "dark"; }

}  // namespace

// The handler runs first, on the caller's thread, and gets the event by reference: what it sets
// there, such as close_prevented, is read by close() afterwards.
void deliver_window_event(Shell& shell, const std::string& label, WindowEvent& event) {
  AppHandle app = shell.handle();
  if (shell.window_event_handler) shell.window_event_handler(Window{app, label}, event);
  switch (event.kind) {
    case WindowEventKind::Resized:
      send_event(shell, label, "window://resized", {{"width", event.size.width}, {"height", event.size.height}},
                 std::nullopt);
      break;
    case WindowEventKind::Moved:
      send_event(shell, label, "window://moved", {{"x", event.position.x}, {"y", event.position.y}}, std::nullopt);
      break;
    case WindowEventKind::ThemeChanged:
      send_event(shell, label, "window://theme-changed", theme_name(event.theme), std::nullopt);
      break;
    case WindowEventKind::Focused:
      send_event(shell, label, "window://focus", nullptr, std::nullopt);
      break;
    case WindowEventKind::Blurred:
      send_event(shell, label, "window://blur", nullptr, std::nullopt);
      break;
    case WindowEventKind::ScaleFactorChanged:
      send_event(shell, label, "window://scale-changed", event.scale_factor, std::nullopt);
      break;
    // Kinds without a case, CloseRequested and Destroyed among them, reach the handler only and
    // send nothing to pages.
    default:
      break;
  }
}

// The lock spans the duplicate check, the native creation and the insertion, so two calls with one
// label cannot both succeed. The record is stored last, which means that a failed native creation
// leaves none behind.
base::Result<Window> create_window(const AppHandle& app, const WindowConfig& config) {
  Shell& s = *app.shell;
  {
    std::lock_guard lock(s.win_mu);
    if (config.label.empty()) return base::err("a window needs a label");
    if (s.windows.count(config.label)) return base::err("a window with the label " + config.label + " already exists");
    Monitor m = primary(s);
    WindowState st;
    st.config = config;
    // The addition yields the new value, so the first window gets 0x10020 and the next 0x10030. A
    // window created in the session has this replaced by its real handle.
    st.hwnd = next_handle += 0x10;
    st.title = config.title;
    st.visible = config.visible;
    st.maximized = config.maximized;
    // A window that starts hidden does not start focused, whatever its configuration says.
    st.focused = config.visible && config.focused;
    st.size = {to_phys(config.size.width, m.scale_factor), to_phys(config.size.height, m.scale_factor)};
    if (config.position) {
      st.position = {static_cast<std::int32_t>(std::lround(config.position->x * m.scale_factor)),
                     static_cast<std::int32_t>(std::lround(config.position->y * m.scale_factor))};
    } else {
      // The sizes are made signed before subtracting because a window may be larger than the work
      // area: on 1920 pixels, a width of 1200 gives an offset of 360 and one of 2000 gives -40,
      // where unsigned arithmetic would wrap.
      st.position = {m.work_position.x + (static_cast<std::int32_t>(m.work_size.width) - static_cast<std::int32_t>(st.size.width)) / 2,
                     m.work_position.y + (static_cast<std::int32_t>(m.work_size.height) - static_cast<std::int32_t>(st.size.height)) / 2};
    }
    if (native::attached()) {
      // Windows delivers a window's messages to the thread that created it, so creation must
      // happen on the thread that runs the loop.
      if (!is_ui_thread(app)) return base::err("windows are created on the UI thread");
      auto hwnd = native::create_window(s, config, window_page_url(app, config.label, config.url), st.position, st.size);
      if (!hwnd) return base::err(hwnd.error());
      st.hwnd = *hwnd;
      st.native = true;
    }
    s.windows[config.label] = st;
  }
  write_shell_info(s);
  return Window{app, config.label};
}

// A window that fails is reported on stderr and the remaining ones are still created.
void create_declared_windows(Shell& shell) {
  for (const auto& w : shell.context.windows) {
    auto r = create_window(shell.handle(), w);
    if (!r) std::fprintf(stderr, "failed to create window %s: %s\n", w.label.c_str(), r.error().c_str());
  }
}

// The result holds just the application and the label, so the window may be gone by the time it is
// used; each operation looks it up anew.
std::optional<Window> get_window(const AppHandle& app, std::string_view label) {
  std::lock_guard lock(app.shell->win_mu);
  if (!app.shell->windows.count(std::string(label))) return std::nullopt;
  return Window{app, std::string(label)};
}

std::vector<Window> all_windows(const AppHandle& app) {
  std::lock_guard lock(app.shell->win_mu);
  std::vector<Window> out;
  for (const auto& [label, w] : app.shell->windows) out.push_back(Window{app, label});
  return out;
}

namespace {

// The member pointer lets one function set any of the boolean flags. A change of visibility also
// rewrites the shell info, after with_window has released its lock.
base::Status set_flag(const Window& w, bool WindowState::*flag, bool value) {
  auto st = with_window(w, [&](WindowState& s) -> base::Status {
    s.*flag = value;
    return base::ok();
  });
  if (st && flag == &WindowState::visible) write_shell_info(*w.app.shell);
  return st;
}

}  // namespace

// For a session window the status is that of the native call, but the record's flag is set either
// way, which also refreshes the shell info.
base::Status show(const Window& w) {
  if (auto h = native_of(w)) {
    auto st = native::show_window(*h, native::sw_show());
    (void)set_flag(w, &WindowState::visible, true);
    return st;
  }
  return set_flag(w, &WindowState::visible, true);
}
// SW_SHOWNA shows the window without activating it. Without a session this does the same as
// show(), as neither touches the focused flag.
base::Status show_inactive(const Window& w) {
  if (auto h = native_of(w)) {
    auto st = native::show_window(*h, native::sw_show_na());
    (void)set_flag(w, &WindowState::visible, true);
    return st;
  }
  return set_flag(w, &WindowState::visible, true);
}
base::Status hide(const Window& w) {
  if (auto h = native_of(w)) {
    auto st = native::show_window(*h, native::sw_hide());
    (void)set_flag(w, &WindowState::visible, false);
    return st;
  }
  return set_flag(w, &WindowState::visible, false);
}
// A session window's record is left alone here and in the maximize functions; is_minimized and
// is_maximized ask the session instead.
base::Status minimize(const Window& w) {
  if (auto h = native_of(w)) return native::show_window(*h, native::sw_minimize());
  return set_flag(w, &WindowState::minimized, true);
}
base::Status unminimize(const Window& w) {
  if (auto h = native_of(w)) return native::show_window(*h, native::sw_restore());
  return set_flag(w, &WindowState::minimized, false);
}
base::Status maximize(const Window& w) {
  if (auto h = native_of(w)) return native::show_window(*h, native::sw_maximize());
  return set_flag(w, &WindowState::maximized, true);
}
base::Status unmaximize(const Window& w) {
  if (auto h = native_of(w)) return native::show_window(*h, native::sw_restore());
  return set_flag(w, &WindowState::maximized, false);
}
// The session's own state decides the direction, since the user can maximize a window without
// going through this code.
base::Status toggle_maximize(const Window& w) {
  if (auto h = native_of(w)) return native::show_window(*h, native::is_zoomed(*h) ? native::sw_restore() : native::sw_maximize());
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.maximized = !s.maximized;
    return base::ok();
  });
}
base::Status set_focus(const Window& w) {
  if (auto h = native_of(w)) return native::set_foreground(*h);
  return set_flag(w, &WindowState::focused, true);
}
// The second argument of set_ex_style is the bits to add and the third the bits to remove, so
// turning this off takes away both styles that turning it on added.
base::Status set_ignore_cursor_events(const Window& w, bool ignore) {
  if (auto h = native_of(w)) {
    long bits = native::ex_transparent_layered();
    return ignore ? native::set_ex_style(*h, bits, 0) : native::set_ex_style(*h, 0, bits);
  }
  return set_flag(w, &WindowState::ignore_cursor, ignore);
}
// Nothing moves without a session, but the lookup still reports an unknown label.
base::Status start_dragging(const Window& w) {
  if (auto h = native_of(w)) return native::start_drag(*h);
  return with_window(w, [](WindowState&) -> base::Status { return base::ok(); });
}

// The record is erased before the event goes out, so a handler that looks the label up no longer
// finds it. Whether the record was there decides the result; the native call's status is dropped.
base::Status destroy(const Window& w) {
  Shell& s = *w.app.shell;
  if (auto h = native_of(w)) (void)native::destroy_window(*h);
  {
    std::lock_guard lock(s.win_mu);
    if (!s.windows.erase(w.label)) return base::err("window not found: " + w.label);
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  deliver_window_event(s, w.label, ev);
  write_shell_info(s);
  return base::ok();
}

base::Status close(const Window& w) {
  if (!get_window(w.app, w.label)) return base::err("window not found: " + w.label);
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  deliver_window_event(*w.app.shell, w.label, ev);
  // A prevented close counts as success: the window stays open and the caller gets ok.
  if (ev.close_prevented) return base::ok();
  return destroy(w);
}

// A session window is centred on the monitor it is on, with the primary one as fallback, and
// returns straight after the native call. Only the path without a session updates the record and
// raises Moved from here.
base::Status center(const Window& w) {
  Monitor m = primary(*w.app.shell);
  if (auto h = native_of(w)) {
    if (auto mon = native::monitor_of(*h)) m = *mon;
    auto size = native::window_size(*h);
    if (!size) return base::err(size.error());
    return native::place(*h, PhysicalPosition{m.work_position.x + (static_cast<std::int32_t>(m.work_size.width) - static_cast<std::int32_t>(size->width)) / 2,
                                              m.work_position.y + (static_cast<std::int32_t>(m.work_size.height) - static_cast<std::int32_t>(size->height)) / 2},
                         std::nullopt);
  }
  PhysicalPosition pos;
  auto st = with_window(w, [&](WindowState& s) -> base::Status {
    s.position = {m.work_position.x + (static_cast<std::int32_t>(m.work_size.width) - static_cast<std::int32_t>(s.size.width)) / 2,
                  m.work_position.y + (static_cast<std::int32_t>(m.work_size.height) - static_cast<std::int32_t>(s.size.height)) / 2};
    pos = s.position;
    return base::ok();
  });
  if (st) {
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = pos;
    deliver_window_event(*w.app.shell, w.label, ev);
  }
  return st;
}

// The minimum is applied before the maximum, so the maximum wins if they conflict: a minimum of
// 800 with a maximum of 600 gives 600. The lambda changes the size parameter itself, so the native
// call and the event below both use the limited value.
base::Status set_size(const Window& w, PhysicalSize size) {
  auto st = with_window(w, [&](WindowState& s) -> base::Status {
    double scale = primary(*w.app.shell).scale_factor;
    if (s.config.min_size) {
      size.width = std::max(size.width, to_phys(s.config.min_size->width, scale));
      size.height = std::max(size.height, to_phys(s.config.min_size->height, scale));
    }
    if (s.config.max_size) {
      size.width = std::min(size.width, to_phys(s.config.max_size->width, scale));
      size.height = std::min(size.height, to_phys(s.config.max_size->height, scale));
    }
    s.size = size;
    return base::ok();
  });
  if (st) {
    // The session does not report the change back as WM_SIZE, so the event comes from here.
    if (auto h = native_of(w)) {
      // A failed placement returns here, before the event, so pages are not told of a size the
      // session refused.
      if (auto placed = native::place(*h, std::nullopt, size); !placed) return placed;
    }
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.size = size;
    deliver_window_event(*w.app.shell, w.label, ev);
  }
  return st;
}

// This cannot fail: an unknown label gets the primary monitor's scale, so callers that must report
// a missing window check for it separately, as scale_factor() does.
double window_scale(const Window& w) {
  if (auto h = native_of(w)) return native::scale_factor(*h);
  return primary(*w.app.shell).scale_factor;
}

// At scale 1.25, 800 by 600 becomes 1000 by 750; the physical overload then applies the limits and
// raises the event.
base::Status set_size(const Window& w, LogicalSize size) {
  double scale = window_scale(w);
  return set_size(w, PhysicalSize{to_phys(size.width, scale), to_phys(size.height, scale)});
}

base::Status set_position(const Window& w, PhysicalPosition pos) {
  auto st = with_window(w, [&](WindowState& s) -> base::Status {
    s.position = pos;
    return base::ok();
  });
  if (st) {
    if (auto h = native_of(w)) {
      if (auto placed = native::place(*h, pos, std::nullopt); !placed) return placed;
    }
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = pos;
    deliver_window_event(*w.app.shell, w.label, ev);
  }
  return st;
}

// Coordinates stay signed because a monitor left of or above the primary one has negative
// positions: -100 at scale 1.5 is -150.
base::Status set_position(const Window& w, LogicalPosition pos) {
  double scale = window_scale(w);
  return set_position(w, PhysicalPosition{static_cast<std::int32_t>(std::lround(pos.x * scale)),
                                          static_cast<std::int32_t>(std::lround(pos.y * scale))});
}

// The configuration is updated for session windows too, so that it keeps the flag's latest value.
// The native status is dropped; the result says only whether the window is known. The next three
// setters work the same way.
base::Status set_always_on_top(const Window& w, bool on) {
  if (auto h = native_of(w)) (void)native::set_topmost(*h, on);
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.config.always_on_top = on;
    return base::ok();
  });
}
// The style has the opposite sense of the flag: a focusable window has the no-activate bit
// removed, any other has it added.
base::Status set_focusable(const Window& w, bool focusable) {
  if (auto h = native_of(w)) {
    (void)(focusable ? native::set_ex_style(*h, 0, native::ex_noactivate()) : native::set_ex_style(*h, native::ex_noactivate(), 0));
  }
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.config.focusable = focusable;
    return base::ok();
  });
}
base::Status set_resizable(const Window& w, bool resizable) {
  if (auto h = native_of(w)) {
    (void)(resizable ? native::set_style(*h, native::style_thickframe(), 0) : native::set_style(*h, 0, native::style_thickframe()));
  }
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.config.resizable = resizable;
    return base::ok();
  });
}
base::Status set_title(const Window& w, std::string_view title) {
  if (auto h = native_of(w)) (void)native::set_title(*h, std::string(title));
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.title = std::string(title);
    return base::ok();
  });
}
// The icon is kept in the record only; no native call is made, even for a session window.
base::Status set_icon(const Window& w, const Icon& icon) {
  return with_window(w, [&](WindowState& s) -> base::Status {
    s.icon = icon;
    return base::ok();
  });
}

base::Result<bool> is_visible(const Window& w) {
  if (auto h = native_of(w)) return native::is_visible(*h);
  return with_window(w, [](WindowState& s) -> base::Result<bool> { return s.visible; });
}
base::Result<bool> is_maximized(const Window& w) {
  if (auto h = native_of(w)) return native::is_zoomed(*h);
  return with_window(w, [](WindowState& s) -> base::Result<bool> { return s.maximized; });
}
base::Result<bool> is_minimized(const Window& w) {
  if (auto h = native_of(w)) return native::is_iconic(*h);
  return with_window(w, [](WindowState& s) -> base::Result<bool> { return s.minimized; });
}
base::Result<bool> is_focused(const Window& w) {
  if (auto h = native_of(w)) return native::is_foreground(*h);
  return with_window(w, [](WindowState& s) -> base::Result<bool> { return s.focused; });
}
base::Result<PhysicalPosition> outer_position(const Window& w) {
  if (auto h = native_of(w)) return native::window_position(*h);
  return with_window(w, [](WindowState& s) -> base::Result<PhysicalPosition> { return s.position; });
}
// A window kept only here has no frame, so its inner position equals the outer one; inner_size
// does the same.
base::Result<PhysicalPosition> inner_position(const Window& w) {
  if (auto h = native_of(w)) return native::client_position(*h);
  return outer_position(w);
}
base::Result<PhysicalSize> outer_size(const Window& w) {
  if (auto h = native_of(w)) return native::window_size(*h);
  return with_window(w, [](WindowState& s) -> base::Result<PhysicalSize> { return s.size; });
}
base::Result<PhysicalSize> inner_size(const Window& w) {
  if (auto h = native_of(w)) return native::client_size(*h);
  return outer_size(w);
}
base::Result<double> scale_factor(const Window& w) {
  double scale = window_scale(w);
  return with_window(w, [scale](WindowState&) -> base::Result<double> { return scale; });
}
// The session's theme is the system's, not one per window; without a session the answer is Dark.
// Going through with_window makes an unknown label an error.
base::Result<Theme> theme(const Window& w) {
  const bool session = native_of(w).has_value();
  return with_window(w, [session](WindowState&) -> base::Result<Theme> {
    return session ? native::system_theme() : Theme::Dark;
  });
}
base::Result<std::string> title(const Window& w) {
  return with_window(w, [](WindowState& s) -> base::Result<std::string> { return s.title; });
}
// For a window kept only here this is the number create_window made up, which must not be passed
// to the system as a handle.
base::Result<std::uintptr_t> native_handle(const Window& w) {
  return with_window(w, [](WindowState& s) -> base::Result<std::uintptr_t> { return s.hwnd; });
}

base::Result<std::optional<Monitor>> current_monitor(const Window& w) {
  if (auto h = native_of(w)) return native::monitor_of(*h);
  Monitor m = primary(*w.app.shell);
  return with_window(w, [m](WindowState&) -> base::Result<std::optional<Monitor>> { return std::optional<Monitor>(m); });
}
base::Result<std::optional<Monitor>> primary_monitor(const AppHandle& app) {
  return std::optional<Monitor>(primary(*app.shell));
}
base::Result<std::vector<Monitor>> available_monitors(const AppHandle& app) {
  if (native::attached()) return native::monitors();
  return std::vector<Monitor>{primary(*app.shell)};
}
base::Result<PhysicalPosition> cursor_position(const AppHandle&) {
  if (native::attached()) return native::cursor();
  return PhysicalPosition{0, 0};
}

// Without a session there is no menu to show; say so rather than pretend one was shown.
base::Status popup_menu(const Window& w, std::vector<MenuItem> items,
                        std::function<void(const AppHandle&, std::string_view)> on_select) {
  auto hwnd = native_of(w);
  if (!hwnd) {
    return with_window(w, [](WindowState&) -> base::Status {
      return base::err("popup menus are not available in this session");
    });
  }
  // Tracked from the loop, so a caller on the UI thread returns first, as with a menu of the shell.
  AppHandle app = w.app;
  // The closure runs later, so it holds copies of all it needs. The returned status covers only
  // the hand-over to the UI thread; the choice itself arrives through on_select.
  return run_on_ui_thread(app, [app, owner = *hwnd, items = std::move(items), on_select = std::move(on_select)] {
    auto chosen = native::track_menu(owner, items);
    // A failed call and a menu that yields no choice both end here without calling on_select.
    if (chosen && *chosen && on_select) on_select(app, **chosen);
  });
}

}  // namespace appshell
