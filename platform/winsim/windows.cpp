// Windows of the session: creation and destruction, z-order, visibility, foreground, WinEvents and
// message delivery to the owning process (or to the session's own programs such as Explorer).
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/win/wire.h"
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

// Milliseconds of the steady clock cut to 32 bits, so the value wraps to 0 after about 49.7 days.
// Only differences between two stamps mean anything; it is not the time of day.
DWORD now_ms() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The list that holds the window's z-order: the parent's children, or s.z for a top-level window.
// A parent handle that no longer resolves also falls back to s.z.
std::vector<std::uint64_t>& siblings(State& s, Window& w) {
  if (w.parent) {
    if (auto* p = find_window(s, w.parent)) return p->children;
  }
  return s.z;
}

// Only a top-level window counts as topmost; a child with the style bit, or a handle not in the
// table, does not.
bool topmost(const State& s, std::uint64_t h) {
  auto it = s.windows.find(h);
  return it != s.windows.end() && it->second.parent == 0 && (it->second.ex & WS_EX_TOPMOST);
}

}  // namespace

std::string rect_json_str(const RECT& r) { return rect_json(r).dump(); }
json rect_json(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }
// Anything but an array of four gives the zero rectangle instead of an error, so a caller cannot
// tell malformed input from a real empty rectangle.
RECT rect_from(const json& j) {
  if (!j.is_array() || j.size() != 4) return RECT{};
  return RECT{as_number<LONG>(j[0], "rect"), as_number<LONG>(j[1], "rect"), as_number<LONG>(j[2], "rect"),
              as_number<LONG>(j[3], "rect")};
}

std::uint64_t new_hwnd(State& s) {
  std::uint64_t h = s.next_hwnd;
  s.next_hwnd += kHwndStride;  // handles are never reused within a session
  return h;
}

// Handle 0 means no window. The pointer leads into s.windows, so it must not be used once
// destroy_window has erased that entry; look the handle up again after any call that may destroy
// windows.
Window* find_window(State& s, std::uint64_t hwnd) {
  if (!hwnd) return nullptr;
  auto it = s.windows.find(hwnd);
  return it == s.windows.end() ? nullptr : &it->second;
}

// The row carries no keys, so its reader must take the fields by position: adding or moving one
// here changes the format. An unset app_id is sent as null to keep the later positions fixed.
json window_row(const Window& w) {
  return json::array({w.hwnd, w.cls, w.title, w.style, w.ex, w.pid, w.tid, rect_json(w.rect), w.parent, w.owner,
                      w.cloaked ? 2 : 0, w.app_id ? json(*w.app_id) : json(nullptr), w.property_store_fails});
}

// Appends each window before its children, in list order. A tid of 0 takes every thread; otherwise
// the filter drops only the row, and the descent goes on, because a child may belong to another
// thread than its parent.
void collect_window_rows(State& s, const std::vector<std::uint64_t>& list, bool deep, DWORD tid, json& rows) {
  for (auto h : list) {
    Window* w = find_window(s, h);
    if (!w) continue;
    if (!tid || w->tid == tid) rows.push_back(window_row(*w));
    if (deep) collect_window_rows(s, w->children, true, tid, rows);
  }
}

json monitor_json(const Monitor& m) {
  return json{{"id", m.id}, {"rect", rect_json(m.rect)}, {"work", rect_json(m.work)}, {"primary", m.primary},
              {"scale", m.scale}, {"device", m.device}};
}

// False means either that the process has no event connection or that enqueue refused. A caller
// that must tell the two apart asks client_overflowed next, as post_message does.
bool push(State& s, DWORD pid, const json& event, Delivery delivery) {
  auto it = s.event_connections.find(pid);
  if (it == s.event_connections.end()) return false;
  return enqueue(*it->second, event.dump(), delivery);
}

bool client_overflowed(const State& s, DWORD pid) {
  auto it = s.event_connections.find(pid);
  return it != s.event_connections.end() && it->second->out.overflowed;
}

// The process and thread of the event come from the window table, so a window must still be there
// when its event is fired. For a handle not found both are 0, and hooks filtered by process or
// thread do not match.
void fire_event(State& s, DWORD event, std::uint64_t hwnd, LONG obj, LONG child) {
  Window* w = find_window(s, hwnd);
  DWORD src_pid = w ? w->pid : 0, src_tid = w ? w->tid : 0;
  DWORD t = now_ms();
  for (auto& [id, h] : s.hooks) {
    // The hook's event range includes both ends.
    if (!h.winevent || event < h.min || event > h.max) continue;
    // A filter of 0 accepts every process; the thread filter below works the same way.
    if (h.filter_pid && h.filter_pid != src_pid) continue;
    if (h.filter_tid && h.filter_tid != src_tid) continue;
    if ((h.flags & WINEVENT_SKIPOWNPROCESS) && src_pid == h.pid) continue;
    if ((h.flags & WINEVENT_SKIPOWNTHREAD) && src_tid == h.tid) continue;
    push(s, h.pid,
         {{"ev", "winevent"}, {"hook", id}, {"tid", h.tid}, {"event", event}, {"hwnd", hwnd}, {"obj", obj},
          {"child", child}, {"thread", src_tid}, {"time", t}});
  }
}

