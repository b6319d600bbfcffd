// Display changes as Windows makes them: a monitor's resolution or scale changed in place, another
// monitor made primary, a monitor removed (its windows moved to the primary one), and show desktop.
// Each ends with the work areas recomputed, ABN_POSCHANGED to every AppBar and WM_DISPLAYCHANGE
// posted to every top-level window.
#include <algorithm>
#include <cmath>

#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

constexpr UINT kWmWindowPosChanged = 0x0047;

bool iconic(const Window& w) { return (w.style & WS_MINIMIZE) != 0; }
// Where the window stands on screen, or would stand when restored.
RECT place_of(const Window& w) { return iconic(w) ? w.normal : w.rect; }

bool app_bar_window(const State& s, std::uint64_t h) {
  return std::any_of(s.appbars.begin(), s.appbars.end(), [&](const AppBar& a) { return a.hwnd == h; });
}

// The top-level windows the system moves with their monitor: every one but Explorer's.
std::vector<std::uint64_t> windows_on(State& s, const Monitor& m) {
  std::vector<std::uint64_t> on;
  for (std::uint64_t h : s.z) {
    Window* w = find_window(s, h);
    if (!w || w->parent || (s.explorer.running && w->pid == s.explorer.pid)) continue;
    if (monitor_of_rect(s, place_of(*w), MONITOR_DEFAULTTONEAREST) == &m) on.push_back(h);
  }
  return on;
}

void shift(RECT& r, LONG dx, LONG dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// The window and every window below it in the parent chain move by (dx, dy).
void shift_tree(State& s, std::uint64_t h, LONG dx, LONG dy) {
  for (auto& [id, w] : s.windows) {
    if (id == h) continue;
    std::uint64_t p = w.parent;
    while (p && p != h) {
      const Window* up = find_window(s, p);
      p = up ? up->parent : 0;
    }
    if (p == h && !iconic(w)) shift(w.rect, dx, dy);
  }
}

// `r` moved (not sized) to lie inside `area` where it fits; a larger one keeps its top-left corner there.
RECT kept_inside(RECT r, const RECT& area) {
  const LONG width = r.right - r.left, height = r.bottom - r.top;
  LONG x = std::min(r.left, area.right - width), y = std::min(r.top, area.bottom - height);
  x = std::max(x, area.left);
  y = std::max(y, area.top);
  return RECT{x, y, x + width, y + height};
}

bool is_client_window(State& s, const Window& w) {
  auto p = s.processes.find(w.pid);
  return p != s.processes.end() && p->second.connected;
}

// The window's procedure hears where the system put it.
void tell_moved(State& s, const Window& w) {
  const RECT& r = w.rect;
  notify_window_with(s, w, kWmWindowPosChanged, 0, "windowpos",
                     {{"after", 0}, {"x", r.left}, {"y", r.top}, {"cx", std::int64_t{r.right} - r.left},
                      {"cy", std::int64_t{r.bottom} - r.top}, {"flags", SWP_NOZORDER | SWP_NOACTIVATE}});
}

// The system moves a window: its children follow, WinEvents fire, its procedure hears WM_WINDOWPOSCHANGED.
void system_move(State& s, Window& w, const RECT& to) {
  if (iconic(w)) {
    w.normal = to;
    return;
  }
  const RECT from = w.rect;
  if (from.left == to.left && from.top == to.top && from.right == to.right && from.bottom == to.bottom) return;
  shift_tree(s, w.hwnd, to.left - from.left, to.top - from.top);
  w.rect = to;
  if (!(w.style & WS_MAXIMIZE)) w.normal = to;
  fire_event(s, EVENT_OBJECT_LOCATIONCHANGE, w.hwnd);
  tell_moved(s, w);
}

// A window that now stands on a monitor of another scale hears WM_DPICHANGED with its size at that
// scale (its program applies it; the session's own programs take it at once). A size that would tip
// it back onto the other monitor is kept on this one, or the two would hand it back and forth.
void rescale(State& s, Window& w, double from, Monitor& to) {
  if (from == to.scale || iconic(w)) return;
  const RECT r = w.rect;
  const double k = to.scale / from;
  RECT suggested{r.left, r.top, r.left + static_cast<LONG>(std::lround((r.right - r.left) * k)),
                 r.top + static_cast<LONG>(std::lround((r.bottom - r.top) * k))};
  if (monitor_of_rect(s, suggested, MONITOR_DEFAULTTONEAREST) != &to) suggested = kept_inside(suggested, to.rect);
  if (!is_client_window(s, w)) {
    system_move(s, w, suggested);
    return;
  }
  const UINT dpi = static_cast<UINT>(std::lround(96.0 * to.scale));
  notify_window_with(s, w, WM_DPICHANGED, (dpi << 16) | dpi, "rect", rect_json(suggested));
}

void post_to_app_bars(State& s) {
  for (auto& a : s.appbars)
    if (a.callback) post_message(s, a.hwnd, a.callback, ABN_POSCHANGED, 0);
}

void broadcast_display_change(State& s) {
  const Monitor* primary = nullptr;
  for (auto& m : s.monitors)
    if (m.primary) primary = &m;
  if (!primary) return;
  const std::int64_t size = ((primary->rect.bottom - primary->rect.top) & 0xFFFF) << 16 | ((primary->rect.right - primary->rect.left) & 0xFFFF);
  std::vector<std::uint64_t> tops;
  for (auto& [h, w] : s.windows)
    if (!w.parent && !(s.explorer.running && w.pid == s.explorer.pid)) tops.push_back(h);
  for (std::uint64_t h : tops) post_message(s, h, WM_DISPLAYCHANGE, 32, size);
}

// Work areas, AppBars and the broadcast, in the order Windows gives them.
void display_changed(State& s) {
  layout_taskbars(s);
  if (!recompute_work_areas(s)) post_to_app_bars(s);  // every bar hears it, changed work area or not
  broadcast_display_change(s);
}

Monitor* monitor_by_id(State& s, std::uint64_t id) {
  auto it = std::find_if(s.monitors.begin(), s.monitors.end(), [&](const Monitor& m) { return m.id == id; });
  return it == s.monitors.end() ? nullptr : &*it;
}

Monitor* primary_monitor(State& s) {
  for (auto& m : s.monitors)
    if (m.primary) return &m;
  return nullptr;
}

}  // namespace

