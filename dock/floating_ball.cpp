/*
 * Creates, places, drags, snaps and closes one small always-on-top window, and keeps its switch
 * and place in a JSON file. The commands fetch the window through ensure_floating_ball_window,
 * compute a target with the pure rectangle functions, and then move the native window. A drag runs
 * start, update and finish in that order, sharing one locked record of where the cursor and window
 * began. Switching on or off goes through shared atomic flags, then the window, and last the file
 * and an event. The dock can also push the window off its strip through a registered callback.
 */
#include "dock/floating_ball.h"

#include <algorithm>
#include <cstdlib>

#include "app/records/events.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "dock/dock_app_bar.h"
#include "dock/dock_state.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace dock {

namespace {

// Moves the ball off the strip the dock has just reserved (its saved place is kept).
void keep_floating_ball_clear_of_dock(const appshell::AppHandle& app);

using appshell::AppHandle;

// Right and bottom come out exclusive: a monitor at x = 1920 that is 1920 wide ends at 3840, and
// its last pixel column is 3839.
ScreenBox box_of(const appshell::Monitor& m) {
  return {m.position.x, m.position.y, m.position.x + static_cast<std::int32_t>(m.size.width),
          m.position.y + static_cast<std::int32_t>(m.size.height)};
}

// A failed query and an empty list both give none, so a returned vector has at least one box.
// Callers rely on that when they call front() without a check.
std::optional<std::vector<ScreenBox>> monitor_boxes(const AppHandle& app) {
  base::Result<std::vector<appshell::Monitor>> listed = appshell::available_monitors(app);
  if (!listed || listed->empty()) return std::nullopt;
  std::vector<ScreenBox> boxes;
  for (const appshell::Monitor& m : *listed) boxes.push_back(box_of(m));
  return boxes;
}

// The union of every monitor's full rectangle; none when no monitor can be listed.
std::optional<ScreenBox> virtual_desktop_bounds(const AppHandle& app) {
  std::optional<std::vector<ScreenBox>> boxes = monitor_boxes(app);
  if (!boxes) return std::nullopt;
  // Seeded with a real box, because an all-zero seed would pull (0, 0) into the union even if no
  // monitor covered it. The union may contain places no monitor shows: 1920 x 1080 at (0, 0)
  // beside 1280 x 1024 at (1920, 0) gives (0, 0)-(3200, 1080), which includes a band below the
  // second screen.
  ScreenBox v = boxes->front();
  for (const ScreenBox& b : *boxes) {
    v.left = std::min(v.left, b.left);
    v.top = std::min(v.top, b.top);
    v.right = std::max(v.right, b.right);
    v.bottom = std::max(v.bottom, b.bottom);
  }
  return v;
}

// Signed, because the placement rules subtract width and height from each other and from edges,
// and those results may be negative.
struct Size {
  std::int32_t w = 0, h = 0;
};

base::Result<Size> window_size(const appshell::Window& window) {
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(window);
  if (!size) return base::err(size.error());
  return Size{static_cast<std::int32_t>(size->width), static_cast<std::int32_t>(size->height)};
}

base::Result<Point> window_position(const appshell::Window& window) {
  base::Result<appshell::PhysicalPosition> p = appshell::outer_position(window);
  if (!p) return base::err(p.error());
  return Point{p->x, p->y};
}

base::Status move_to(const appshell::Window& window, Point p) {
  return appshell::set_position(window, appshell::PhysicalPosition{p.x, p.y});
}

// Clamped into the virtual desktop when both the size and the box can be had.
Point clamped_on_desktop(const AppHandle& app, const appshell::Window& window, Point p) {
  base::Result<Size> size = window_size(window);
  std::optional<ScreenBox> box = virtual_desktop_bounds(app);
  // Without a size or a box the point passes through unchanged, so the caller's move still takes
  // place.
  if (!size || !box) return p;
  return clamp_ball_position(p, size->w, size->h, *box);
}

base::Result<Point> cursor_position() {
  win::POINT p{};
  // The error text is fetched straight after the failed call, since a later Windows call could
  // replace the thread's last error.
  if (!win::GetCursorPos(&p)) return base::err(win::text::last_windows_error_text());
  return Point{p.x, p.y};
}

// The module's process-wide state. The two locks stay apart: the drag's is held while the window
// moves, and the menu's choice must not wait for that. The fullscreen monitor reads the flags without one.
struct FloatingBallState {
  // Registered when the window is created; the menu's choice arrives here on the UI thread.
  base::Guarded<std::function<void(const AppHandle&, std::string_view)>> menu_handler;
  base::Guarded<FloatingBallDrag> drag;
  FloatingBallFlags flags;
};

// Built on the first call and kept until the process ends, so the references handed out by
// floating_ball_flags and floating_ball_drag stay valid.
FloatingBallState& ball_state() {
  static FloatingBallState state;
  return state;
}

// Off the dock's reserved strip, when the dock holds one and the size can be had.
Point clear_of_reserved_strip(const appshell::Window& window, Point p) {
  std::optional<DockReservedStrip> strip = dock_reserved_strip();
  base::Result<Size> size = window_size(window);
  if (!strip || !size) return p;
  const ScreenBox box{strip->rect.left, strip->rect.top, strip->rect.right, strip->rect.bottom};
  return clear_of_dock_strip(p, size->w, size->h, box, strip->edge);
}

// A saved place is clamped first, because the monitors may have changed since it was written, and
// is then moved off the dock's strip. Without a saved place the default for the window's current
// monitor takes the same two steps. Failed moves are ignored: the window exists either way.
void place_new_window(const AppHandle& app, const appshell::Window& window) {
  std::optional<records::FloatingBallConfig> config = read_floating_ball_config(app);
  if (config && config->position) {
    const Point saved = clamped_on_desktop(app, window, Point{config->position->x, config->position->y});
    (void)move_to(window, clear_of_reserved_strip(window, saved));
    return;
  }
  base::Result<std::optional<appshell::Monitor>> monitor = appshell::current_monitor(window);
  base::Result<Size> size = window_size(window);
  if (!monitor || !*monitor || !size) return;  // left where the system put it
  Point place = default_ball_position(box_of(**monitor), size->w, size->h);
  (void)move_to(window, clear_of_reserved_strip(window, clamped_on_desktop(app, window, place)));
}

void add_layered_style(const appshell::Window& window) {
  base::Result<std::uintptr_t> handle = appshell::native_handle(window);
  if (!handle) return;
  auto hwnd = reinterpret_cast<win::HWND>(*handle);
  if (!win::IsWindow(hwnd)) return;
  // The old extended style is read and OR-ed back in, since SetWindowLongW replaces the whole
  // value and would otherwise clear the window's other extended bits.
  win::SetWindowLongW(hwnd, win::GWL_EXSTYLE, win::GetWindowLongW(hwnd, win::GWL_EXSTYLE) | win::WS_EX_LAYERED);
}

// Integer division truncates towards zero, so the added half must carry the numerator's sign: 3/2
// gives (6 + 2) / 4 = 2 and -3/2 gives (-6 - 2) / 4 = -2. The denominator must be positive.
std::int32_t round_half_away(std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t twice = 2 * numerator;
  return static_cast<std::int32_t>((twice + (twice >= 0 ? denominator : -denominator)) / (2 * denominator));
}

}  // namespace

