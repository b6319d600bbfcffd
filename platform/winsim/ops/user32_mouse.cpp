// Requests standing for mouse tracking (TrackMouseEvent): a window asks to hear once when the pointer
// leaves it.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// The pointer is over the window or one of its children.
bool pointer_over(State& s, std::uint64_t hwnd) {
  for (std::uint64_t h = window_at(s, s.cursor); h; ) {
    if (h == hwnd) return true;
    Window* w = find_window(s, h);
    h = w ? w->parent : 0;
  }
  return false;
}

json track_mouse_event(Call& c, Window& w) {
  if (w.pid != c.conn.pid || w.tid != c.conn.tid) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  if (c.req.value("cancel", false)) {
    c.s.mouse_leave_tracking.erase(w.hwnd);
    return ok(true);
  }
  if (!pointer_over(c.s, w.hwnd)) {
    post_message(c.s, w.hwnd, WM_MOUSELEAVE, 0, 0);
    return ok(true);
  }
  c.s.mouse_leave_tracking.insert(w.hwnd);
  return ok(true);
}

}  // namespace

void check_mouse_leave(State& s) {
  for (auto it = s.mouse_leave_tracking.begin(); it != s.mouse_leave_tracking.end();) {
    if (find_window(s, *it) && pointer_over(s, *it)) {
      ++it;
      continue;
    }
    if (find_window(s, *it)) post_message(s, *it, WM_MOUSELEAVE, 0, 0);
    it = s.mouse_leave_tracking.erase(it);
  }
}

void register_user32_mouse_ops(OpTable& t) { t.add("TrackMouseEvent", on_window<track_mouse_event, true>); }

}  // namespace winsim
