/*
 * Moves, hides, snaps and resizes the dock window while several callers may ask at once. A reveal,
 * an auto-hide or an animation first takes a generation number under the position lock, works out
 * its target without the lock, and then posts each move to the UI thread, where the number is
 * compared again under the lock. A request that has been overtaken stops and reports success,
 * since the later one now decides the place. Snaps and repeats of the hidden place take no number
 * and go by the dock's flags instead, so they do not cancel a running animation.
 */
#include "dock/dock_moves.h"

#include <cmath>
#include <limits>

#include "app/records/events.h"
#include "dock/dock_state.h"
#include "platform/appshell/ui_thread_op.h"
#include "shell/window_calls.h"
#include "platform/appshell/app.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

// Moves when `generation` is still the newest; false when a newer request exists.
base::Result<bool> set_dock_position_if_current(const appshell::AppHandle& app, win::HWND dock, Position p,
                                                std::uint64_t generation);

// The module's state. Never destroyed: the UI thread and workers may still reach it at exit.
struct MovesState {
  base::Guarded<PositionLockData> position;  // held around every check-and-move
};

MovesState& moves_state() {
  static auto* s = new MovesState;
  return *s;
}

// The window, created on the UI thread when it is missing.
base::Result<appshell::Window> ensure_dock_window_from_anywhere(const appshell::AppHandle& app) {
  return appshell::on_ui_thread<base::Result<appshell::Window>>(app, [app] { return ensure_dock_window(app); });
}

// Both handles of the dock together: the geometry queries and the saving take the window, the
// moves take the HWND.
struct DockTarget {
  appshell::Window window;
  win::HWND hwnd = nullptr;
};

base::Result<DockTarget> dock_target(const appshell::AppHandle& app) {
  base::Result<appshell::Window> window = ensure_dock_window_from_anywhere(app);
  if (!window) return base::err(std::move(window).error());
  base::Result<win::HWND> hwnd = shell::window_hwnd(*window);
  if (!hwnd) return base::err(std::move(hwnd).error());
  return DockTarget{*window, *hwnd};
}

// Without an edge: the saved-or-default place of where the dock stands now.
base::Result<Position> shown_target(const appshell::Window& dock, const std::optional<std::string>& edge) {
  if (edge) return dock_snapped_position_for_window(dock, dock_edge(*edge));
  base::Result<Position> current = appshell::outer_position(dock);
  if (!current) return base::err(std::move(current).error());
  return dock_saved_or_default_position(dock, *current);
}

bool same(Position a, Position b) { return a.x == b.x && a.y == b.y; }

// Moves to `p` for `g`; saves the place when it moved. False when a newer request took over.
base::Result<bool> step_to(const appshell::AppHandle& app, const DockTarget& dock, Position p, std::uint64_t g) {
  return set_dock_position_if_current(app, dock.hwnd, p, g);
}

// The last move of a request. Being overtaken is a success here, but then nothing is saved, so an
// outdated request does not record a place that belongs to the newer one.
base::Status finish_at(const appshell::AppHandle& app, const DockTarget& dock, Position p, std::uint64_t g) {
  base::Result<bool> moved = step_to(app, dock, p, g);
  if (!moved) return base::err(std::move(moved).error());
  if (*moved) (void)save_dock_position(app, dock.window);  // logged
  return base::ok();
}

base::Guarded<PositionLockData>& dock_position_lock() { return moves_state().position; }

}  // namespace

// Read even from a poisoned lock, as the plain return type has no room for an error.
std::uint64_t dock_position_generation() { return dock_position_lock().lock_ignoring_poison()->generation; }