bool change_monitor(State& s, std::uint64_t id, const RECT& rect, double scale) {
  Monitor* m = monitor_by_id(s, id);
  if (!m) return false;
  const std::vector<std::uint64_t> on = windows_on(s, *m);
  const double old_scale = m->scale;
  m->rect = m->work = rect;
  m->scale = scale;
  layout_taskbars(s);
  (void)recompute_work_areas(s);
  const UINT dpi = static_cast<UINT>(std::lround(96.0 * scale));
  for (std::uint64_t h : on) {
    Window* w = find_window(s, h);
    if (!w) continue;
    if ((w->style & WS_MAXIMIZE) && !iconic(*w)) {
      system_move(s, *w, m->work);
      continue;
    }
    RECT r = kept_inside(place_of(*w), m->rect);
    if (scale != old_scale) {
      // Windows suggests the same corner and the size at the new scale; the window's program applies it.
      const double k = scale / old_scale;
      RECT suggested{r.left, r.top, r.left + static_cast<LONG>(std::lround((r.right - r.left) * k)),
                     r.top + static_cast<LONG>(std::lround((r.bottom - r.top) * k))};
      suggested = kept_inside(suggested, m->rect);
      if (is_client_window(s, *w)) {
        system_move(s, *w, r);
        notify_window_with(s, *w, WM_DPICHANGED, (dpi << 16) | dpi, "rect", rect_json(suggested));
        continue;
      }
      r = suggested;
    }
    system_move(s, *w, r);
  }
  display_changed(s);
  return true;
}

