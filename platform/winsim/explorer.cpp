// Explorer of the session: taskbars per monitor, the desktop window tree, AppBars and work areas,
// notification-area icons; plus the session's folders and environment.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/win/wire.h"
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;
namespace fs = std::filesystem;

namespace {

constexpr LONG kTrayStyle = static_cast<LONG>(0x96000000u);  // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
constexpr LONG kTrayEx = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
constexpr LONG kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

constexpr LONG kTaskbarHeight = 48;         // at scale 1, as the Start button's width
constexpr LONG kVerticalTaskbarWidth = 62;  // a taskbar on the left or the right, at scale 1

bool vertical_edge(UINT edge) { return edge == ABE_LEFT || edge == ABE_RIGHT; }

// The thickness grows with the monitor's scale and is rounded to whole pixels: at scale 1.5 a
// horizontal bar is 72 pixels high and a vertical one 93 wide. An edge other than left, top or
// right falls to the default and gives a bottom bar, so a 1920x1080 monitor at the origin with
// scale 1 gets 0, 1032, 1920, 1080.
RECT taskbar_rect(const State& s, const Monitor& m) {
  const UINT edge = s.explorer.taskbar_edge;
  const LONG t = static_cast<LONG>(std::lround((vertical_edge(edge) ? kVerticalTaskbarWidth : kTaskbarHeight) * m.scale));
  const RECT& r = m.rect;
  switch (edge) {
    case ABE_LEFT: return RECT{r.left, r.top, r.left + t, r.bottom};
    case ABE_TOP: return RECT{r.left, r.top, r.right, r.top + t};
    case ABE_RIGHT: return RECT{r.right - t, r.top, r.right, r.bottom};
    default: return RECT{r.left, r.bottom - t, r.right, r.bottom};
  }
}

// The Start button at the bar's beginning: its left end, or its top on a vertical bar.
RECT start_button_rect(const State& s, const RECT& bar) {
  if (vertical_edge(s.explorer.taskbar_edge)) return RECT{bar.left, bar.top, bar.right, bar.top + kTaskbarHeight};
  return RECT{bar.left, bar.top, bar.left + kTaskbarHeight, bar.bottom};
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The work area `w` without the strip a bar on `edge` covers.
void subtract_bar(RECT& w, UINT edge, const RECT& bar) {
  // Taking the max or min means a bar can shrink the area but not widen it, so the order of the
  // bars doesn't matter and overlapping strips aren't counted twice: bottom bars with tops at 1032
  // and 1000 leave the area ending at 1000 either way.
  switch (edge) {
    case ABE_TOP: w.top = std::max(w.top, bar.bottom); break;
    case ABE_BOTTOM: w.bottom = std::min(w.bottom, bar.top); break;
    case ABE_LEFT: w.left = std::max(w.left, bar.right); break;
    case ABE_RIGHT: w.right = std::min(w.right, bar.left); break;
  }
}

// Builds a window owned by the Explorer process and hands it to create_window. The process id must
// already be in s.explorer.pid, because the thread id is derived from it as pid + 4, the same
// value start_explorer records as the process's main thread.
std::uint64_t explorer_window(State& s, std::uint64_t parent, const char* cls, const char* title, RECT rect, LONG style,
                              LONG ex) {
  Window w;
  w.cls = cls;
  w.title = title;
  w.parent = parent;
  w.pid = s.explorer.pid;
  w.tid = s.explorer.pid + 4;
  w.style = style;
  w.ex = ex;
  w.rect = rect;
  return create_window(s, std::move(w));
}

std::uint64_t child(State& s, std::uint64_t parent, const char* cls, const char* title, RECT rect, LONG style = kChild) {
  return explorer_window(s, parent, cls, title, rect, style, 0);
}

std::uint64_t top(State& s, const char* cls, const char* title, RECT rect, LONG style, LONG ex) {
  return explorer_window(s, 0, cls, title, rect, style, ex);
}

// Where each part of a taskbar stands on the bar `r`: the Start button at its beginning, the
// notification area (its icons, the clock, the overflow chevron) at its end, the task list across it.
RECT taskbar_part_rect(const State& s, const std::string& cls, const RECT& r) {
  // Parts are recognised by class name, so creating a part and laying it out again give the same
  // place. On a bar from 0 to 1920 the notification area spans 1620 to 1920, the clock 1800 to
  // 1920 and the chevron button 1590 to 1620. A class not named here, such as the task list, takes
  // the whole bar.
  if (cls == "Start") return start_button_rect(s, r);
  if (cls == "TrayNotifyWnd") return RECT{r.right - 300, r.top, r.right, r.bottom};
  if (cls == "SysPager" || cls == "ToolbarWindow32") return promoted_icons_area(r);
  if (cls == "TrayClockWClass") return RECT{r.right - 120, r.top, r.right, r.bottom};
  if (cls == "Button") return RECT{r.right - 330, r.top, r.right - 300, r.bottom};
  return r;
}

// `bar` is the rectangle of the whole taskbar, not of the parent window: nested parts are also
// measured from the bar.
std::uint64_t part(State& s, std::uint64_t parent, const char* cls, const char* title, const RECT& bar) {
  return child(s, parent, cls, title, taskbar_part_rect(s, cls, bar));
}

// A taskbar that moved or changed size lays its parts out again on its new rectangle.
void lay_out_parts(State& s, const Window& w, const RECT& bar) {
  // The recursion passes the same bar down unchanged, since nested parts are placed on the bar and
  // not inside their parent. Rectangles are written directly, so no location event is fired from
  // here.
  for (std::uint64_t c : w.children) {
    Window* p = find_window(s, c);
    if (!p) continue;
    p->rect = taskbar_part_rect(s, p->cls, bar);
    lay_out_parts(s, *p, bar);
  }
}

// A secondary bar has a Start button and a task list but no notification area. The caller must
// store the returned handle in s.explorer.secondary under the monitor's id; layout_taskbars
// creates another bar for a monitor that has no handle there.
std::uint64_t make_secondary(State& s, const Monitor& m) {
  RECT r = taskbar_rect(s, m);
  auto h = top(s, "Shell_SecondaryTrayWnd", "", r, kTrayStyle, kTrayEx);
  part(s, h, "Start", "Start", r);
  auto worker = part(s, h, "WorkerW", "", r);
  part(s, worker, "MSTaskListWClass", "Running applications", r);
  return h;
}

// A rectangle belongs to the monitor that holds its centre. Right and bottom are exclusive, so
// with monitors at 0 to 1920 and 1920 to 3840 a centre at 1920 counts for the second one alone.
bool monitor_has(const Monitor& m, const RECT& rc) {
  LONG cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
  return cx >= m.rect.left && cx < m.rect.right && cy >= m.rect.top && cy < m.rect.bottom;
}

}  // namespace

// The bounding box of the monitors; coordinates may be negative, as when a monitor from -1280 to 0
// stands left of one from 0 to 1920. It starts from the first monitor's rectangle and not from
// zeros, which would stretch it to the origin. Without monitors it is one pixel, not empty.
RECT virtual_screen(const State& s) {
  RECT v = s.monitors.empty() ? RECT{0, 0, 1, 1} : s.monitors[0].rect;
  for (auto& m : s.monitors) {
    v.left = std::min(v.left, m.rect.left);
    v.top = std::min(v.top, m.rect.top);
    v.right = std::max(v.right, m.rect.right);
    v.bottom = std::max(v.bottom, m.rect.bottom);
  }
  return v;
}

// Declared ahead of its definition because narrow_against calls it first. It stands outside the
// unnamed namespaces so that this declaration and the later definition name the same function.
bool monitor_has_rect_overlap(const RECT& a, const RECT& b);

// Adds a monitor and fits the taskbars, Progman and work areas to it. The first monitor of an
// empty list becomes the primary one, and a scale of zero or less is taken as 1. WM_DISPLAYCHANGE
// is not sent from here; announce_added_monitor does that.
std::uint64_t add_monitor(State& s, RECT rect, double scale) {
  Monitor m;
  m.id = 0x10001 + s.next_id++ * 2;
  m.rect = m.work = rect;
  m.scale = scale > 0 ? scale : 1.0;
  m.primary = s.monitors.empty();
  m.device = "\\\\.\\DISPLAY" + std::to_string(s.monitors.size() + 1);
  s.monitors.push_back(m);
  // The bar is recorded before layout_taskbars runs, which then finds it and only positions it.
  if (s.explorer.running && !m.primary) s.explorer.secondary[m.id] = make_secondary(s, m);
  layout_taskbars(s);
  recompute_work_areas(s);
  return m.id;
}

// Picks the monitor with the largest overlap; on a tie the earlier one in the list wins. Without
// an overlap, `flags` decides between null, the primary monitor and the nearest one. The result
// points into s.monitors, so it must not be kept across adding or removing a monitor.
Monitor* monitor_of_rect(State& s, const RECT& r, DWORD flags) {
  Monitor* best = nullptr;
  // In 64 bits: a window may lie anywhere in the 32-bit plane.
  std::int64_t best_area = 0;
  for (auto& m : s.monitors) {
    std::int64_t w = std::int64_t{std::min(r.right, m.rect.right)} - std::max(r.left, m.rect.left);
    std::int64_t h = std::int64_t{std::min(r.bottom, m.rect.bottom)} - std::max(r.top, m.rect.top);
    // Both sides must be positive on their own: for a rectangle that misses the monitor in both
    // directions the two negative sides would multiply to a positive area. A window from 1800 to
    // 2200 across two 1920-wide monitors covers 120 columns of the first and 280 of the second, so
    // the second wins.
    if (w > 0 && h > 0 && w * h > best_area) {
      best_area = w * h;
      best = &m;
    }
  }
  if (best || flags == MONITOR_DEFAULTTONULL) return best;
  // With no monitors there is nothing to be nearest to, so that case goes this way too and ends in
  // null.
  if (flags == MONITOR_DEFAULTTOPRIMARY || s.monitors.empty()) {
    for (auto& m : s.monitors)
      if (m.primary) return &m;
    return nullptr;
  }
  // Nearest: the monitor whose rectangle is closest to the rectangle's centre.
  std::int64_t cx = (std::int64_t{r.left} + r.right) / 2, cy = (std::int64_t{r.top} + r.bottom) / 2;
  // Squared distances are enough for comparing. They are held as doubles because a distance can
  // approach 2^32, whose square doesn't fit in a signed 64-bit integer.
  double best_d = 1e300;
  for (auto& m : s.monitors) {
    // The right edge is exclusive, hence the + 1: on a monitor from 0 to 1920 a centre at 1920 is
    // one pixel outside, not zero. A centre within the monitor's span on this axis adds nothing.
    double dx = static_cast<double>(cx < m.rect.left ? m.rect.left - cx : (cx >= m.rect.right ? cx - m.rect.right + 1 : 0));
    double dy = static_cast<double>(cy < m.rect.top ? m.rect.top - cy : (cy >= m.rect.bottom ? cy - m.rect.bottom + 1 : 0));
    double d = dx * dx + dy * dy;
    if (d < best_d) {
      best_d = d;
      best = &m;
    }
  }
  return best;
}

// Rebuilds every work area from the full monitor rectangle, so running it again without a change
// gives the same result and returns false. On true, the bars with a callback, except `changed_by`,
// have already been sent ABN_POSCHANGED. Callers that must notify the bars in either case post it
// themselves on false, so that no bar hears it twice.
bool recompute_work_areas(State& s, std::uint64_t changed_by) {
  bool changed = false;
  for (auto& m : s.monitors) {
    RECT w = m.rect;
    // An auto-hiding taskbar takes no space from the work area.
    if (s.explorer.running && !(s.explorer.appbar_state & ABS_AUTOHIDE)) subtract_bar(w, s.explorer.taskbar_edge, taskbar_rect(s, m));
    for (auto& a : s.appbars)
      if (a.positioned && monitor_has(m, a.rc)) subtract_bar(w, a.edge, a.rc);
    // The comparison has to come before m.work is overwritten, or no change would ever be seen.
    changed = changed || !same_rect(w, m.work);
    m.work = w;
  }
  if (!changed) return false;
  for (auto& a : s.appbars)
    if (a.hwnd != changed_by && a.callback) post_message(s, a.hwnd, a.callback, ABN_POSCHANGED, 0);
  return true;
}

// Brings the taskbars in line with the monitor list: creates missing secondary bars, moves the
// existing ones with their parts, and destroys those whose monitor is gone. It leaves work areas
// alone, so callers run recompute_work_areas afterwards.
void layout_taskbars(State& s) {
  if (!s.explorer.running) return;
  for (auto& m : s.monitors) {
    // Indexing the map adds a zero handle for a monitor not seen before; the next line replaces it
    // with a real bar.
    std::uint64_t h = m.primary ? s.explorer.tray : s.explorer.secondary[m.id];
    if (!h && !m.primary) h = s.explorer.secondary[m.id] = make_secondary(s, m);
    if (Window* w = find_window(s, h)) {
      w->rect = taskbar_rect(s, m);
      lay_out_parts(s, *w, w->rect);
    }
  }
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns and advances
  // by itself only when the entry stays.
  for (auto it = s.explorer.secondary.begin(); it != s.explorer.secondary.end();) {
    bool exists = std::any_of(s.monitors.begin(), s.monitors.end(), [&](const Monitor& m) { return m.id == it->first; });
    if (!exists) {
      destroy_window(s, it->second, nullptr);
      it = s.explorer.secondary.erase(it);
    } else {
      ++it;
    }
  }
  if (Window* pm = find_window(s, s.explorer.progman)) pm->rect = virtual_screen(s);
}

// Does nothing when Explorer already runs. The process is created first because each window built
// below takes its owner from s.explorer.pid. Work areas come last, once the taskbar counts as
// running and takes its strip.
void start_explorer(State& s) {
  if (s.explorer.running) return;
  s.explorer.pid = new_sim_process(s, "explorer.exe", "C:\\Windows\\explorer.exe");
  s.processes[s.explorer.pid].main_tid = s.explorer.pid + 4;
  s.explorer.running = true;
  s.explorer.secondary.clear();
  const Monitor* primary = nullptr;
  for (auto& m : s.monitors)
    if (m.primary) primary = &m;
  RECT screen = virtual_screen(s);
  // The desktop sits below every window, those a restarted Explorer finds open too.
  s.explorer.progman = top(s, "Progman", "Program Manager", screen, kTrayStyle, 0);
  zorder_place(s, s.windows[s.explorer.progman], 1);
  std::uint64_t host = s.explorer.progman;
  // `host` is the window the icon view hangs under: Progman itself, or a separate WorkerW when the
  // session is set up that way.
  if (s.explorer.desktop_in_workerw) {
    host = top(s, "WorkerW", "", screen, kTrayStyle, WS_EX_TOOLWINDOW);
    // WorkerW sits directly above Progman.
    zorder_place(s, s.windows[host], 1);
  }
  s.explorer.defview = child(s, host, "SHELLDLL_DefView", "", screen);
  // The icon list is created even when icons are hidden; just its visible bit is left out. A
  // setting kept in icons_visible thus survives a restart of Explorer.
  s.explorer.listview = child(s, s.explorer.defview, "SysListView32", "FolderView", screen,
                              s.explorer.icons_visible ? kChild : (kChild & ~WS_VISIBLE));
  // Without a primary monitor the main taskbar starts with an empty rectangle; add_monitor makes
  // the first monitor primary and its call to layout_taskbars then places the bar.
  RECT r = primary ? taskbar_rect(s, *primary) : RECT{};
  s.explorer.tray = top(s, "Shell_TrayWnd", "", r, kTrayStyle, kTrayEx);
  part(s, s.explorer.tray, "Start", "Start", r);
  auto rebar = part(s, s.explorer.tray, "ReBarWindow32", "", r);
  auto sw = part(s, rebar, "MSTaskSwWClass", "Running applications", r);
  part(s, sw, "MSTaskListWClass", "Running applications", r);
  if (s.options.tray_notify_window) {
    auto notify = part(s, s.explorer.tray, "TrayNotifyWnd", "", r);
    auto pager = part(s, notify, "SysPager", "", r);
    part(s, pager, "ToolbarWindow32", "User Promoted Notification Area", r);
    part(s, notify, "TrayClockWClass", "", r);
    part(s, notify, "Button", "", r);
  }
  for (auto& m : s.monitors)
    if (!m.primary) s.explorer.secondary[m.id] = make_secondary(s, m);
  // Read back from the created window, so that the flag and the list's actual style agree from
  // here on.
  s.explorer.icons_visible = (s.windows[s.explorer.listview].style & WS_VISIBLE) != 0;
  recompute_work_areas(s);
}

void stop_explorer(State& s, bool) {
  if (!s.explorer.running) return;
  // The handles are collected first because destroying windows while walking s.windows could
  // remove the entry the loop stands on. Only top-level windows are listed; their children are
  // left to destroy_window.
  std::vector<std::uint64_t> mine;
  for (auto& [h, w] : s.windows)
    if (w.pid == s.explorer.pid && w.parent == 0) mine.push_back(h);
  for (auto h : mine) destroy_window(s, h, nullptr);
  end_process(s, s.explorer.pid, 1);
  s.explorer.running = false;
  s.explorer.tray = s.explorer.progman = s.explorer.defview = s.explorer.listview = s.explorer.overflow = 0;
  s.explorer.start_menu = s.explorer.quick_settings = 0;
  s.explorer.tray_data = 0;
  s.explorer.secondary.clear();
  s.appbars.clear();  // registrations live in Explorer
  s.tray.clear();
  // Runs after `running` is cleared and the bars are dropped, so every work area becomes the full
  // monitor again and no bar is left to be sent a message.
  recompute_work_areas(s);
}

// Posts the message stored under this key to the windows in the z-order, except Explorer's own. An
// existing entry keeps its number; otherwise one is allotted and stored, so a later lookup of the
// key finds the same message.
void broadcast_taskbar_created(State& s) {
  std::string key = "taskbarcreated";
  UINT msg;
  if (auto it = s.atoms.find(key); it != s.atoms.end()) {
    msg = it->second;
  } else {
    msg = s.atoms[key] = s.next_atom++;
  }
  // Works on a copy, and looks each handle up again, so the walk doesn't depend on the live
  // z-order staying as it is.
  auto list = s.z;
  for (auto h : list) {
    Window* w = find_window(s, h);
    if (w && w->pid != s.explorer.pid) post_message(s, h, msg, 0, 0);
  }
}

namespace {

// The rectangle a bar on `edge` asks for, narrowed so that it stays clear of the bar `other` holds on
// `other_edge`: a bar on the same edge pushes it inward (its thickness kept), one on a side across it
// shortens it; a bar on the opposite edge leaves it alone.
RECT narrow_against(RECT rc, UINT edge, const RECT& other, UINT other_edge) {
  if (!monitor_has_rect_overlap(rc, other)) return rc;
  // The size is taken before any edge moves, because the same-edge case shifts the whole bar. A
  // 40-pixel bottom bar asking for 1040 to 1080 against a taskbar at 1032 to 1080 ends at 992 to
  // 1032. A left bar asking for 0 to 1080 against that taskbar is shortened to end at 1032.
  const LONG h = rc.bottom - rc.top, w = rc.right - rc.left;
  if (other_edge == edge) {
    if (edge == ABE_TOP && rc.top < other.bottom) rc.top = other.bottom, rc.bottom = rc.top + h;
    if (edge == ABE_BOTTOM && rc.bottom > other.top) rc.bottom = other.top, rc.top = rc.bottom - h;
    if (edge == ABE_LEFT && rc.left < other.right) rc.left = other.right, rc.right = rc.left + w;
    if (edge == ABE_RIGHT && rc.right > other.left) rc.right = other.left, rc.left = rc.right - w;
  } else if (vertical_edge(edge) != vertical_edge(other_edge)) {
    if (other_edge == ABE_TOP) rc.top = std::max(rc.top, other.bottom);
    if (other_edge == ABE_BOTTOM) rc.bottom = std::min(rc.bottom, other.top);
    if (other_edge == ABE_LEFT) rc.left = std::max(rc.left, other.right);
    if (other_edge == ABE_RIGHT) rc.right = std::min(rc.right, other.left);
  }
  return rc;
}

// ABM_QUERYPOS and ABM_SETPOS: the taskbar of the rectangle's monitor (unless it auto-hides) and every
// other positioned bar keep their places.
RECT narrow_bar_rect(State& s, std::uint64_t hwnd, RECT rc, UINT edge) {
  // Each step narrows the result of the one before, so several bars on one edge stack inward. The
  // bar's own entry is skipped; otherwise a bar repeating its request would be pushed away from
  // the place it already holds.
  if (!(s.explorer.appbar_state & ABS_AUTOHIDE))
    for (auto& m : s.monitors)
      if (monitor_has(m, rc)) rc = narrow_against(rc, edge, taskbar_rect(s, m), s.explorer.taskbar_edge);
  for (auto& a : s.appbars)
    if (a.hwnd != hwnd && a.positioned) rc = narrow_against(rc, edge, a.rc, a.edge);
  return rc;
}

// One of the next requests of this kind that a control made fail.
bool fails_now(State& s, DWORD msg) {
  // Asking uses up one of the pending failures, so this must be called once per request and only
  // for a request that may be failed.
  auto it = s.explorer.app_bar_failures.find(msg);
  if (it == s.explorer.app_bar_failures.end() || it->second == 0) return false;
  --it->second;
  return true;
}

}  // namespace

// `edge` must be one of the four ABE_ values, which taskbar_rect and subtract_bar both switch on.
// The one edge applies to the taskbars of all monitors.
void set_taskbar_edge(State& s, UINT edge) {
  s.explorer.taskbar_edge = edge;
  layout_taskbars(s);
  recompute_work_areas(s);
}

// Gives back the space a bar holds but leaves it registered, so a later ABM_SETPOS can place it
// again. Returns false if the window has no positioned bar. The other bars hear of a changed work
// area; this one doesn't.
bool forget_app_bar(State& s, std::uint64_t hwnd) {
  auto bar = std::find_if(s.appbars.begin(), s.appbars.end(), [&](const AppBar& a) { return a.hwnd == hwnd && a.positioned; });
  if (bar == s.appbars.end()) return false;
  bar->positioned = false;
  recompute_work_areas(s, hwnd);
  return true;
}

json app_bar_message(State& s, const json& req) {
  DWORD msg = number(req, "msg", 0u);
  std::uint64_t hwnd = number(req, "hwnd", std::uint64_t{0});
  // The reply starts as an echo of the request with a result of 0, so every early return below
  // reports failure with the caller's values unchanged.
  json out{{"ret", 0}, {"rc", req.value("rc", json::array({0, 0, 0, 0}))}, {"edge", number(req, "edge", 0u)},
           {"lparam", number(req, "lparam", 0)}};
  if (!s.explorer.running || s.processes[s.explorer.pid].hung) return out;
  auto bar = std::find_if(s.appbars.begin(), s.appbars.end(), [&](const AppBar& a) { return a.hwnd == hwnd; });
  switch (msg) {
    case ABM_NEW:
      // The forced failure is tested first, so it is used up even by a request that would have
      // failed anyway, such as a second registration of the same window.
      if (fails_now(s, msg) || !find_window(s, hwnd) || bar != s.appbars.end()) return out;
      // A new bar is registered without a position and takes no space until ABM_SETPOS.
      s.appbars.push_back(AppBar{hwnd, number(req, "callback", 0u), 0, RECT{}, false});
      out["ret"] = 1;
      return out;
    case ABM_REMOVE:
      // The entry is erased before the work areas are recomputed, or its strip would still be cut
      // out. Removing a window that was not registered also answers 1.
      if (bar != s.appbars.end()) {
        s.appbars.erase(bar);
        recompute_work_areas(s, hwnd);
      }
      out["ret"] = 1;
      return out;
    case ABM_QUERYPOS:
    case ABM_SETPOS: {
      // The message is checked before fails_now, so a query doesn't use up a failure meant for
      // ABM_SETPOS.
      if ((msg == ABM_SETPOS && fails_now(s, msg)) || bar == s.appbars.end()) return out;
      UINT edge = number(req, "edge", 0u);
      // Both messages return the same narrowed rectangle; only ABM_SETPOS stores it and lets it
      // count against the work area. A program can therefore query, adjust the answer and then set
      // it, and must use the returned rectangle because it may differ from the one it asked for.
      RECT rc = narrow_bar_rect(s, hwnd, rect_from(field(req, "rc")), edge);
      out["rc"] = rect_json(rc);
      if (msg == ABM_SETPOS) {
        bar->edge = edge;
        bar->rc = rc;
        bar->positioned = true;
        recompute_work_areas(s, hwnd);
      }
      out["ret"] = 1;
      return out;
    }
    case ABM_GETSTATE:
      out["ret"] = s.explorer.appbar_state;
      return out;
    case ABM_SETSTATE: {
      // Only these two bits are kept, so other bits in the request neither get stored nor count as
      // a change.
      auto v = number(req, "lparam", static_cast<std::int64_t>(0)) & (ABS_AUTOHIDE | ABS_ALWAYSONTOP);
      bool changed = v != s.explorer.appbar_state;
      s.explorer.appbar_state = v;
      if (changed)
        for (auto& a : s.appbars)
          if (a.callback) post_message(s, a.hwnd, a.callback, ABN_STATECHANGE, 0);
      // The taskbar's visibility changed: every bar hears it, whether or not a work area moved.
      if (!recompute_work_areas(s) && changed)
        for (auto& a : s.appbars)
          if (a.callback) post_message(s, a.hwnd, a.callback, ABN_POSCHANGED, 0);
      out["ret"] = 1;
      return out;
    }
    case ABM_GETTASKBARPOS:
      // Answers with the main taskbar's current window rectangle; if that window doesn't exist the
      // result stays 0.
      if (Window* t = find_window(s, s.explorer.tray)) {
        out["rc"] = rect_json(t->rect);
        out["edge"] = s.explorer.taskbar_edge;
        out["ret"] = 1;
      }
      return out;
    case ABM_ACTIVATE:
    case ABM_WINDOWPOSCHANGED:
      out["ret"] = 1;
      return out;
    // Auto-hide bars are not tracked: the query finds none, and the request to set one below is
    // refused.
    case ABM_GETAUTOHIDEBAR:
      out["ret"] = 0;
      return out;
    case ABM_SETAUTOHIDEBAR:
      out["ret"] = 0;
      return out;
    default:
      return out;
  }
}

// The comparisons are strict, so rectangles that merely touch don't overlap. A bar that
// narrow_against has pushed to end at 1032 is left alone when tested again against a taskbar
// starting there.
bool monitor_has_rect_overlap(const RECT& a, const RECT& b) {
  return std::min(a.right, b.right) > std::max(a.left, b.left) && std::min(a.bottom, b.bottom) > std::max(a.top, b.top);
}

// Answers true or false for the request. `*error` is ERROR_TIMEOUT when Explorer is stopped or
// hung and 0 otherwise, even when the answer is false. An icon is identified by its window and uid
// together.
json notify_icon(State& s, DWORD, const json& req, DWORD* error) {
  *error = 0;
  if (!s.explorer.running || s.processes[s.explorer.pid].hung) {
    *error = ERROR_TIMEOUT;
    return false;
  }
  DWORD msg = number(req, "msg", 0u);
  std::uint64_t hwnd = number(req, "hwnd", std::uint64_t{0});
  UINT uid = number(req, "uid", 0u), flags = number(req, "flags", 0u);
  auto it = std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) { return t.hwnd == hwnd && t.uid == uid; });
  // Changes only the fields whose flag is set, so NIM_MODIFY leaves the rest as they were. The
  // hidden state also needs NIS_HIDDEN in the mask; without it the given state is ignored.
  auto apply = [&](TrayIcon& t) {
    if (flags & NIF_MESSAGE) t.callback = number(req, "callback", 0u);
    if (flags & NIF_ICON) t.icon = number(req, "icon", std::uint64_t{0});
    if (flags & NIF_TIP) t.tip = req.value("tip", "");
    if ((flags & NIF_STATE) && (number(req, "state_mask", 0u) & NIS_HIDDEN)) t.hidden = number(req, "state", 0u) & NIS_HIDDEN;
  };
  switch (msg) {
    case NIM_ADD: {
      // Adding an icon that already exists fails instead of updating it, and its window must
      // exist.
      if (it != s.tray.end() || !find_window(s, hwnd)) return false;
      TrayIcon t;
      t.hwnd = hwnd;
      t.uid = uid;
      apply(t);
      s.tray.push_back(t);
      fire_tray_event(s, EVENT_OBJECT_CREATE, s.tray.size() - 1);
      return true;
    }
    case NIM_MODIFY:
      if (it == s.tray.end()) return false;
      apply(*it);
      fire_tray_event(s, (flags & NIF_TIP) ? EVENT_OBJECT_NAMECHANGE : EVENT_OBJECT_VALUECHANGE,
                      static_cast<std::size_t>(it - s.tray.begin()));
      return true;
    case NIM_DELETE: {
      if (it == s.tray.end()) return false;
      // The index is taken before erase invalidates the iterator; the event reports the position
      // the icon had.
      const auto index = static_cast<std::size_t>(it - s.tray.begin());
      s.tray.erase(it);
      fire_tray_event(s, EVENT_OBJECT_DESTROY, index);
      return true;
    }
    case NIM_SETVERSION:
      if (it == s.tray.end()) return false;
      it->version = number(req, "version", 0u);
      return true;
    case NIM_SETFOCUS:
      return it != s.tray.end();
    default:
      return false;
  }
}