namespace {

// Starts a request. The number and the flag change under one lock, so whoever holds it sees the
// flag that belongs to the newest number. For example, if an animation runs as 7 and a reveal
// takes 8, the next frame of 7 finds 8 and stops. The number must be taken before the target is
// worked out, so that older requests stop at once.
base::Result<std::uint64_t> begin_dock_position_request(bool auto_hidden) {
  auto held = dock_position_lock().lock(kPositionLockFailed);
  if (!held) return base::err(std::move(held).error());
  const std::uint64_t g = ++(*held)->generation;
  dock_flags().dock_auto_hidden.store(auto_hidden);
  return g;
}

base::Result<bool> set_dock_position_if_current(const appshell::AppHandle& app, win::HWND dock, Position p,
                                                std::uint64_t g) {
  return appshell::on_ui_thread<base::Result<bool>>(app, [dock, p, g]() -> base::Result<bool> {
    // The lock is taken inside the posted call and held across both the comparison and the move.
    // Were it released in between, a newer request could start there and still be followed by this
    // older move.
    auto held = dock_position_lock().lock(kPositionLockFailed);
    if (!held) return base::err(std::move(held).error());
    if ((*held)->generation != g) return false;
    if (base::Status moved = move_dock_hwnd(dock, p); !moved) return base::err(std::move(moved).error());
    return true;
  });
}

}  // namespace

// Goes by the auto-hidden flag and not by a generation: false means that the dock is hidden and
// was left there. The flag is read under the lock, so a hide cannot begin between the test and the
// move.
base::Result<bool> move_dock_unless_auto_hidden(const appshell::AppHandle& app, win::HWND dock, Position p) {
  return appshell::on_ui_thread<base::Result<bool>>(app, [dock, p]() -> base::Result<bool> {
    auto held = dock_position_lock().lock(kPositionLockFailed);
    if (!held) return base::err(std::move(held).error());
    if (dock_flags().dock_auto_hidden.load()) return false;
    if (base::Status moved = move_dock_hwnd(dock, p); !moved) return base::err(std::move(moved).error());
    return true;
  });
}

namespace {

// Takes back the hidden mark of a request that failed. If a newer request has started, the flag is
// already that one's and must stay as it is; a failed lock also leaves it unchanged.
void end_dock_position_request(std::uint64_t g) {
  auto held = dock_position_lock().lock(kPositionLockFailed);
  if (!held) return;
  if ((*held)->generation == g) dock_flags().dock_auto_hidden.store(false);
}

}  // namespace

// Hides without animation. The hidden place is worked out first; the new number, the flag and the
// move then follow in one step on the UI thread, so a failure before that step changes no state.
// Without a dock window there is nothing to hide, and the flag stays as it was.
base::Status move_dock_to_hidden_now(const appshell::AppHandle& app, DockEdge edge) {
  std::optional<appshell::Window> dock = find_dock_window(app);
  if (!dock) return base::ok();
  base::Result<win::HWND> hwnd = shell::window_hwnd(*dock);
  if (!hwnd) return base::err(std::move(hwnd).error());
  base::Result<Position> hidden = dock_hidden_position_for_window(*dock, edge);
  if (!hidden) return base::err(std::move(hidden).error());
  return appshell::on_ui_thread<base::Status>(app, [hwnd = *hwnd, p = *hidden]() -> base::Status {
    auto held = dock_position_lock().lock(kPositionLockFailed);
    if (!held) return base::err(std::move(held).error());
    // Raising the number makes a running animation stop at its next frame instead of dragging the
    // dock back out.
    ++(*held)->generation;
    dock_flags().dock_auto_hidden.store(true);
    return move_dock_hwnd(hwnd, p);
  });
}

// Puts a hidden dock back at its hidden place without taking a number, as this is no new request
// but a repeat of the state the dock is already in.
base::Status reapply_dock_hidden_position(const appshell::AppHandle& app, DockEdge edge) {
  DockFlags& flags = dock_flags();
  if (!flags.dock_shown.load() || !flags.dock_auto_hidden.load()) return base::ok();
  std::optional<appshell::Window> dock = find_dock_window(app);
  if (!dock) return base::ok();
  base::Result<win::HWND> hwnd = shell::window_hwnd(*dock);
  if (!hwnd) return base::err(std::move(hwnd).error());
  base::Result<Position> hidden = dock_hidden_position_for_window(*dock, edge);
  if (!hidden) return base::err(std::move(hidden).error());
  return appshell::on_ui_thread<base::Status>(app, [hwnd = *hwnd, p = *hidden]() -> base::Status {
    auto held = dock_position_lock().lock(kPositionLockFailed);
    if (!held) return base::err(std::move(held).error());
    DockFlags& f = dock_flags();
    // Tested a second time, now under the lock: a reveal may have come in while the place was
    // worked out and the call waited for the UI thread.
    if (!f.dock_shown.load() || !f.dock_auto_hidden.load()) return base::ok();
    return move_dock_hwnd(hwnd, p);
  });
}