// The list runs from front to back, with topmost windows before the others at top level. Here
// after is 0 for the front of the window's band, -1 to become topmost, -2 to stop being so, 1 for
// the bottom, or the handle of the window to go behind. With T topmost and P as Progman in [T, A,
// B, P], placing B with 0 gives [T, B, A, P], with -1 [B, T, A, P], and placing A with 1 gives [T,
// B, A, P].
void zorder_place(State& s, Window& w, std::int64_t after) {
  auto& list = siblings(s, w);
  // The window leaves the list before any position is worked out: the iterators below would not
  // survive the erase, and the window must not count as its own neighbour. A new window that is
  // not in the list yet passes through unharmed.
  list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
  if (w.parent == 0) {
    // The style bit is settled before the band is chosen, since the band depends on it. The
    // counter moves only when the bit really flips, not on a repeated request.
    const LONG was = w.ex & WS_EX_TOPMOST;
    if (after == -1) w.ex |= WS_EX_TOPMOST;
    if (after == -2 || after == 1) w.ex &= ~WS_EX_TOPMOST;
    if ((w.ex & WS_EX_TOPMOST) != was) ++w.topmost_changes;
  }
  bool top = w.parent == 0 && (w.ex & WS_EX_TOPMOST);
  auto band_begin = list.begin();
  if (w.parent == 0 && !top)
    band_begin = std::find_if(list.begin(), list.end(), [&](std::uint64_t h) { return !topmost(s, h); });
  auto band_end = top ? std::find_if(list.begin(), list.end(), [&](std::uint64_t h) { return !topmost(s, h); })
                      : list.end();
  // The desktop (Progman) stays at the very bottom of the top-level windows.
  if (w.parent == 0 && w.hwnd != s.explorer.progman && s.explorer.progman) {
    // The bottom of the normal band is just in front of Progman, so a window sent to the bottom
    // still covers the desktop.
    auto pm = std::find(list.begin(), list.end(), s.explorer.progman);
    if (pm != list.end() && !top) band_end = pm;
  }
  if (after == 0 || after == -1 || after == -2) {
    list.insert(band_begin, w.hwnd);
  } else if (after == 1) {
    list.insert(band_end, w.hwnd);
  } else {
    auto it = std::find(list.begin(), list.end(), static_cast<std::uint64_t>(after));
    // A handle that is not among the siblings, such as one already destroyed, is treated as a
    // request for the front of the band.
    if (it == list.end())
      list.insert(band_begin, w.hwnd);
    else
      list.insert(it + 1, w.hwnd);
  }
}

// Stores the window, links it into its z-order and then raises events. The events flag governs
// only the create event: a window created visible still raises its show event through set_visible.
std::uint64_t create_window(State& s, Window w, bool events) {
  if (!w.hwnd) w.hwnd = new_hwnd(s);
  // The visible bit is taken off and put back by set_visible at the end. If it stayed set,
  // set_visible would see no change and raise no show event, and with this order show comes after
  // create.
  bool visible = (w.style & WS_VISIBLE) != 0;
  w.style &= ~WS_VISIBLE;
  w.normal = w.rect;
  std::uint64_t h = w.hwnd;
  auto& stored = s.windows[h] = std::move(w);
  s.threads[stored.tid] = stored.pid;
  // A message-only window enters neither s.z nor a children list, so hit-testing and enumeration
  // over those lists do not meet it.
  if (!stored.message_only) {
    if (stored.parent) {
      if (auto* p = find_window(s, stored.parent)) p->children.insert(p->children.begin(), h);
    } else {
      zorder_place(s, stored, 0);
    }
  }
  if (events) fire_event(s, EVENT_OBJECT_CREATE, h);
  if (visible) set_visible(s, s.windows[h], true);
  return h;
}

// Destroys children first, then owned windows, then the window itself, and the destroyed list
// receives the handles in that order. An unknown handle is ignored.
void destroy_window(State& s, std::uint64_t hwnd, std::vector<std::uint64_t>* destroyed) {
  Window* w = find_window(s, hwnd);
  if (!w) return;
  // A copy, because each child's destruction removes it from the very list being walked.
  auto children = w->children;
  for (auto c : children) destroy_window(s, c, destroyed);
  // The owned handles are gathered first, as the recursive calls erase entries from s.windows and
  // would break a loop over it.
  std::vector<std::uint64_t> owned;
  for (auto& [h, other] : s.windows)
    if (other.owner == hwnd) owned.push_back(h);
  for (auto o : owned) destroy_window(s, o, destroyed);
  // The recursion may already have destroyed this window, for instance when two windows own each
  // other, so the old pointer is not trusted.
  w = find_window(s, hwnd);
  if (!w) return;
  // Both events go out before the erase, while fire_event can still find the window's process and
  // thread. A window that was hidden raises only the destroy event.
  if (w->style & WS_VISIBLE) fire_event(s, EVENT_OBJECT_HIDE, hwnd);
  fire_event(s, EVENT_OBJECT_DESTROY, hwnd);
  auto& list = siblings(s, *w);
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
  // An AppBar whose window is gone keeps its reservation until Explorer restarts, as on Windows.
  s.tray.erase(std::remove_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) { return t.hwnd == hwnd; }),
               s.tray.end());
  if (destroyed) destroyed->push_back(hwnd);
  // A live thumbnail dies with its source or its destination.
  std::erase_if(s.thumbnails, [&](const auto& t) { return t.second.source == hwnd || t.second.destination == hwnd; });
  // The next foreground window is sought after the erase, so the dying window cannot be picked. It
  // is the frontmost one that is visible, not minimised, not a tool window and not Progman.
  bool was_foreground = s.foreground == hwnd;
  s.windows.erase(hwnd);
  if (s.focus == hwnd) s.focus = 0;
  if (s.capture == hwnd) s.capture = 0;
  if (was_foreground) {
    // Cleared first, so that set_foreground sees no previous window and sends WM_ACTIVATE only to
    // the new one.
    s.foreground = 0;
    for (auto h : s.z) {
      Window* c = find_window(s, h);
      if (c && (c->style & WS_VISIBLE) && !(c->style & WS_MINIMIZE) && !(c->ex & WS_EX_TOOLWINDOW) &&
          h != s.explorer.progman) {
        // The break must follow at once: set_foreground reorders s.z, which invalidates the
        // iterators of this loop.
        set_foreground(s, h);
        break;
      }
    }
    // With no other window to take it, the desktop becomes the foreground, as on Windows.
    if (!s.foreground && s.explorer.progman) set_foreground(s, s.explorer.progman);
  }
  publish_focus(s);
}