bool make_primary(State& s, std::uint64_t id) {
  Monitor* n = monitor_by_id(s, id);
  if (!n) return false;
  if (n->primary) return true;
  const LONG dx = -n->rect.left, dy = -n->rect.top;
  for (auto& m : s.monitors) {
    shift(m.rect, dx, dy);
    shift(m.work, dx, dy);
    m.primary = m.id == id;
  }
  std::vector<std::uint64_t> moved;
  for (auto& [h, w] : s.windows) {
    shift(w.normal, dx, dy);
    if (iconic(w)) continue;
    shift(w.rect, dx, dy);
    if (!w.parent) moved.push_back(h);
  }
  for (auto& a : s.appbars) shift(a.rc, dx, dy);
  s.cursor.x += dx;
  s.cursor.y += dy;
  // The main taskbar moves to the new primary monitor; the one that was there goes, the old primary gets one.
  if (s.explorer.running) {
    auto it = s.explorer.secondary.find(id);
    if (it != s.explorer.secondary.end()) {
      destroy_window(s, it->second, nullptr);
      s.explorer.secondary.erase(it);
    }
  }
  for (std::uint64_t h : moved) {
    Window* w = find_window(s, h);
    if (!w || (s.explorer.running && w->pid == s.explorer.pid)) continue;
    fire_event(s, EVENT_OBJECT_LOCATIONCHANGE, h);
    tell_moved(s, *w);
  }
  publish_focus(s);
  display_changed(s);
  return true;
}

bool remove_monitor(State& s, std::uint64_t id) {
  Monitor* m = monitor_by_id(s, id);
  if (!m || m->primary) return false;
  const std::vector<std::uint64_t> on = windows_on(s, *m);
  const RECT gone = m->rect;
  const double gone_scale = m->scale;
  s.monitors.erase(s.monitors.begin() + (m - s.monitors.data()));
  layout_taskbars(s);
  (void)recompute_work_areas(s);
  Monitor* p = primary_monitor(s);
  for (std::uint64_t h : on) {
    Window* w = find_window(s, h);
    if (!w || !p) continue;
    if ((w->style & WS_MAXIMIZE) && !iconic(*w)) {
      w->normal = kept_inside(w->normal, p->rect);
      system_move(s, *w, p->work);
      continue;
    }
    // The same place relative to the monitor's corner, kept on the primary monitor.
    RECT r = place_of(*w);
    shift(r, p->rect.left - gone.left, p->rect.top - gone.top);
    system_move(s, *w, kept_inside(r, p->rect));
    rescale(s, *w, gone_scale, *p);
  }
  display_changed(s);
  return true;
}

void announce_added_monitor(State& s) { display_changed(s); }

void follow_monitor_scale(State& s, Window& w, const RECT& from) {
  if (w.parent || w.message_only) return;
  const Monitor* was = monitor_of_rect(s, from, MONITOR_DEFAULTTONEAREST);
  Monitor* now = monitor_of_rect(s, w.rect, MONITOR_DEFAULTTONEAREST);
  if (was && now && was != now) rescale(s, w, was->scale, *now);
}

bool toggle_show_desktop(State& s) {
  if (!s.desktop_shown) {
    s.desktop_minimised.clear();
    s.foreground_before_desktop = s.foreground;
    const std::vector<std::uint64_t> order = s.z;
    for (std::uint64_t h : order) {
      Window* w = find_window(s, h);
      // Normal windows go; tool windows, topmost windows, AppBars and the shell's own stay.
      if (!w || w->parent || w->owner || !(w->style & WS_VISIBLE) || iconic(*w)) continue;
      if ((w->ex & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) || app_bar_window(s, h)) continue;
      if (s.explorer.running && w->pid == s.explorer.pid) continue;
      s.desktop_minimised.emplace_back(h, (w->style & WS_MAXIMIZE) != 0);
      show_window(s, *w, SW_SHOWMINNOACTIVE);
    }
    s.desktop_shown = true;
    if (s.explorer.running && find_window(s, s.explorer.progman)) set_foreground(s, s.explorer.progman);
    return true;
  }
  // Again: what it minimised comes back (bottom first, so the order is as before), and the window in front.
  for (auto it = s.desktop_minimised.rbegin(); it != s.desktop_minimised.rend(); ++it) {
    Window* w = find_window(s, it->first);
    if (w && iconic(*w)) show_window(s, *w, it->second ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE);
  }
  s.desktop_minimised.clear();
  s.desktop_shown = false;
  if (find_window(s, s.foreground_before_desktop)) set_foreground(s, s.foreground_before_desktop);
  return false;
}

}  // namespace winsim