base::Status reveal_dock_window(const appshell::AppHandle& app, const std::optional<std::string>& edge) {
  if (!dock_flags().dock_shown.load()) return base::ok();
  base::Result<std::uint64_t> g = begin_dock_position_request(false);
  if (!g) return base::err(std::move(g).error());
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> target = shown_target(dock->window, edge);
  if (!target) return base::err(std::move(target).error());
  // Creating the window and finding the target take time, so the dock may have been switched off
  // since the first test.
  if (!dock_flags().dock_shown.load()) return base::ok();
  return finish_at(app, *dock, *target, *g);
}

base::Status auto_hide_dock_window(const appshell::AppHandle& app, const std::string& edge) {
  if (!dock_flags().dock_shown.load()) return base::ok();
  base::Result<std::uint64_t> g = begin_dock_position_request(true);
  if (!g) return base::err(std::move(g).error());
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> target = dock_hidden_position_for_window(dock->window, dock_edge(edge));
  if (!target) return base::err(std::move(target).error());
  base::Result<bool> moved = step_to(app, *dock, *target, *g);
  if (!moved) {
    end_dock_position_request(*g);
    return base::err(std::move(moved).error());
  }
  if (*moved) (void)save_dock_position(app, dock->window);  // logged
  return base::ok();
}

Position frame_position(Position from, Position to, double p) {
  auto axis = [p](std::int32_t a, std::int32_t b) {
    // Computed in double, because the distance between two 32-bit coordinates can overflow 32
    // bits. From 100 to 200 at 0.875 this gives 187.5, which rounds to 188.
    const double v = std::round(static_cast<double>(a) + p * (static_cast<double>(b) - static_cast<double>(a)));
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
  };
  return Position{axis(from.x, to.x), axis(from.y, to.y)};
}

namespace {

// Frames 1 to 12 from `from` to `to` on the curve; false when a newer request took over.
base::Result<bool> run_frames(const appshell::AppHandle& app, const DockTarget& dock, Position from, Position to,
                              std::uint64_t g, double (*curve)(double), const base::Clock& clock) {
  // Counting starts at 1 because frame 0 would be the place where the dock already stands. At i =
  // 12, t is exactly 1 and both curves give 1, so the last frame lands on the target. A pause
  // follows each frame, the last included, so a full run sleeps for at least 144 ms.
  for (int i = 1; i <= kAnimationFrames; ++i) {
    const double t = static_cast<double>(i) / kAnimationFrames;
    base::Result<bool> moved = step_to(app, dock, frame_position(from, to, curve(t)), g);
    if (!moved) return moved;
    if (!*moved) return false;
    clock.sleep_for(kAnimationFramePause);
  }
  return true;
}

// Fast at first, then slowing down: halfway in time (t = 0.5) the dock has covered 0.875 of the
// way. The curve below is its mirror image and has covered 0.125 by then.
double ease_out_cubic(double t) { return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t); }
double ease_in_cubic(double t) { return t * t * t; }

// 2 pixels of the dock left on screen beyond the shown place.
Position pushed_off(Position target, DockEdge edge, std::int64_t w, std::int64_t h) {
  // The sums are made in 64 bits and then saturated, so extreme coordinates cannot wrap. With a
  // height of 80, a top dock shown at y = 0 starts at -78, and a bottom dock shown at y = 1000
  // starts at 1078.
  switch (edge) {
    case DockEdge::Top: return Position{target.x, shell::saturate_i32(std::int64_t{target.y} - h + 2)};
    case DockEdge::Left: return Position{shell::saturate_i32(std::int64_t{target.x} - w + 2), target.y};
    case DockEdge::Right: return Position{shell::saturate_i32(std::int64_t{target.x} + w - 2), target.y};
    case DockEdge::Bottom: break;
  }
  return Position{target.x, shell::saturate_i32(std::int64_t{target.y} + h - 2)};
}