FloatingBallFlags& floating_ball_flags() { return ball_state().flags; }

base::Guarded<FloatingBallDrag>& floating_ball_drag() { return ball_state().drag; }

Point clamp_ball_position(Point p, std::int32_t width, std::int32_t height, const ScreenBox& box) {
  // A window wider than tall may hang over each side by half the excess. At 100 x 64 the overhang
  // is 18, so on a box from 0 to 1920 x runs from -18 to 1838; a square window gets none.
  const std::int32_t o = std::max(width - height, 0) / 2;
  const std::int32_t x_min = box.left - o;
  // The max keeps the upper limit from falling below the lower one, which std::clamp requires. A
  // window too large for the box therefore ends up at its left or top limit.
  const std::int32_t x_max = std::max(box.right - width + o, x_min);
  const std::int32_t y_max = std::max(box.bottom - height, box.top);
  return {std::clamp(p.x, x_min, x_max), std::clamp(p.y, box.top, y_max)};
}

Point default_ball_position(const ScreenBox& monitor, std::int32_t width, std::int32_t height) {
  const std::int32_t monitor_width = monitor.right - monitor.left;
  const std::int32_t monitor_height = monitor.bottom - monitor.top;
  // On a 1920 x 1080 monitor at (0, 0) a 64 x 64 window goes to x = 1920 - 18 - 64 = 1838 and y =
  // 2 * 1016 / 3 = 677.
  return {monitor.left + monitor_width - kDefaultRightMargin - width, monitor.top + (2 * (monitor_height - height)) / 3};
}