// ---- Start and Quick Settings ----
namespace {

// Above the taskbar's edge of the primary work area: Start centred, Quick Settings at the right.
RECT shell_flyout_rect(State& s, bool quick_settings) {
  // These values stand in when there is no primary monitor.
  RECT work{0, 0, 1920, 1040};
  double scale = 1.0;
  for (const Monitor& m : s.monitors)
    if (m.primary) work = m.work, scale = m.scale;
  const auto px = [scale](double v) { return static_cast<LONG>(std::lround(v * scale)); };
  // With a work area of 0, 0, 1920, 1032 at scale 1, Start covers 640 to 1280 across and 300 to
  // 1020 down, and Quick Settings 1548 to 1908 and 620 to 1020. On a low work area the top is held
  // at its upper edge and the panel gets shorter.
  const LONG w = px(quick_settings ? 360 : 640), h = px(quick_settings ? 400 : 720), gap = px(12);
  const LONG left = quick_settings ? work.right - gap - w : (work.left + work.right - w) / 2;
  const LONG bottom = work.bottom - gap;
  return RECT{left, std::max(work.top, bottom - h), left + w, bottom};
}

void toggle_shell_flyout(State& s, bool quick_settings) {
  if (!s.explorer.running) return;
  // A reference, so the handle of a window created below is stored in s.explorer. The window is
  // then hidden and shown again rather than rebuilt, until stop_explorer clears the handle.
  std::uint64_t& mine = quick_settings ? s.explorer.quick_settings : s.explorer.start_menu;
  const std::uint64_t other = quick_settings ? s.explorer.start_menu : s.explorer.quick_settings;
  // The other panel is hidden first, so the two are not open together.
  if (Window* o = find_window(s, other)) set_visible(s, *o, false);
  Window* w = find_window(s, mine);
  if (w && (w->style & WS_VISIBLE)) {
    set_visible(s, *w, false);
    return;
  }
  if (!w) {
    mine = top(s, "Windows.UI.Core.CoreWindow", quick_settings ? "快速设置" : "开始", RECT{}, WS_POPUP,
               WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP);
    w = find_window(s, mine);
    if (!w) return;
  }
  // Computed on every opening, since the work area or the scale may have changed since the last
  // one.
  w->rect = w->normal = shell_flyout_rect(s, quick_settings);
  set_visible(s, *w, true);
  zorder_place(s, *w, 0);
  set_foreground(s, w->hwnd);
}

}  // namespace