base::Status animate_to_shown(const appshell::AppHandle& app, const std::optional<std::string>& edge,
                              std::uint64_t g, const base::Clock& clock) {
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> target = shown_target(dock->window, edge);
  if (!target) return base::err(std::move(target).error());
  base::Result<Position> current = appshell::outer_position(dock->window);
  if (!current) return base::err(std::move(current).error());
  base::Result<appshell::PhysicalSize> size = appshell::outer_size(dock->window);
  if (!size) return base::err(std::move(size).error());

  const Position start = edge ? pushed_off(*target, dock_edge(*edge), size->width, size->height) : *current;
  // Nothing to animate, but the request still ends through finish_at, so that the place is saved.
  if (same(start, *target)) return finish_at(app, *dock, *target, g);
  // Jumps to the start before the frames, because the first frame is already about 23% of the way
  // along the ease-out curve.
  base::Result<bool> first = step_to(app, *dock, start, g);
  if (!first) return base::err(std::move(first).error());
  if (!*first) return base::ok();
  base::Result<bool> ran = run_frames(app, *dock, start, *target, g, ease_out_cubic, clock);
  if (!ran) return base::err(std::move(ran).error());
  if (!*ran) return base::ok();
  // Repeats the move to the target as the closing step, which also saves it. The places in between
  // are not saved.
  return finish_at(app, *dock, *target, g);
}

base::Status animate_to_hidden(const appshell::AppHandle& app, const std::string& edge, std::uint64_t g,
                               const base::Clock& clock) {
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> current = appshell::outer_position(dock->window);
  if (!current) return base::err(std::move(current).error());
  base::Result<Position> target = dock_hidden_position_for_window(dock->window, dock_edge(edge));
  if (!target) return base::err(std::move(target).error());
  // A dock that already stands at the hidden place skips the frames. Otherwise the run begins
  // where the dock is now, so a hide that interrupts a reveal continues from there without a jump.
  if (same(*current, *target)) return finish_at(app, *dock, *target, g);
  base::Result<bool> ran = run_frames(app, *dock, *current, *target, g, ease_in_cubic, clock);
  if (!ran) return base::err(std::move(ran).error());
  if (!*ran) return base::ok();
  return finish_at(app, *dock, *target, g);
}

}  // namespace

base::Status dock_animate_to_shown(const appshell::AppHandle& app, const std::optional<std::string>& edge,
                                   const base::Clock& clock) {
  if (!dock_flags().dock_shown.load()) return base::ok();
  base::Result<std::uint64_t> g = begin_dock_position_request(false);
  if (!g) return base::err(std::move(g).error());
  // Failures after this point need no clean-up, because the request has set the auto-hidden flag
  // to false, and that also holds for a dock that did not get to its place.
  return animate_to_shown(app, edge, *g, clock);
}

base::Status dock_animate_to_hidden(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock) {
  if (!dock_flags().dock_shown.load()) return base::ok();
  base::Result<std::uint64_t> g = begin_dock_position_request(true);
  if (!g) return base::err(std::move(g).error());
  base::Status done = animate_to_hidden(app, edge, *g, clock);
  if (!done) end_dock_position_request(*g);  // a failed hide does not leave the dock marked hidden
  return done;
}

base::Status snap_dock_window_to_edge(const appshell::AppHandle& app, const std::string& edge) {
  // An auto-hidden dock is not snapped, as that would bring it into view. This first test only
  // saves work; the one that counts is made under the lock in move_dock_unless_auto_hidden.
  if (!dock_enabled_in_file(app) || dock_flags().dock_auto_hidden.load()) return base::ok();
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<Position> target = dock_snapped_position_for_window(dock->window, dock_edge(edge));
  if (!target) return base::err(std::move(target).error());
  base::Result<bool> moved = move_dock_unless_auto_hidden(app, dock->hwnd, *target);
  if (!moved) return base::err(std::move(moved).error());
  // Logged only: the page would take a failure for a failed placement and place the dock again.
  if (*moved) (void)save_dock_position(app, dock->window);
  return base::ok();
}