// A point inside the box gives zero. Squares order the same way as true distances, so no root is
// needed, and the 64-bit type leaves room for squaring screen coordinates.
std::int64_t squared_distance_to(const ScreenBox& box, Point p) {
  // Right and bottom edges included.
  const std::int64_t cx = std::clamp<std::int64_t>(p.x, box.left, box.right);
  const std::int64_t cy = std::clamp<std::int64_t>(p.y, box.top, box.bottom);
  const std::int64_t dx = p.x - cx, dy = p.y - cy;
  return dx * dx + dy * dy;
}

MonitorCandidate nearest_monitor_bounds(std::span<const ScreenBox> remaining, Point p, MonitorCandidate start) {
  MonitorCandidate best = start;
  for (const ScreenBox& box : remaining) {
    const std::int64_t d = squared_distance_to(box, p);
    // Equal distances keep the earlier box. A point at x = 1920 between monitors 0..1920 and
    // 1920..3840 is at distance zero from both, so the first listed stays.
    if (d < best.distance) best = {box, d};
  }
  return best;
}

std::optional<Point> snap_target(Point window, std::int32_t width, std::int32_t height, const ScreenBox& m) {
  // The same sideways overhang as in clamp_ball_position, so a snapped window rests at a place
  // that the clamp leaves alone.
  const std::int32_t o = std::max(width - height, 0) / 2;
  const std::int32_t left = m.left - o;
  const std::int32_t right = std::max(m.right - width + o, left);
  const std::int64_t to_left = std::llabs(static_cast<std::int64_t>(window.x) - left);
  const std::int64_t to_right = std::llabs(static_cast<std::int64_t>(right) - window.x);
  const std::int64_t threshold = std::max(height, kSnapThresholdMinimum);
  // For a 64 x 64 window on a monitor from 0 to 1920 the right rest is 1856 and the threshold 144.
  // Dropped at x = 1750 it is 106 away and snaps; at 1700 it is 156 away and stays, with y left
  // unclamped too.
  if (to_left > threshold && to_right > threshold) return std::nullopt;
  const Point target{to_left <= to_right ? left : right, std::clamp(window.y, m.top, std::max(m.bottom - height, m.top))};
  if (target == window) return std::nullopt;
  return target;
}

Point clear_of_dock_strip(Point p, std::int32_t width, std::int32_t height, const ScreenBox& strip, DockEdge edge) {
  // Edges that merely touch do not overlap, so a position returned from here passes this test
  // unchanged next time. The sums are taken in 64 bits because position plus size could exceed 32.
  const bool overlaps = std::int64_t{p.x} < strip.right && std::int64_t{p.x} + width > strip.left &&
                        std::int64_t{p.y} < strip.bottom && std::int64_t{p.y} + height > strip.top;
  if (!overlaps) return p;
  switch (edge) {
    case DockEdge::Left: return {strip.right, p.y};
    case DockEdge::Top: return {p.x, strip.bottom};
    case DockEdge::Right: return {strip.left - width, p.y};
    // The bottom edge shares the return after the switch, which also gives a result for an edge
    // value outside the enum. With the strip's top at 1000, a window 64 high goes to y = 936.
    case DockEdge::Bottom: break;
  }
  return {p.x, strip.top - height};
}

std::array<Point, 8> snap_frames(Point from, Point to) {
  // f = 1 − (1 − i/9)³ = (729 − (9 − i)³) / 729, taken exactly.
  std::array<Point, 8> frames{};
  const std::int64_t dx = static_cast<std::int64_t>(to.x) - from.x;
  const std::int64_t dy = static_cast<std::int64_t>(to.y) - from.y;
  // The steps shrink towards the end. For dx = 100, i = 1 gives f = 729 - 512 = 217 and an offset
  // of 30, i = 4 gives f = 604 and 83, and i = 8 gives f = 728 and 100.
  for (int i = 1; i <= 8; ++i) {
    const std::int64_t k = 9 - i;
    const std::int64_t f = 729 - k * k * k;
    frames[static_cast<std::size_t>(i - 1)] = {from.x + round_half_away(dx * f, 729), from.y + round_half_away(dy * f, 729)};
  }
  return frames;
}