// Raises show or hide only on a real change, so repeated calls are silent. Foreground and z-order
// are left alone; callers such as show_window see to them.
void set_visible(State& s, Window& w, bool visible) {
  bool was = (w.style & WS_VISIBLE) != 0;
  if (was == visible) return;
  if (visible)
    w.style |= WS_VISIBLE;
  else
    w.style &= ~WS_VISIBLE;
  fire_event(s, visible ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, w.hwnd);
}

namespace {

// Both windows of an activation change hear WM_ACTIVATE, each with the other one in lParam.
void activation_changed(State& s, std::uint64_t old, std::uint64_t now) {
  auto tell = [&](std::uint64_t hwnd, WORD state, std::uint64_t other) {
    // Handle 0 and a window already gone are skipped, so either side of the change may be missing.
    if (Window* w = find_window(s, hwnd)) {
      const WORD minimized = (w->style & WS_MINIMIZE) ? 1 : 0;
      // The low word is the activation state and the high word tells whether the window is
      // minimised: a minimised window losing activation gets 0x00010000. The mask keeps the signed
      // result of MAKELONG from filling the upper 32 bits.
      notify_window(s, *w, WM_ACTIVATE, MAKELONG(state, minimized) & 0xFFFFFFFFu, static_cast<std::int64_t>(other));
    }
  };
  tell(old, WA_INACTIVE, now);
  tell(now, WA_ACTIVE, old);
}

// The foreground window goes without another taking its place (hidden or minimised).
void drop_foreground(State& s, std::uint64_t hwnd) {
  if (s.foreground != hwnd) return;
  // With no foreground window post_key finds no target, so keys reach nobody until another window
  // is activated.
  s.foreground = 0;
  publish_focus(s);
  activation_changed(s, hwnd, 0);
}

}  // namespace

// Activates the top-level window that contains hwnd. State is changed and published before the
// event and WM_ACTIVATE go out. While s.no_activation is set the call does nothing, not even a
// raise.
void set_foreground(State& s, std::uint64_t hwnd) {
  Window* w = find_window(s, hwnd);
  if (!w || s.no_activation) return;
  // Only top-level windows can be foreground, so a child hands the activation up. If a parent is
  // gone, the climb stops at the last window found.
  while (w->parent) {
    Window* p = find_window(s, w->parent);
    if (!p) break;
    w = p;
  }
  // This comes before the check below, so a window that is already foreground is still brought to
  // the front of its band. Progman is left where it is, at the bottom.
  if (w->hwnd != s.explorer.progman) zorder_place(s, *w, 0);
  if (s.foreground == w->hwnd) return;
  const std::uint64_t old = s.foreground;
  s.foreground = w->hwnd;
  s.focus = w->hwnd;
  publish_focus(s);
  fire_event(s, EVENT_SYSTEM_FOREGROUND, w->hwnd);
  activation_changed(s, old, w->hwnd);
}

// Unlike post_message, this reaches connected clients only: the session's own programs do not run
// their window procedure for it, and the result of push is not reported to the caller.
void notify_window(State& s, const Window& w, UINT msg, std::uint64_t wp, std::int64_t lp) {
  auto p = s.processes.find(w.pid);
  if (p == s.processes.end() || !p->second.connected) return;
  push(s, w.pid, {{"ev", "notify"}, {"tid", w.tid}, {"hwnd", w.hwnd}, {"msg", msg}, {"w", wp}, {"l", lp}, {"time", now_ms()}},
       Delivery::kQuota);
}

// The same event as notify_window, with lParam fixed at 0 and the payload added as an extra member
// named by key. That name must differ from the members already used here.
void notify_window_with(State& s, const Window& w, UINT msg, std::uint64_t wp, const char* key, json payload) {
  auto p = s.processes.find(w.pid);
  if (p == s.processes.end() || !p->second.connected) return;
  push(s, w.pid,
       {{"ev", "notify"}, {"tid", w.tid}, {"hwnd", w.hwnd}, {"msg", msg}, {"w", wp}, {"l", 0}, {"time", now_ms()},
        {key, std::move(payload)}},
       Delivery::kQuota);
}

