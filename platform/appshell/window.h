// Web-view windows by label: the builder attributes, the operations on a window, monitors, popup menus
// and the window events. Attached to a simulated session, each window is a session window (its native
// handle is the session's HWND, its page address handed to the session); detached, the shell keeps the
// window's state itself. Operations are safe from any thread; create_window belongs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace appshell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class Theme { Light, Dark };

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows from the top
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // the work area (screen less reserved edges)
  PhysicalSize work_size;
  double scale_factor = 1.0;
};

// Builder attributes of a web-view window; sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url = "/";  // relative to the pages' origin
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;  // none: centred when `center`, else the session's choice
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool focused = true;
  bool focusable = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool content_protected = false;
  bool drag_drop = true;
  // The first click on an inactive window reaches the page (and does not only activate the window).
  bool accept_first_mouse = false;
};

// A window by label; the label alone names it, so copies stay valid while the window lives.
struct Window {
  AppHandle app;
  std::string label;
};

std::optional<Window> get_window(const AppHandle& app, std::string_view label);
std::vector<Window> all_windows(const AppHandle& app);
// Creates a web-view window (UI thread); refused when the label is taken.
base::Result<Window> create_window(const AppHandle& app, const WindowConfig& config);

base::Status show(const Window& w);
// Shows without activating (the foreground window stays where it is).
base::Status show_inactive(const Window& w);
base::Status hide(const Window& w);
base::Status close(const Window& w);    // asks: the window-event handler may prevent it
base::Status destroy(const Window& w);  // closes without asking
base::Status minimize(const Window& w);
base::Status unminimize(const Window& w);
base::Status maximize(const Window& w);
base::Status unmaximize(const Window& w);
base::Status toggle_maximize(const Window& w);
base::Status set_focus(const Window& w);
base::Status center(const Window& w);
base::Status start_dragging(const Window& w);
base::Status set_size(const Window& w, LogicalSize size);
base::Status set_size(const Window& w, PhysicalSize size);
base::Status set_position(const Window& w, LogicalPosition pos);
base::Status set_position(const Window& w, PhysicalPosition pos);
base::Status set_always_on_top(const Window& w, bool on);
base::Status set_focusable(const Window& w, bool focusable);
base::Status set_resizable(const Window& w, bool resizable);
base::Status set_ignore_cursor_events(const Window& w, bool ignore);
base::Status set_title(const Window& w, std::string_view title);
base::Status set_icon(const Window& w, const Icon& icon);

base::Result<bool> is_visible(const Window& w);
base::Result<bool> is_maximized(const Window& w);
base::Result<bool> is_minimized(const Window& w);
base::Result<bool> is_focused(const Window& w);
base::Result<PhysicalPosition> outer_position(const Window& w);
base::Result<PhysicalPosition> inner_position(const Window& w);
base::Result<PhysicalSize> outer_size(const Window& w);
base::Result<PhysicalSize> inner_size(const Window& w);
base::Result<double> scale_factor(const Window& w);
base::Result<Theme> theme(const Window& w);
base::Result<std::string> title(const Window& w);
// The session's window handle (an HWND value of platform/win).
base::Result<std::uintptr_t> native_handle(const Window& w);

base::Result<std::optional<Monitor>> current_monitor(const Window& w);
base::Result<std::optional<Monitor>> primary_monitor(const AppHandle& app);
base::Result<std::vector<Monitor>> available_monitors(const AppHandle& app);
base::Result<PhysicalPosition> cursor_position(const AppHandle& app);

// A popup menu at the cursor, shown from the UI thread's loop (the call returns first); the chosen item's
// id reaches `on_select` on the UI thread, a dismissal calls nothing. Without a session: an error.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
};
base::Status popup_menu(const Window& w, std::vector<MenuItem> items,
                        std::function<void(const AppHandle&, std::string_view id)> on_select);

enum class WindowEventKind { CloseRequested, Destroyed, Resized, Moved, Focused, Blurred, ThemeChanged,
                             ScaleFactorChanged };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  Theme theme = Theme::Dark;  // ThemeChanged
  double scale_factor = 1.0;  // ScaleFactorChanged
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

}  // namespace appshell