base::Result<std::filesystem::path> floating_ball_config_path(const AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(dir.error());
  return *dir / kFloatingBallFileName;
}

namespace {

// A failed read and text that neither parser accepts both give none, so callers treat a damaged
// file like an absent one.
std::optional<records::FloatingBallConfig> read_floating_ball_config_file(const std::filesystem::path& path) {
  base::Result<std::string> text = base::read_stored_file(path, kMaxDockFileBytes);
  if (!text) return std::nullopt;
  if (auto config = records::parse_floating_ball_config(*text)) return *config;
  if (auto position = records::parse_saved_position(*text)) return records::FloatingBallConfig{false, *position};
  return std::nullopt;
}

}  // namespace

std::optional<records::FloatingBallConfig> read_floating_ball_config(const AppHandle& app) {
  base::Result<std::filesystem::path> path = floating_ball_config_path(app);
  if (!path) return std::nullopt;
  return read_floating_ball_config_file(*path);
}

base::Status update_floating_ball_config(const AppHandle& app,
                                         const std::function<void(records::FloatingBallConfig&)>& change) {
  base::Result<std::filesystem::path> path = floating_ball_config_path(app);
  if (!path) return base::err(std::move(path).error());
  // The change is applied to the stored record, so switching the ball keeps its position and
  // saving a position keeps the switch. No lock spans the read and the write; calls must not
  // overlap, which holds while they stay on the UI thread.
  records::FloatingBallConfig config = read_floating_ball_config(app).value_or(records::FloatingBallConfig{});
  change(config);
  return save_dock_file(*path, kFloatingBallFileName,
                        [](const auto& p) { return read_floating_ball_config_file(p).has_value(); },
                        records::write_floating_ball_config(config));
}

namespace {

appshell::WindowConfig floating_ball_window_config() {
  appshell::WindowConfig c;
  c.label = kFloatingBallLabel;
  c.url = "/?view=floating-ball";
  c.title = "悬浮球";
  c.size = {64, 64};
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
  // Created hidden so that it can be placed first; set_floating_ball_enabled decides later whether
  // to show it.
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = false;
  c.focused = false;
  c.accept_first_mouse = true;
  return c;
}

// Returns the window, creating and placing it when missing.
base::Result<appshell::Window> ensure_floating_ball_window(const AppHandle& app) {
  // An existing window is returned as it stands, without being placed again, so the drag commands
  // can call this on each step without disturbing its position.
  if (std::optional<appshell::Window> existing = appshell::get_window(app, kFloatingBallLabel)) return *existing;
  base::Result<appshell::Window> created = appshell::create_window(app, floating_ball_window_config());
  if (!created) return base::err(created.error());
  if (auto handler = ball_state().menu_handler.lock()) **handler = on_floating_ball_menu_event;
  // The callback looks the window up by its label on each call, so it does nothing if it runs
  // after the ball has been closed.
  set_dock_strip_step_aside(keep_floating_ball_clear_of_dock);
  place_new_window(app, *created);
  add_layered_style(*created);
  return *created;
}

}  // namespace

// The file and the event come last in both directions, so a window step that fails returns before
// either. Enabling again reuses the window and only refreshes its topmost state and visibility.
base::Status set_floating_ball_enabled(const AppHandle& app, bool enabled) {
  FloatingBallFlags& flags = floating_ball_flags();
  if (enabled) {
    flags.floating_ball_enabled.store(true);
    base::Result<appshell::Window> window = ensure_floating_ball_window(app);
    if (!window) return base::err(window.error());
    if (base::Status s = appshell::set_always_on_top(*window, true); !s) return s;
    bool hide = false;
    if (flags.fullscreen_auto_hide.load()) {
      // With a full-screen program in front the ball is enabled but kept hidden, and the flag
      // records that as the reason. With auto-hide off, the other branch clears any earlier mark.
      hide = flags.foreground_fullscreen.load();
      flags.hidden_by_fullscreen.store(hide);
    } else {
      flags.hidden_by_fullscreen.store(false);
    }
    // Shown without taking the foreground from whatever the user is working in.
    if (base::Status s = hide ? appshell::hide(*window) : appshell::show_inactive(*window); !s) return s;
  } else {
    flags.floating_ball_enabled.store(false);
    flags.hidden_by_fullscreen.store(false);
    // The position has to be saved before the close, while the window can still report it. With no
    // window, the position already in the file stays.
    if (std::optional<appshell::Window> window = appshell::get_window(app, kFloatingBallLabel)) {
      (void)save_floating_ball_position(app, *window);  // logged; switching off goes on
      if (base::Status s = appshell::close(*window); !s) return s;
    }
  }
  (void)update_floating_ball_config(app, [enabled](records::FloatingBallConfig& c) { c.enabled = enabled; });
  (void)appshell::emit_event(app, records::event<records::EventId::floating_ball_visibility_changed>(enabled));
  // The results of the file write and the event are dropped, so success here speaks for the window
  // and the flags, not for the stored setting.
  return base::ok();
}

