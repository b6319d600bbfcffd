// Requests standing for mouse tracking (TrackMouseEvent): a window asks to hear once when the pointer
// leaves it; and click activation, which the owner thread asks for after its WM_MOUSEACTIVATE.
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

const Window* activatable(State& s, std::uint64_t root) {
  const Window* w = find_window(s, root);
  if (!w || w->parent || !shown(s, *w) || (w->style & WS_DISABLED) || (w->ex & WS_EX_NOACTIVATE)) return nullptr;
  return w;
}

json click_activate(Call& c, Window& w) {
  const std::uint64_t root = click_activation_root(c.s, w);
  if (root) activate_on_click(c.s, root);
  return ok(root != 0);
}

}  // namespace

std::uint64_t click_activation_root(State& s, const Window& w) {
  const Window* r = &w;
  while (r && r->parent) r = find_window(s, r->parent);
  if (!r || r->hwnd == s.foreground || !shown(s, *r)) return 0;
  return r->hwnd;
}

void activate_on_click(State& s, std::uint64_t root) {
  if (!activatable(s, root)) return;
  const bool locked = s.no_activation;
  s.no_activation = false;
  set_foreground(s, root);
  s.no_activation = locked;
}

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

void register_user32_mouse_ops(OpTable& t) {
  t.add("TrackMouseEvent", on_window<track_mouse_event, true>);
  t.add("click_activate", on_window<click_activate, true>);
}

}  // namespace winsim