// Passing 0 releases the capture. The new owner is stored before the old one is told, and setting
// the same window again sends nothing.
void set_capture(State& s, std::uint64_t hwnd) {
  const std::uint64_t old = s.capture;
  s.capture = hwnd;
  if (old == hwnd) return;
  publish_focus(s);
  if (Window* w = find_window(s, old)) notify_window(s, *w, WM_CAPTURECHANGED, 0, static_cast<std::int64_t>(hwnd));
}

namespace {

// Right and bottom edges are outside, so two adjoining windows do not both claim the pixel column
// between them, and an empty rectangle contains nothing.
bool inside(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A window region ({"kind": "rect" | "round", "rect": [l, t, r, b], "ellipse": [w, h]}) in the window's
// own coordinates.
bool in_region(const json& region, LONG x, LONG y) {
  // Without a region the whole window counts. For a round one each corner is tested against an
  // ellipse: with rect [0, 0, 100, 100] and ellipse [20, 20] the radii are 10. Pixel (0, 0) has
  // its centre 9.5 from the ellipse centre on both axes, giving 0.9025 + 0.9025 = 1.805, outside;
  // pixel (3, 3) gives 0.4225 + 0.4225 = 0.845, inside.
  if (!region.is_object()) return true;
  const RECT r = rect_from(field(region, "rect"));
  if (!inside(r, x, y)) return false;
  if (field(region, "kind") != "round") return true;
  const json& e = field(region, "ellipse");
  // The ellipse holds full width and height. Each is limited to the size of the rectangle before
  // halving, so opposite corners cannot overlap; a missing or misshapen value gives 0 and thus a
  // plain rectangle.
  const double rx = e.is_array() && e.size() == 2 ? std::min<double>(e[0].get<double>(), r.right - r.left) / 2 : 0;
  const double ry = e.is_array() && e.size() == 2 ? std::min<double>(e[1].get<double>(), r.bottom - r.top) / 2 : 0;
  if (rx <= 0 || ry <= 0) return true;
  // Outside the corner squares the rounded rectangle is its rectangle.
  const double px = x + 0.5, py = y + 0.5;
  // Clamps the point to the nearest corner centre. Between the corners the clamped value equals
  // the point itself, the distance on that axis is 0 and the test passes.
  const double cx = px < r.left + rx ? r.left + rx : px > r.right - rx ? r.right - rx : px;
  const double cy = py < r.top + ry ? r.top + ry : py > r.bottom - ry ? r.bottom - ry : py;
  const double dx = (px - cx) / rx, dy = (py - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// Walks front to back and takes the first window that accepts the point, then looks for a child
// inside it. Rectangles at every depth are compared with the same screen point. A window that is
// passed over takes its children with it, so a child is hit only where its parent is.
std::uint64_t hit(State& s, const std::vector<std::uint64_t>& list, win::POINT p) {
  for (auto h : list) {
    Window* w = find_window(s, h);
    if (!w || !(w->style & WS_VISIBLE) || (w->ex & WS_EX_TRANSPARENT) || !inside(w->rect, p.x, p.y)) continue;
    // A layered window with alpha 0 lets the pointer through, but only once its attributes are set
    // and alpha is among them.
    if (w->ex & WS_EX_LAYERED && w->layered_set && (w->layered_flags & LWA_ALPHA) && w->alpha == 0) continue;
    if (!in_region(w->region, p.x - w->rect.left, p.y - w->rect.top)) continue;
    std::uint64_t inner = hit(s, w->children, p);
    return inner ? inner : h;
  }
  return 0;
}

}  // namespace

std::uint64_t window_at(State& s, win::POINT p) { return hit(s, s.z, p); }

// True only if the window and each ancestor that can be found carry the visible bit; a visible
// child of a hidden parent is not shown.
bool shown(State& s, const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!(c->style & WS_VISIBLE)) return false;
    c = c->parent ? find_window(s, c->parent) : nullptr;
  }
  return true;
}

// The result tells whether cmd is a known command, not whether the window was visible before. A
// refused or needless request also returns true.
bool show_window(State& s, Window& w, int cmd) {
  bool minimized = (w.style & WS_MINIMIZE) != 0;
  // Uses the minimised state read on entry, and returns to w.normal, the last rectangle the window
  // had while neither minimised nor maximised.
  auto restore = [&]() {
    if (minimized) fire_event(s, EVENT_SYSTEM_MINIMIZEEND, w.hwnd);
    w.style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    w.rect = w.normal;
  };
  bool activate = false;
  switch (cmd) {
    case SW_HIDE:
      // A refusal leaves the window untouched yet reports success.
      if (overflow_refuses_hide(s, w)) return true;
      set_visible(s, w, false);
      drop_foreground(s, w.hwnd);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      restore();
      set_visible(s, w, true);
      activate = true;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      // Minimising twice must not store the minimised rectangle as the normal one. From the
      // maximised state w.normal is kept too: a window at [100, 100, 500, 400] that is maximised,
      // minimised and then restored comes back to [100, 100, 500, 400].
      if (!minimized) {
        if (!(w.style & WS_MAXIMIZE)) w.normal = w.rect;
        w.style |= WS_MINIMIZE;
        w.style &= ~WS_MAXIMIZE;
        w.rect = kMinimizedRect;
        fire_event(s, EVENT_SYSTEM_MINIMIZESTART, w.hwnd);
      }
      // A minimised window still has the visible bit; it loses only the foreground.
      set_visible(s, w, true);
      drop_foreground(s, w.hwnd);
      break;
    case SW_SHOWMAXIMIZED: {
      if (minimized) fire_event(s, EVENT_SYSTEM_MINIMIZEEND, w.hwnd);
      if (!(w.style & (WS_MINIMIZE | WS_MAXIMIZE))) w.normal = w.rect;
      w.style = (w.style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      // The monitor is chosen by the normal rectangle, since w.rect may be the minimised one at
      // this point.
      if (Monitor* m = monitor_of_rect(s, w.normal, MONITOR_DEFAULTTONEAREST)) w.rect = m->work;
      set_visible(s, w, true);
      activate = true;
      break;
    }
    case SW_SHOWNOACTIVATE:
      // Only a minimised window is restored; a maximised one stays maximised.
      if (minimized) restore();
      set_visible(s, w, true);
      break;
    case SW_SHOW:
      // Windows leaves a window already shown as it is: no activation, no raise.
      if (w.style & WS_VISIBLE) return true;
      if (overflow_refuses_show(s, w)) return true;
      set_visible(s, w, true);
      activate = true;
      break;
    case SW_SHOWNA:
      set_visible(s, w, true);
      break;
    default:
      return false;
  }
  // Activation comes last, after style, rectangle and visibility are final. Children and windows
  // marked as not activating are shown without it.
  if (activate && w.parent == 0 && !(w.ex & WS_EX_NOACTIVATE)) set_foreground(s, w.hwnd);
  return true;
}

// Moves and sizes a window, keeping minimised/maximised bookkeeping, and raises the events Windows raises.
bool move_window(State& s, Window& win, const WindowPos& pos) {
  std::uint64_t hwnd = win.hwnd;
  Window* w = &win;
  UINT flags = pos.flags;
  RECT old = w->rect;
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    // Positions are computed in 64 bits so the sum can be checked before it is narrowed: x =
    // 2147483000 with a width of 1000 gives 2147484000, above the limit of 2147483647, and the
    // call fails with nothing changed. A negative size becomes 0.
    std::int64_t x = (flags & SWP_NOMOVE) ? w->rect.left : pos.x;
    std::int64_t y = (flags & SWP_NOMOVE) ? w->rect.top : pos.y;
    std::int64_t cx = (flags & SWP_NOSIZE) ? std::int64_t{w->rect.right} - w->rect.left : std::max<LONG>(0, pos.cx);
    std::int64_t cy = (flags & SWP_NOSIZE) ? std::int64_t{w->rect.bottom} - w->rect.top : std::max<LONG>(0, pos.cy);
    if (x + cx > INT32_MAX || y + cy > INT32_MAX) return false;  // the far edge would leave the plane
    w->rect = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + cx), static_cast<LONG>(y + cy)};
    // While minimised or maximised the move affects only the current rectangle, leaving the one to
    // restore to intact.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normal = w->rect;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    keep_latest(w->moves, std::pair{w->rect, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count())});
  }
  if (!(flags & SWP_NOZORDER) && !w->message_only) zorder_place(s, *w, pos.after);
  // Showing comes before the activation below, which requires the visible bit; a window shown by
  // this very call can therefore be activated.
  if (flags & SWP_SHOWWINDOW) set_visible(s, *w, true);
  if (flags & SWP_HIDEWINDOW) set_visible(s, *w, false);
  w = find_window(s, hwnd);
  if (!(flags & SWP_NOACTIVATE) && w && w->parent == 0 && (w->style & WS_VISIBLE) && !(w->ex & WS_EX_NOACTIVATE))
    set_foreground(s, w->hwnd);
  // Compared with the rectangle on entry, so a request that changes nothing raises no location
  // event and posts no message.
  if (w && (old.left != w->rect.left || old.top != w->rect.top || old.right != w->rect.right ||
            old.bottom != w->rect.bottom)) {
    fire_event(s, EVENT_OBJECT_LOCATIONCHANGE, w->hwnd);
    // The owner hears the new place and size (posted, where Windows sends them).
    auto p = s.processes.find(w->pid);
    if (p != s.processes.end() && p->second.connected) {
      // Each coordinate is cut to 16 bits, keeping negative ones in two's complement: left -8 and
      // top 10 become 0x000AFFF8.
      auto pack = [](LONG lo, LONG hi) { return static_cast<std::int64_t>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi))); };
      if (old.left != w->rect.left || old.top != w->rect.top) post_message(s, w->hwnd, WM_MOVE, 0, pack(w->rect.left, w->rect.top));
      // Decided by width and height rather than by edges, so a pure move posts WM_MOVE without
      // WM_SIZE.
      if (old.right - old.left != w->rect.right - w->rect.left || old.bottom - old.top != w->rect.bottom - w->rect.top)
        post_message(s, w->hwnd, WM_SIZE, 0, pack(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
    }
    if (!(w->style & WS_MINIMIZE)) follow_monitor_scale(s, *w, old);
  }
  return true;
}