base::Status save_floating_ball_position(const AppHandle& app, const appshell::Window& window) {
  base::Result<Point> p = window_position(window);
  if (!p) return base::ok();
  return update_floating_ball_config(app,
                                     [&p](records::FloatingBallConfig& c) { c.position = records::SavedPosition{p->x, p->y}; });
}

bool get_floating_ball_visible(const AppHandle& app) {
  std::optional<records::FloatingBallConfig> config = read_floating_ball_config(app);
  // This answers from the stored switch, not the live window, so a ball hidden for a full-screen
  // program still counts as visible.
  return config && config->enabled;
}

base::Status start_floating_ball_drag(const AppHandle& app) {
  base::Result<appshell::Window> window = ensure_floating_ball_window(app);
  if (!window) return base::err(window.error());
  base::Result<Point> cursor = cursor_position();
  if (!cursor) return base::err(cursor.error());
  base::Result<Point> at = window_position(*window);
  if (!at) return base::err(at.error());
  // The record is locked only after every query has succeeded, so a start that fails leaves the
  // previous record untouched.
  auto drag = floating_ball_drag().lock();
  if (!drag) return base::ok();  // a poisoned record stores nothing
  **drag = FloatingBallDrag{cursor->x, cursor->y, at->x, at->y, true, false};
  return base::ok();
}

base::Result<bool> update_floating_ball_drag(const AppHandle& app) {
  base::Result<appshell::Window> window = ensure_floating_ball_window(app);
  if (!window) return base::err(window.error());
  base::Result<Point> cursor = cursor_position();
  if (!cursor) return base::err(cursor.error());
  auto drag = floating_ball_drag().lock();
  // Without an active drag the window is not moved, so an update arriving after the finish has no
  // effect.
  if (!drag || !(*drag)->active) return false;
  const std::int64_t dx = static_cast<std::int64_t>(cursor->x) - (*drag)->start_cursor_x;
  const std::int64_t dy = static_cast<std::int64_t>(cursor->y) - (*drag)->start_cursor_y;
  // Once set, this stays set for the rest of the drag, even if the cursor returns to its start. A
  // shift of 3 pixels still counts as a click, 4 as a drag; the window follows the cursor in both
  // cases.
  if (std::llabs(dx) > kDragClickTolerance || std::llabs(dy) > kDragClickTolerance) (*drag)->moved = true;
  // Computed from the start of the drag, not from the last step: window 1800, cursor 1830 then
  // 1700 gives 1670. Clamping at an edge therefore adds no drift, and the cursor regains its grip
  // when it comes back.
  const Point target{static_cast<std::int32_t>((*drag)->start_window_x + dx),
                     static_cast<std::int32_t>((*drag)->start_window_y + dy)};
  // The record's lock is held while the window moves.
  if (base::Status s = move_to(*window, clamped_on_desktop(app, *window, target)); !s) return base::err(s.error());
  return (*drag)->moved;
}