base::Status reset_dock_to_bottom(const appshell::AppHandle& app) {
  if (!dock_enabled_in_file(app)) return base::ok();
  if (dock_flags().dock_auto_hidden.load()) {
    // A hidden dock stays hidden and only changes its edge, going to the hidden place at the
    // bottom.
    if (base::Status hidden = move_dock_to_hidden_now(app, DockEdge::Bottom); !hidden) return hidden;
  } else {
    base::Result<appshell::Window> dock = ensure_dock_window_from_anywhere(app);
    if (!dock) return base::err(std::move(dock).error());
    base::Result<Position> target = dock_default_position(*dock);
    if (!target) return base::err(std::move(target).error());
    base::Result<win::HWND> hwnd = shell::window_hwnd(*dock);
    if (!hwnd) return base::err(std::move(hwnd).error());
    if (base::Status moved = appshell::on_ui_thread<base::Status>(app, [h = *hwnd, p = *target] { return move_dock_hwnd(h, p); });
        !moved) {
      return moved;
    }
    (void)save_dock_position(app, *dock);  // logged
  }
  (void)appshell::emit_event(app, records::event<records::EventId::dock_window_reset_position>());
  return base::ok();
}

// 61 logical pixels at a scale of 1.5 give 91.5 and so 92; a logical size of 0 gives 1. The upper
// limit is tested before the cast, as an unsigned 32-bit size times the scale may not fit the
// result.
std::int32_t physical_extent(std::uint32_t logical, double scale) {
  const double v = std::round(static_cast<double>(logical) * scale);
  if (v < 1.0) return 1;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

base::Status resize_dock_window(const appshell::AppHandle& app, std::uint32_t width, std::uint32_t height,
                                const std::optional<std::string>& edge, bool auto_hidden) {
  if (!dock_enabled_in_file(app)) return base::ok();
  base::Result<DockTarget> dock = dock_target(app);
  if (!dock) return base::err(std::move(dock).error());
  base::Result<double> queried = appshell::scale_factor(dock->window);
  // A failed query counts as a scale of 1.0, and a reported scale below 0.1 is raised to 0.1, so
  // that a zero or negative one cannot collapse the window.
  const double scale = queried ? std::max(*queried, 0.1) : 1.0;
  const std::int32_t pw = physical_extent(width, scale);
  const std::int32_t ph = physical_extent(height, scale);

  base::Result<Position> target = base::err("");
  // The place is worked out from the new size, not from the size the window still has, so that the
  // resized dock sits properly at its edge. Without an edge the top left corner stays where it is.
  if (edge) {
    target = auto_hidden ? dock_hidden_position(dock->window, dock_edge(*edge), pw, ph)
                         : dock_snapped_position(dock->window, dock_edge(*edge), pw, ph);
  } else {
    target = appshell::outer_position(dock->window);
  }
  if (!target) return base::err(std::move(target).error());
  base::Status placed = appshell::on_ui_thread<base::Status>(app, [h = dock->hwnd, p = *target, pw, ph] {
    // Place and size change in one call, so the dock does not appear with its new size at the old
    // place. The flags keep its z-order, which is why the insert-after handle may be null, leave
    // the focus alone and show the window.
    return shell::set_window_pos_checked(h, nullptr, p.x, p.y, pw, ph,
                                  win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
  });
  if (!placed) return placed;
  (void)save_dock_position(app, dock->window);  // logged
  return base::ok();
}

// GetAsyncKeyState sets the top bit of its 16-bit result while the button is down, which makes it
// negative. The calling thread is blocked for as long as the button is held, with no time limit.
void wait_for_primary_mouse_button_release(const base::Clock& clock) {
  while (win::GetAsyncKeyState(win::VK_LBUTTON) < 0) clock.sleep_for(kButtonPollPause);
}

}  // namespace dock