void toggle_start_menu(State& s) { toggle_shell_flyout(s, false); }
void toggle_quick_settings(State& s) { toggle_shell_flyout(s, true); }

// ---- folders and environment ----
json session_environment(const State& s) {
  // The user name is the one input; everything else is fixed. HOMEDRIVE and HOMEPATH joined give
  // the same path as USERPROFILE.
  std::string user = s.options.user;
  std::string profile = "C:\\Users\\" + user;
  return json{{"SystemDrive", "C:"},
              {"SystemRoot", "C:\\Windows"},
              {"windir", "C:\\Windows"},
              {"USERNAME", user},
              {"USERPROFILE", profile},
              {"HOMEDRIVE", "C:"},
              {"HOMEPATH", "\\Users\\" + user},
              {"APPDATA", profile + "\\AppData\\Roaming"},
              {"LOCALAPPDATA", profile + "\\AppData\\Local"},
              {"TEMP", profile + "\\AppData\\Local\\Temp"},
              {"TMP", profile + "\\AppData\\Local\\Temp"},
              {"PUBLIC", "C:\\Users\\Public"},
              {"ProgramData", "C:\\ProgramData"},
              {"ALLUSERSPROFILE", "C:\\ProgramData"},
              {"ProgramFiles", "C:\\Program Files"},
              {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
              {"ProgramW6432", "C:\\Program Files"},
              {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
              {"COMPUTERNAME", "WINSIM"},
              {"OS", "Windows_NT"},
              {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
              {"ComSpec", "C:\\Windows\\System32\\cmd.exe"}};
}

// Each drive is a folder under the session's root, named by its upper-case letter: c:\Users\Public
// becomes root/C/Users/Public. The case of the rest is kept. A path without a drive letter and
// colon, such as a relative or network path, gives an empty string.
std::string windows_to_host(const State& s, const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return {};
  std::string out = s.root + "/" + static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  for (size_t i = 2; i < path.size(); ++i) out += path[i] == '\\' ? '/' : path[i];
  return out;
}

void make_session_folders(State& s) {
  std::string profile = "C:\\Users\\" + s.options.user;
  std::string roaming = profile + "\\AppData\\Roaming";
  for (std::string p : {profile + "\\Desktop", profile + "\\Documents", profile + "\\Downloads", profile + "\\Pictures",
                        profile + "\\Music", profile + "\\Videos", profile + "\\AppData\\Local\\Temp", roaming,
                        roaming + "\\Microsoft\\Windows\\Start Menu\\Programs",
                        roaming + "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar",
                        std::string("C:\\Users\\Public\\Desktop"),
                        std::string("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"),
                        std::string("C:\\Program Files"), std::string("C:\\Program Files (x86)"),
                        std::string("C:\\Windows\\System32"), std::string("C:\\$Recycle.Bin")}) {
    std::error_code ec;
    fs::create_directories(windows_to_host(s, p), ec);
  }
  // The system tools programs list as built-in applications (empty files are enough here).
  for (const char* tool :
       {"System32\\Taskmgr.exe", "System32\\control.exe", "System32\\cmd.exe",
        "System32\\WindowsPowerShell\\v1.0\\powershell.exe", "regedit.exe", "System32\\notepad.exe",
        "System32\\calc.exe", "System32\\resmon.exe", "System32\\perfmon.msc", "System32\\msinfo32.exe",
        "System32\\eventvwr.msc", "System32\\services.msc", "System32\\compmgmt.msc", "System32\\diskmgmt.msc",
        "System32\\devmgmt.msc", "System32\\taskschd.msc", "System32\\gpedit.msc", "System32\\cleanmgr.exe",
        "System32\\charmap.exe", "System32\\mstsc.exe", "System32\\msconfig.exe", "System32\\dxdiag.exe",
        "System32\\MdSched.exe", "System32\\OptionalFeatures.exe", "System32\\SystemPropertiesAdvanced.exe",
        "System32\\osk.exe", "System32\\magnify.exe"}) {
    fs::path host = windows_to_host(s, std::string("C:\\Windows\\") + tool);
    std::error_code ec;
    fs::create_directories(host.parent_path(), ec);
    // The temporary stream creates an empty file and closes it at once. A file already there is
    // not opened, because opening it for writing would erase its contents.
    if (!fs::exists(host, ec)) std::ofstream(host, std::ios::binary);
  }
  // Attributes are keyed by the full Windows path in lower case, and desktop_entries builds its
  // lookup keys the same way. The AppData path goes through the lowering helper because the user
  // name may hold capitals.
  s.file_attributes["c:\\$recycle.bin"] = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  s.file_attributes["c:\\programdata"] = FILE_ATTRIBUTE_HIDDEN;
  s.file_attributes[wire::utf8(wire::lower(wire::utf16(profile + "\\AppData")))] = FILE_ATTRIBUTE_HIDDEN;
  file_records_changed(s);
}

}  // namespace winsim

namespace winsim {

namespace {

constexpr LONG kIconCell = 80;     // 76 px and 2 px around it
constexpr LONG kDesktopIconSize = 76;
constexpr LONG kIconsPadding = 8;  // inside the work area

std::vector<std::string> desktop_entries(State& s) {
  std::vector<std::string> names;
  for (std::string p : {"C:\\Users\\" + s.options.user + "\\Desktop", std::string("C:\\Users\\Public\\Desktop")}) {
    std::error_code ec;
    // With the error_code forms, a missing or unreadable folder ends the loop instead of throwing,
    // and the other folder is still listed.
    for (fs::directory_iterator it(windows_to_host(s, p), ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      std::string key = wire::utf8(wire::lower(wire::utf16(p + "\\" + n)));
      auto a = s.file_attributes.find(key);
      if (a != s.file_attributes.end() && (a->second & FILE_ATTRIBUTE_HIDDEN)) continue;
      if (n == "desktop.ini") continue;
      names.push_back(n);
    }
  }
  // A directory walk has no defined order, so sorting is what keeps icons in the same cells from
  // call to call. It compares bytes: upper-case ASCII names come before lower-case ones. A name
  // present in both folders appears twice.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Lays the entries out on the primary monitor's work area, filling each column from top to bottom
// before starting the next one to the right. Without a primary monitor the list is empty.
std::vector<DesktopIcon> desktop_icons(State& s) {
  std::vector<DesktopIcon> icons;
  RECT area{};
  bool found = false;
  for (auto& m : s.monitors) {
    if (m.primary) {
      area = m.work;
      found = true;
    }
  }
  if (!found) return icons;
  // A work area 1032 high gives (1032 - 16) / 80 = 12 rows. At least one row is kept because the
  // count divides the index below.
  const LONG rows = std::max<LONG>(1, (area.bottom - area.top - 2 * kIconsPadding) / kIconCell);
  LONG i = 0;
  for (std::string& name : desktop_entries(s)) {
    // With 12 rows, icon 13 falls in column 1, row 1: left and top are both 8 + 80 + 2 = 90 from
    // the work area's corner.
    const LONG left = area.left + kIconsPadding + (i / rows) * kIconCell + (kIconCell - kDesktopIconSize) / 2;
    const LONG top = area.top + kIconsPadding + (i % rows) * kIconCell + (kIconCell - kDesktopIconSize) / 2;
    icons.push_back({std::move(name), RECT{left, top, left + kDesktopIconSize, top + kDesktopIconSize}});
    ++i;
  }
  return icons;
}

}  // namespace winsim