base::Result<bool> finish_floating_ball_drag(const AppHandle& app) {
  base::Result<appshell::Window> window = ensure_floating_ball_window(app);
  if (!window) return base::err(window.error());
  bool moved = false;
  {
    // The outcome is copied and the record reset inside this block, so the lock is released before
    // the animation and the drag is over even if a later step fails.
    auto drag = floating_ball_drag().lock();
    if (!drag) return false;
    moved = (*drag)->moved;
    **drag = FloatingBallDrag{};
  }
  if (!moved) return false;

  base::Result<Point> at = window_position(*window);
  if (!at) return base::err(at.error());
  base::Result<Size> size = window_size(*window);
  if (!size) return base::err(size.error());
  // The centre picks the monitor, not the corner: a window 64 wide at x = 1900 has its centre at
  // 1932, so it belongs to a neighbour that starts at 1920.
  const Point centre{at->x + size->w / 2, at->y + size->h / 2};

  std::optional<ScreenBox> bounds;
  if (std::optional<std::vector<ScreenBox>> boxes = monitor_boxes(app)) {
    // The first box is measured as the starting candidate and the rest are compared with it. Both
    // distances must be taken from the same point.
    const MonitorCandidate first{boxes->front(), squared_distance_to(boxes->front(), centre)};
    bounds = nearest_monitor_bounds(std::span(*boxes).subspan(1), centre, first).bounds;
  } else {
    // This lists the monitors a second time; if that fails as well, the drag ends with an error
    // and nothing is saved.
    bounds = virtual_desktop_bounds(app);
  }
  if (!bounds) return base::err(kNoMonitorBounds);

  // The strip is checked after snapping because the snapped place may lie under it: with a
  // right-hand strip from 1840 to 1920, a 64-wide ball snapping to 1856 ends at 1776. A ball that
  // does not snap is still checked where it was dropped.
  const Point target = clear_of_reserved_strip(*window, snap_target(*at, size->w, size->h, *bounds).value_or(*at));
  if (target != *at) {
    const base::Clock clock;
    // Eight frames with a 12 ms pause after each hold the calling thread for at least about 96 ms.
    for (const Point& frame : snap_frames(*at, target)) {
      if (base::Status s = move_to(*window, frame); !s) return base::err(s.error());
      clock.sleep_for(kSnapFrameDelay);
    }
    // The last frame can fall short of the target: over 1000 pixels it reaches 999, and this move
    // covers the rest.
    if (base::Status s = move_to(*window, target); !s) return base::err(s.error());
  }
  // Saved after the final move, because the position is read back from the window itself.
  if (base::Status saved = save_floating_ball_position(app, *window); !saved) return base::err(saved.error());
  return true;
}

base::Status show_floating_ball_context_menu(const AppHandle& app) {
  base::Result<appshell::Window> window = ensure_floating_ball_window(app);
  if (!window) return base::err(window.error());
  std::vector<appshell::MenuItem> items(3);
  items[0].id = kBallMenuSettings;
  items[0].text = "打开设置";
  items[1].separator = true;
  items[2].id = kBallMenuHide;
  items[2].text = "隐藏悬浮球";
  return appshell::popup_menu(*window, std::move(items), [](const AppHandle& a, std::string_view id) {
    std::function<void(const AppHandle&, std::string_view)> handler;
    // The handler is copied out so that the lock is released before it runs. If none is registered
    // or the lock cannot be had, the choice does nothing.
    if (auto held = ball_state().menu_handler.lock()) handler = **held;
    if (handler) handler(a, id);
  });
}

namespace {

void keep_floating_ball_clear_of_dock(const AppHandle& app) {
  // Looks the window up without creating it, so a change to the dock's strip does not bring up a
  // ball that is switched off.
  std::optional<appshell::Window> window = appshell::get_window(app, kFloatingBallLabel);
  if (!window) return;
  base::Result<Point> at = window_position(*window);
  if (!at) return;
  // The saved place stays the user's: the dock may leave that edge again.
  if (const Point clear = clear_of_reserved_strip(*window, *at); clear != *at) (void)move_to(*window, clear);
}

}  // namespace

void on_floating_ball_menu_event(const AppHandle& app, std::string_view item_id) {
  // Results are dropped because a menu callback has no caller to report to; an unknown id does
  // nothing. For the settings item the main window is asked for first, and the event follows even
  // if that fails.
  if (item_id == kBallMenuHide) {
    (void)set_floating_ball_enabled(app, false);
  } else if (item_id == kBallMenuSettings) {
    (void)show_main_from_floating_ball(app);
    (void)appshell::emit_event(app, records::event<records::EventId::floating_ball_open_settings>());
  }
}

}  // namespace dock