// Posts to the owning thread's queue; the session's own programs handle the message at once.
DWORD post_message(State& s, std::uint64_t hwnd, UINT msg, std::uint64_t wp, std::int64_t lp) {
  Window* w = find_window(s, hwnd);
  if (!w) return ERROR_INVALID_WINDOW_HANDLE;
  auto p = s.processes.find(w->pid);
  // A window whose process is not listed swallows the message with success, and so does a hung
  // simulated program below. Only an unknown handle or an overflowed client queue is an error.
  if (p == s.processes.end()) return ERROR_SUCCESS;
  if (p->second.connected) {
    json ev{{"ev", "post"}, {"tid", w->tid}, {"hwnd", hwnd}, {"msg", msg}, {"w", wp}, {"l", lp}, {"time", now_ms()}};
    if (!push(s, w->pid, ev, Delivery::kQuota) && client_overflowed(s, w->pid)) return ERROR_NOT_ENOUGH_QUOTA;
  } else if (!p->second.hung) {
    // The call may destroy the window, as WM_CLOSE does, so w must not be used after it.
    sim_window_proc(s, *w, msg, wp, lp);
  }
  return ERROR_SUCCESS;
}

// Window procedure of the windows the session itself runs (Explorer, simulated programs).
std::int64_t sim_window_proc(State& s, Window& w, UINT msg, std::uint64_t wp, std::int64_t lp) {
  if (is_tray_toolbar(s, w)) return tray_toolbar_message(s, w, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      // Explorer's "show desktop icons" menu command on the desktop view.
      if (w.hwnd == s.explorer.defview && LOWORD(wp) == kShowDesktopIconsCommand) {
        if (Window* lv = find_window(s, s.explorer.listview)) {
          set_visible(s, *lv, !(lv->style & WS_VISIBLE));
          // Read back after the toggle, so the flag agrees with the list view's real style.
          s.explorer.icons_visible = (lv->style & WS_VISIBLE) != 0;
        }
      }
      return 0;
    case WM_GETICON:
      if (wp == ICON_BIG) return static_cast<std::int64_t>(w.icon_big);
      if (wp == ICON_SMALL2 && !w.small2_is_small) return static_cast<std::int64_t>(w.icon_small2);
      return static_cast<std::int64_t>(w.icon_small);
    case WM_GETTEXTLENGTH:
      // Counts UTF-16 units, so a character outside the basic plane counts as two.
      return static_cast<std::int64_t>(wire::utf16(w.title).size());
    case WM_CLOSE:
      if (w.pid != s.explorer.pid && !s.processes[w.pid].ignores_close) {
        // Copied because destroy_window frees the window that w refers to. The process then ends
        // if it has no window left other than IME ones.
        DWORD pid = w.pid;
        destroy_window(s, w.hwnd, nullptr);
        bool any = false;
        for (auto& [h, other] : s.windows)
          if (other.pid == pid && !other.ime) any = true;
        if (!any) end_process(s, pid, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are not part of its code: 0xF063 masks to 0xF060, which
      // is SC_CLOSE.
      if ((wp & 0xFFF0) == SC_CLOSE) return sim_window_proc(s, w, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

namespace {

// The window of the move loop follows the cursor; the loop ends when the left button is up.
void follow_move_loop(State& s, DWORD mouse_flags) {
  if (!s.move_loop.hwnd) return;
  Window* w = find_window(s, s.move_loop.hwnd);
  if (w && (mouse_flags & MOUSEEVENTF_MOVE)) {
    WindowPos pos;
    // Measured from where the drag began, not from the last step, so skipped moves leave no drift:
    // left 100, grabbed at 130, cursor now at 150 gives 120.
    pos.x = s.move_loop.left + (s.cursor.x - s.move_loop.grab.x);
    pos.y = s.move_loop.top + (s.cursor.y - s.move_loop.grab.y);
    pos.flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    if (pos.x != w->rect.left || pos.y != w->rect.top) move_window(s, *w, pos);
  }
  // Checked after the move, so a request that both moves and releases still places the window at
  // its final spot. A window destroyed during the drag ends the loop as well.
  if (!w || !s.keys_down.count(VK_LBUTTON)) s.move_loop = MoveLoop{};
}

}  // namespace

namespace {

// The keys and buttons down, as mouse messages carry them in wParam.
std::uint64_t mouse_key_state(const State& s) {
  // Read from s.keys_down, so set_key_down must run before the message is built: a button press
  // then carries its own bit and the release does not.
  std::uint64_t mk = 0;
  if (s.keys_down.count(VK_LBUTTON)) mk |= MK_LBUTTON;
  if (s.keys_down.count(VK_RBUTTON)) mk |= MK_RBUTTON;
  if (s.keys_down.count(VK_MBUTTON)) mk |= MK_MBUTTON;
  if (s.keys_down.count(VK_SHIFT)) mk |= MK_SHIFT;
  if (s.keys_down.count(VK_CONTROL)) mk |= MK_CONTROL;
  return mk;
}

bool has_client(const State& s, const Window& w) {
  auto p = s.processes.find(w.pid);
  return p != s.processes.end() && p->second.connected;
}

// A key goes to the focus window when it belongs to the foreground window's thread, else to the
// foreground window.
void post_key(State& s, UINT wm, int vk, int scan, bool extended, bool was_down, bool up, bool alt) {
  Window* fg = find_window(s, s.foreground);
  Window* target = find_window(s, s.focus);
  if (!target || !fg || target->tid != fg->tid) target = fg;
  if (!target || !has_client(s, *target)) return;
  // The lParam of a key message: repeat count 1, scan code in bits 16 to 23, then the extended,
  // Alt, previously-down and release bits. For scan code 0x1E a first press is 0x001E0001 and its
  // release 0xC01E0001.
  const std::uint64_t l = 1u | (static_cast<std::uint64_t>(scan & 0xFF) << 16) | (extended ? 1u << 24 : 0u) |
                          (alt ? 1u << 29 : 0u) | (was_down ? 1u << 30 : 0u) | (up ? 1u << 31 : 0u);
  post_message(s, target->hwnd, wm, static_cast<std::uint64_t>(vk), static_cast<std::int64_t>(l));
}

// Mouse messages go to the capture window, else to the window under the cursor, in its client
// coordinates (the wheel: to the focus window, in screen coordinates). Moves are marked as input, so
// the owner keeps only the latest of a run of them, as Windows does.
void post_mouse(State& s, UINT wm, std::uint64_t wheel_data) {
  if (wm == WM_MOUSEWHEEL) {
    Window* f = find_window(s, s.focus);
    if (!f || !has_client(s, *f)) return;
    const auto l = static_cast<std::int64_t>(MAKELONG(static_cast<WORD>(s.cursor.x), static_cast<WORD>(s.cursor.y)));
    // The wheel amount goes in the high word and the key state in the low one: 120 with Ctrl held
    // gives 0x00780008.
    post_message(s, f->hwnd, wm, ((wheel_data & 0xFFFF) << 16) | mouse_key_state(s), l);
    return;
  }
  Window* w = find_window(s, s.capture);
  const bool captured = w != nullptr;
  if (!w) w = find_window(s, window_at(s, s.cursor));
  if (!w) return;
  // A press on an inactive window may activate it: a client's thread asks the window first
  // (WM_MOUSEACTIVATE, when it takes the press); the session's own programs always agree.
  const bool press = wm == WM_LBUTTONDOWN || wm == WM_RBUTTONDOWN || wm == WM_MBUTTONDOWN;
  // Under capture a press goes to the capturing window without asking for activation.
  const std::uint64_t activate = press && !captured ? click_activation_root(s, *w) : 0;
  if (!has_client(s, *w)) {
    if (activate) activate_on_click(s, activate);
    return;
  }
  // Under capture the cursor may lie left of or above the window; the 16-bit word then holds a
  // negative offset, 0xFFFB for 5 pixels to the left.
  const auto x = static_cast<WORD>(s.cursor.x - w->rect.left), y = static_cast<WORD>(s.cursor.y - w->rect.top);
  json ev{{"ev", "post"}, {"tid", w->tid}, {"hwnd", w->hwnd}, {"msg", wm}, {"w", mouse_key_state(s)},
          {"l", static_cast<std::int64_t>(static_cast<DWORD>(MAKELONG(x, y)))}, {"time", now_ms()}, {"input", true}};
  if (activate) ev["activate"] = activate;
  // Sent directly instead of through post_message, because the event carries the extra input and
  // activate members.
  push(s, w->pid, ev, Delivery::kQuota);
}

}  // namespace

// Keeps the key set and the key page in step; a change made to s.keys_down elsewhere would leave
// the page behind.
void set_key_down(State& s, int vk, bool down) {
  if (down)
    s.keys_down.insert(vk);
  else
    s.keys_down.erase(vk);
  if (s.key_page) win::keypage::set_key(*s.key_page, vk, down);
}

// Handles a key and then a mouse part, either of which may be absent. Low-level hooks are told
// first, but delivery goes on without waiting for an answer from them.
void deliver_input(State& s, const json& req) {
  DWORD t = now_ms();
  DWORD injected_key = req.value("injected", false) ? LLKHF_INJECTED : 0;
  DWORD injected_mouse = req.value("injected", false) ? LLMHF_INJECTED : 0;
  if (req.contains("key")) {
    const json& k = field(req, "key");
    int vk = number(k, "vk", 0);
    bool up = (number(k, "flags", 0u) & KEYEVENTF_KEYUP) != 0;
    bool alt = s.keys_down.count(VK_MENU) || s.keys_down.count(VK_LMENU) || s.keys_down.count(VK_RMENU);
    UINT wm = up ? (alt ? WM_SYSKEYUP : WM_KEYUP) : (alt ? WM_SYSKEYDOWN : WM_KEYDOWN);
    DWORD flags = injected_key | (up ? LLKHF_UP : 0) | (alt ? LLKHF_ALTDOWN : 0) |
                  ((number(k, "flags", 0u) & KEYEVENTF_EXTENDEDKEY) ? LLKHF_EXTENDED : 0);
    for (auto& [id, h] : s.hooks)
      if (!h.winevent && h.kind == WH_KEYBOARD_LL)
        push(s, h.pid,
             {{"ev", "llhook"}, {"hook", id}, {"tid", h.tid}, {"kind", WH_KEYBOARD_LL}, {"w", wm}, {"vk", vk},
              {"scan", number(k, "scan", 0)}, {"flags", flags}, {"time", t}});
    const bool extended_flag = (number(k, "flags", 0u) & KEYEVENTF_EXTENDEDKEY) != 0;
    // Must come before set_key below: the previously-down bit is taken from s.keys_down as it was
    // before this event.
    post_key(s, wm, vk, number(k, "scan", 0), extended_flag, s.keys_down.count(vk) > 0, up, alt);
    auto set_key = [&](int code) { set_key_down(s, code, !up); };
    keep_latest(s.key_record, json::array({vk, up}));
    if (vk == VK_SPACE && !up && s.keys_down.count(VK_LWIN) && !s.input_methods.empty()) {
      // Steps to the next input method and wraps: with three of them, 2 goes to 0. The check for
      // an empty list above also prevents a division by zero.
      s.active_input_method = (s.active_input_method + 1) % s.input_methods.size();
      publish_focus(s);
    }
    if (vk == 'A' && !up && s.keys_down.count(VK_LWIN)) toggle_quick_settings(s);
    if (vk == 'D' && !up && s.keys_down.count(VK_LWIN)) (void)toggle_show_desktop(s);
    // The Start menu toggles on release of the Win key, and only if no other key was pressed since
    // it went down; the next line keeps that record on each press.
    if (vk == VK_LWIN && up && s.win_key_alone) toggle_start_menu(s);
    if (!up) s.win_key_alone = vk == VK_LWIN;
    set_key(vk);
    // The generic codes stand for the left key, or the right one with the extended flag.
    const bool extended = (k.value("flags", 0u) & KEYEVENTF_EXTENDEDKEY) != 0;
    if (vk == VK_CONTROL) set_key(extended ? VK_RCONTROL : VK_LCONTROL);
    if (vk == VK_MENU) set_key(extended ? VK_RMENU : VK_LMENU);
    // The reverse of the above: an event for one side also sets the generic code, which
    // mouse_key_state and the Alt test read.
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) set_key(VK_CONTROL);
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) set_key(VK_SHIFT);
    if (vk == VK_LMENU || vk == VK_RMENU) set_key(VK_MENU);
  }
  if (req.contains("mouse")) {
    const json& m = field(req, "mouse");
    DWORD f = number(m, "flags", 0u);
    // The cursor is updated before anything else, since the popup menu, hit-testing, hooks and the
    // move loop all read it from s.
    if (f & MOUSEEVENTF_MOVE) {
      if (f & MOUSEEVENTF_ABSOLUTE)
        s.cursor = {number(m, "x", 0), number(m, "y", 0)};
      else
        s.cursor = {s.cursor.x + number(m, "x", 0), s.cursor.y + number(m, "y", 0)};
      publish_focus(s);
    }
    // An open popup menu and the system's move loop take the pointer for themselves.
    const bool to_windows = !s.popup.serial && !s.move_loop.hwnd;
    popup_menu_input(s, f);
    if (f & MOUSEEVENTF_MOVE) check_mouse_leave(s);
    // One request may carry several flags, so it is spread into messages in a fixed order: the
    // move first, and each press before its release. The second value is the button's key code,
    // negative for a release and 0 when no button changes.
    std::vector<std::pair<UINT, int>> events;
    if (f & MOUSEEVENTF_MOVE) events.push_back({WM_MOUSEMOVE, 0});
    if (f & MOUSEEVENTF_LEFTDOWN) events.push_back({WM_LBUTTONDOWN, VK_LBUTTON});
    if (f & MOUSEEVENTF_LEFTUP) events.push_back({WM_LBUTTONUP, -VK_LBUTTON});
    if (f & MOUSEEVENTF_RIGHTDOWN) events.push_back({WM_RBUTTONDOWN, VK_RBUTTON});
    if (f & MOUSEEVENTF_RIGHTUP) events.push_back({WM_RBUTTONUP, -VK_RBUTTON});
    if (f & MOUSEEVENTF_MIDDLEDOWN) events.push_back({WM_MBUTTONDOWN, VK_MBUTTON});
    if (f & MOUSEEVENTF_MIDDLEUP) events.push_back({WM_MBUTTONUP, -VK_MBUTTON});
    if (f & MOUSEEVENTF_WHEEL) events.push_back({WM_MOUSEWHEEL, 0});
    for (auto [wm, key] : events) {
      if (key != 0) set_key_down(s, key > 0 ? key : -key, key > 0);
      for (auto& [id, h] : s.hooks)
        if (!h.winevent && h.kind == WH_MOUSE_LL)
          push(s, h.pid,
               {{"ev", "llhook"}, {"hook", id}, {"tid", h.tid}, {"kind", WH_MOUSE_LL}, {"w", wm}, {"x", s.cursor.x},
                {"y", s.cursor.y}, {"data", wm == WM_MOUSEWHEEL ? number(m, "data", 0u) : 0u},
                {"flags", injected_mouse}, {"time", t}});
      // Hooks above hear the event even while a popup menu or the move loop holds the pointer;
      // only the windows are left out.
      if (to_windows) post_mouse(s, wm, number(m, "data", 0u));
    }
    // Runs last, when both the cursor and the left button's state are up to date.
    follow_move_loop(s, f);
  }
}

}  // namespace winsim
