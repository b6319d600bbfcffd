// The stand-in's own controls (platform/win/sim.h and the winsim command line): Explorer faults and
// settings (AppBar refusals and losses, the taskbars' edge), monitors, simulated programs, input, tray
// clicks, popup menus, picker answers, records, the desktop view's screenshot and the session's end.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/win/icon_art.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// ---- Explorer ----

json on_explorer_hung(Call& c) {
  // Without a running Explorer there is no process to mark, and operator[] on the process map
  // below would add an entry for a pid that is not in it.
  if (!c.s.explorer.running) return fail(ERROR_NOT_FOUND, false);
  c.s.processes[c.s.explorer.pid].hung = c.req.value("hung", true);
  c.s.cv.notify_all();  // changes waiting for it go on
  return ok(true);
}

json on_explorer_restart(Call& c) {
  // "host" is applied between two Explorers: it is stored before start_explorer so that the new
  // one starts with it. Any value but "WorkerW" turns desktop_in_workerw off, and a request
  // without "host" keeps the last setting. The reply is built last, so its pid and tray are those
  // of the new Explorer.
  State& s = c.s;
  if (c.req.contains("host")) s.explorer.desktop_in_workerw = field(c.req, "host") == "WorkerW";
  stop_explorer(s, false);
  start_explorer(s);
  if (c.req.value("broadcast", true)) broadcast_taskbar_created(s);
  return ok(json{{"pid", s.explorer.pid}, {"tray", s.explorer.tray}});
}

json on_explorer_stop(Call& c) {
  stop_explorer(c.s, false);
  return ok(true);
}

json on_explorer_start(Call& c) {
  // An Explorer that already runs is not an error: the answer is false, nothing is started and no
  // TaskbarCreated broadcast goes out.
  if (c.s.explorer.running) return ok(false);
  start_explorer(c.s);
  if (c.req.value("broadcast", true)) broadcast_taskbar_created(c.s);
  return ok(true);
}

json on_desktop_list_view(Call& c) { return ok(c.s.explorer.listview); }

json on_fail_app_bar_messages(Call& c) {
  DWORD msg = number(c.req, "msg", 0u);
  // Failures can be set for these two messages only. The count below replaces the one stored
  // earlier instead of adding to it, so a request without "count" sets it back to 0.
  if (msg != ABM_NEW && msg != ABM_SETPOS) return fail(ERROR_INVALID_PARAMETER, false);
  c.s.explorer.app_bar_failures[msg] = number(c.req, "count", 0u);
  return ok(true);
}

json on_forget_app_bar(Call& c) {
  if (!forget_app_bar(c.s, c.u64("hwnd"))) return fail(ERROR_NOT_FOUND, false);
  return ok(true);
}

json on_set_taskbar_edge(Call& c) {
  UINT edge = number(c.req, "edge", static_cast<UINT>(ABE_BOTTOM));
  // The edges are numbered left 0, top 1, right 2 and bottom 3, and `edge` is unsigned, so this
  // one comparison turns away every value that is not an edge.
  if (edge > ABE_BOTTOM) return fail(ERROR_INVALID_PARAMETER, false);
  set_taskbar_edge(c.s, edge);
  return ok(true);
}

// ---- monitors ----

json on_add_monitor(Call& c) {
  const json& r = field(c.req, "rect");
  RECT rc = rect_from(r);
  double scale = number(c.req, "scale", 1.0);
  // The scale test is written as a negated range so that a NaN, for which each comparison is
  // false, is refused too. A rectangle without area is refused as well: [0,0,0,600] has right
  // equal to left.
  if (!r.is_array() || r.size() != 4 || rc.right <= rc.left || rc.bottom <= rc.top || !(scale >= kMinScale && scale <= kMaxScale))
    return fail(ERROR_INVALID_PARAMETER, 0);
  // The monitor must be in the state before its arrival is announced; the id goes back to the
  // caller, who names the monitor by it in later requests.
  const std::uint64_t id = add_monitor(c.s, rc, scale);
  announce_added_monitor(c.s);
  return ok(id);
}

json on_remove_monitor(Call& c) {
  if (!remove_monitor(c.s, c.u64("monitor"))) return fail(ERROR_INVALID_PARAMETER, false);
  return ok(true);
}

// A monitor's resolution (its rectangle) or scale changed in place; either may be left out.
json on_set_monitor(Call& c) {
  const std::uint64_t id = c.u64("monitor");
  auto it = std::find_if(c.s.monitors.begin(), c.s.monitors.end(), [&](const Monitor& m) { return m.id == id; });
  if (it == c.s.monitors.end()) return fail(ERROR_INVALID_PARAMETER, false);
  const json& r = field(c.req, "rect");
  // What the request leaves out is filled in from the monitor as it is now, so the checks and
  // change_monitor below get a full rectangle and scale in either case. A request with only
  // "scale" keeps the resolution.
  RECT rc = r.is_null() ? it->rect : rect_from(r);
  double scale = number(c.req, "scale", it->scale);
  // The shape of "rect" is checked only when one was given, but the size and scale limits hold for
  // the merged values.
  if ((!r.is_null() && (!r.is_array() || r.size() != 4)) || rc.right <= rc.left || rc.bottom <= rc.top ||
      !(scale >= kMinScale && scale <= kMaxScale))
    return fail(ERROR_INVALID_PARAMETER, false);
  if (!change_monitor(c.s, id, rc, scale)) return fail(ERROR_INVALID_PARAMETER, false);
  return ok(true);
}

json on_set_primary_monitor(Call& c) {
  if (!make_primary(c.s, c.u64("monitor"))) return fail(ERROR_INVALID_PARAMETER, false);
  return ok(true);
}

json on_show_desktop(Call& c) { return ok(json{{"shown", toggle_show_desktop(c.s)}}); }

// ---- simulated programs ----

// A window of a simulated program, with the request's class, title, rectangle and styles.
json open_program_window(Call& c, DWORD pid) {
  // Shared by the requests that start a program, open one more window or open an Explorer window.
  // `pid` must already be in s.processes: the lookups below use operator[], which would silently
  // add an empty process for an unknown one. The callers see to that, by creating the process or
  // by checking it first.
  State& s = c.s;
  Window w;
  w.cls = c.req.value("class", "SimAppWindow");
  w.title = c.req.value("title", "App");
  w.rect = rect_from(field(c.req, "rect"));
  w.style = number(c.req, "style", static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  w.ex = number(c.req, "ex", static_cast<LONG>(WS_EX_APPWINDOW));
  w.owner = c.u64("owner");
  w.pid = pid;
  w.tid = s.processes[pid].main_tid;
  // Every program window carries its program's application icon, large and small.
  const DWORD rgb = icon_art::colour_of(s.processes[pid].name);
  w.icon_big = new_icon(s, "application", rgb, kIconSize, pid);
  w.icon_small = new_icon(s, "application", rgb, kSmallIconSize, pid);
  auto h = create_window(s, std::move(w));
  // `w` was moved into create_window, so the style is read from the stored window through its
  // handle. A window opened without WS_VISIBLE does not take the foreground, even when the request
  // asks for it.
  if (c.req.value("foreground", true) && (s.windows[h].style & WS_VISIBLE)) set_foreground(s, h);
  return ok(json{{"pid", pid}, {"tid", s.processes[pid].main_tid}, {"hwnd", h}});
}

json on_start_program(Call& c) {
  std::string image = c.req.value("image", "");
  std::string name = c.req.value("name", "app.exe");
  // The folder is the name up to its first dot: "app.exe" gives C:\Program Files\app\app.exe. A
  // name without a dot is used whole for both parts, since find then returns npos and substr takes
  // everything.
  if (image.empty()) image = "C:\\Program Files\\" + name.substr(0, name.find('.')) + "\\" + name;
  DWORD pid = new_sim_process(c.s, name, image);
  // The start is recorded as a command line holding just the quoted image path, in the same list
  // that shell_execute adds to, so sim.process_starts reports both kinds together.
  keep_latest(c.s.process_starts, json{{"image", image}, {"command_line", "\"" + image + "\""}, {"flags", 0}, {"pid", pid}});
  return open_program_window(c, pid);
}

json on_open_window(Call& c) {
  DWORD pid = number(c.req, "pid", 0u);
  auto it = c.s.processes.find(pid);
  // Only a living simulated program can be given a window this way. An attached program (`real`)
  // is refused, and a request without "pid" looks up process 0.
  if (it == c.s.processes.end() || it->second.real || !it->second.alive) return fail(ERROR_INVALID_PARAMETER);
  return open_program_window(c, pid);
}

json on_open_explorer_window(Call& c) {
  if (!c.s.explorer.running) return fail(ERROR_NOT_FOUND);
  return open_program_window(c, c.s.explorer.pid);
}

// An open-file dialog of a simulated program: its own folder view (SHELLDLL_DefView → SysListView32).
json on_open_file_dialog(Call& c) {
  State& s = c.s;
  DWORD pid = c.req.value("pid", 0u);
  auto p = s.processes.find(pid);
  if (p == s.processes.end() || p->second.real || !p->second.alive) return fail(ERROR_INVALID_PARAMETER);
  // The dialog is owned by the first window in s.z that belongs to the program. With no such
  // window the owner stays 0 and the dialog is opened unowned.
  std::uint64_t owner = 0;
  for (auto h : s.z) {
    if (Window* w = find_window(s, h); w && w->pid == pid) {
      owner = h;
      break;
    }
  }
  // Builds one window of the dialog. `parent` serves two purposes, chosen by the style: a WS_CHILD
  // window gets it as its parent, any other as its owner. So the dialog itself stays a top-level
  // window owned by the program's window, while the view and the list nest inside it.
  auto make = [&](const char* cls, const char* title, std::uint64_t parent, RECT rect, LONG style) {
    Window w;
    w.cls = cls;
    w.title = title;
    w.rect = rect;
    w.style = style | WS_VISIBLE;
    w.pid = pid;
    w.tid = p->second.main_tid;
    if (style & WS_CHILD)
      w.parent = parent;
    else
      w.owner = parent;
    return create_window(s, std::move(w));
  };
  // The frame is 800 by 560. The view and the list share one rectangle inside it, given in the
  // same coordinates as the frame: 10 in from the left and right, 40 down from the top and 60 up
  // from the bottom.
  const RECT frame{300, 200, 1100, 760};
  auto dialog = make("#32770", "打开", owner, frame, WS_POPUP | WS_CAPTION | WS_SYSMENU);
  auto view = make("SHELLDLL_DefView", "", dialog, RECT{310, 240, 1090, 700}, WS_CHILD);
  make("SysListView32", "FolderView", view, RECT{310, 240, 1090, 700}, WS_CHILD);
  set_foreground(s, dialog);
  return ok(dialog);
}

json set_cloaked(Call& c, Window& w) {
  w.cloaked = c.req.value("cloaked", true);
  return ok(true);
}

// Moves the window back and forth by one pixel, `count` times at `per_second` a second, from a
// thread of its own that the session's end waits for.
json on_location_storm(Call& c) {
  State& s = c.s;
  const std::uint64_t hwnd = c.u64("hwnd");
  if (!find_window(s, hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  const int count = c.req.value("count", 0);
  // At least one step a second, as the rate is a divisor in the thread below.
  const int per_second = std::max(1, c.req.value("per_second", 1000));
  // Counted here, under the state lock and before the thread exists, so the session's end cannot
  // miss a thread that has not run yet. The thread holds `s` by reference and relies on that wait
  // for its lifetime.
  ++s.session_threads;
  std::thread([&s, hwnd, count, per_second] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      // The lock is taken anew for each step and dropped at the end of it, so other requests run
      // in between. For that reason the thread keeps the handle and not a Window pointer, and
      // looks the window up again every time.
      Lock lock(s.mu);
      // Each step is due at a time counted from `start`, not from the step before, so delays do
      // not add up: at 1000 a second step 250 is due 250 ms after the start, and a late thread
      // catches up without waiting. The LL constant keeps the product in 64 bits, which an int
      // would overflow from step 2148 on. The predicate lets the thread sleep on through
      // notifications meant for others and wake early only at shutdown.
      s.cv.wait_until(lock, start + std::chrono::microseconds(1'000'000LL * i / per_second), [&s] { return s.shutting_down; });
      Window* w = find_window(s, hwnd);
      if (!w || s.shutting_down) break;
      WindowPos pos;
      pos.flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
      // Even steps go right and odd ones left: from 100 the window goes to 101, then back to 100.
      // An even count therefore ends where it began, unless something else moved the window
      // meanwhile.
      pos.x = w->rect.left + (i % 2 == 0 ? 1 : -1);
      pos.y = w->rect.top;
      WindowChange change(s);
      move_window(s, *w, pos);
    }
    // The loop's lock went out of scope with its last step, also after a break, so it is taken
    // once more here. The count drops under the lock and is then announced, so a waiter on s.cv
    // sees the new value when it wakes.
    Lock lock(s.mu);
    --s.session_threads;
    s.cv.notify_all();
  }).detach();
  return ok(true);
}

json on_close_window(Call& c) {
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  // A program attached over a connection is refused with ERROR_ACCESS_DENIED; the window procedure
  // called below stands in for simulated programs only. The count() test comes first so that
  // operator[] does not add a process that is not there.
  if (c.s.processes.count(w->pid) && c.s.processes[w->pid].connected) return fail(ERROR_ACCESS_DENIED, false);
  sim_window_proc(c.s, *w, WM_CLOSE, 0, 0);
  return ok(true);
}

// Runs `F` on a simulated program that is still running; others fail with ERROR_INVALID_PARAMETER.
template <json (*F)(Call&, Process&)>
json on_program(Call& c) {
  // The shared gate for requests on one program. `F` gets the entry of the process map by
  // reference, so what it changes is kept. A request without "pid" looks up process 0.
  auto it = c.s.processes.find(number(c.req, "pid", 0u));
  if (it == c.s.processes.end() || it->second.connected || !it->second.alive) return fail(ERROR_INVALID_PARAMETER, false);
  return F(c, it->second);
}

json exit_program(Call& c, Process& p) {
  end_process(c.s, p.pid, number(c.req, "code", 0u));
  return ok(true);
}

json set_program_hung(Call& c, Process& p) {
  p.hung = c.req.value("hung", true);
  // Threads waiting on s.cv wake and look at the hung flag again, rather than sleeping on until
  // their next timeout.
  c.s.cv.notify_all();
  return ok(true);
}

json set_fullscreen(Call& c, Window& w) {
  // Going full screen keeps the present rectangle in w.normal, trades caption and sizing frame for
  // WS_POPUP and covers the whole nearest monitor. Leaving takes the rectangle from w.normal and
  // sets the caption and frame bits again; the earlier style itself is not kept.
  if (c.req.value("fullscreen", true)) {
    if (Monitor* m = monitor_of_rect(c.s, w.rect, MONITOR_DEFAULTTONEAREST)) {
      w.normal = w.rect;
      w.style = (w.style & ~(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP;
      w.rect = m->rect;
    }
  } else {
    w.style = (w.style & ~WS_POPUP) | WS_CAPTION | WS_THICKFRAME;
    w.rect = w.normal;
  }
  // The fields were written directly and not through move_window, so the location event has to be
  // fired here. It goes out even when no monitor was found and the window stayed as it was.
  fire_event(c.s, EVENT_OBJECT_LOCATIONCHANGE, w.hwnd);
  return ok(true);
}

json set_title(Call& c, Window& w) {
  w.title = c.req.value("title", "");
  // Hooks and observers learn of a new title only through this event, as assigning the field tells
  // nobody.
  fire_event(c.s, EVENT_OBJECT_NAMECHANGE, w.hwnd);
  return ok(true);
}

json set_page_url(Call& c, Window& w) {
  w.page_url = c.req.value("url", "");
  return ok(true);
}

// One page per window: a test loading a window's page itself claims it, and the views yield it.
json claim_page(Call& c, Window& w) {
  w.page_claimed = c.req.value("claimed", true);
  return ok(true);
}

// ---- input and the notification area ----

// One input, or with "inputs" several delivered in order at the same instant (a double click that no
// scheduling delay can pull apart).
json on_input(Call& c) {
  // contains() comes first because operator[] on a json object that is not const would insert a
  // null for a missing key. If "inputs" is there but is no array, the request itself is delivered
  // as a single input.
  if (c.req.contains("inputs") && c.req["inputs"].is_array()) {
    for (const json& one : c.req["inputs"]) deliver_input(c.s, one);
    return ok(true);
  }
  deliver_input(c.s, c.req);
  return ok(true);
}

json on_set_double_click(Call& c) {
  // All three values are written every time: one left out of the request goes back to its default
  // (500 ms, 4 by 4 pixels) and does not keep what an earlier request set. An empty request thus
  // restores the defaults.
  c.s.double_click_time = c.req.value("time", 500u);
  c.s.double_click_cx = c.req.value("cx", 4);
  c.s.double_click_cy = c.req.value("cy", 4);
  return ok(true);
}

json on_set_foreground_lock(Call& c) {
  const DWORD pid = c.req.value("pid", 0u);
  if (c.req.value("locked", true))
    c.s.foreground_locked.insert(pid);
  else
    c.s.foreground_locked.erase(pid);
  return ok(true);
}

json topmost_changes(Call&, Window& w) { return ok(w.topmost_changes); }

// Low-level hooks of `kind`, or with `event` the WinEvent hooks whose range holds that event.
json on_hook_count(Call& c) {
  const int kind = c.req.value("kind", 0);
  const DWORD event = c.req.value("event", 0u);
  unsigned n = 0;
  for (auto& [id, h] : c.s.hooks) {
    // The conditional binds more loosely than &&, so this is one whole test or the other. With a
    // nonzero event, `kind` is ignored and both ends of the hook's range count: a hook from 10 to
    // 20 is counted for event 20 but not for 21. With event 0 only hooks that are not WinEvent
    // hooks are compared by kind.
    if (event ? h.winevent && h.min <= event && event <= h.max : !h.winevent && h.kind == kind) ++n;
  }
  return ok(n);
}

// ---- UI Automation ----

json on_uia_failure(Call& c) {
  const std::string name = c.req.value("name", "");
  const DWORD hr = c.req.value("hr", 0u);
  // Three cases: no name clears every failure, a name with hr 0 removes that one, and a name with
  // any other hr sets or replaces it. As 0 is S_OK, it can serve as the sign for removal.
  if (name.empty())
    c.s.uia_failures.clear();
  else if (hr == 0)
    c.s.uia_failures.erase(name);
  else
    c.s.uia_failures[name] = hr;
  return ok(true);
}

json on_uia_invocations(Call& c) { return ok(c.s.uia_invocations); }

json on_tray_icons(Call& c) {
  json out = json::array();
  for (auto& t : c.s.tray)
    out.push_back(json{{"hwnd", t.hwnd}, {"id", t.uid}, {"callback", t.callback}, {"tip", t.tip}, {"version", t.version},
                       {"icon", t.icon}});
  return ok(out);
}

json on_overflow_faults(Call& c) {
  // The request describes the complete set of faults: each one it leaves out is switched off, so
  // an empty request clears them all.
  OverflowFaults& f = c.s.explorer.overflow_faults;
  f.chevron_ignored = c.req.value("chevron_ignored", false);
  f.refuses_hide = c.req.value("refuses_hide", false);
  f.chevron_unnamed = c.req.value("chevron_unnamed", false);
  f.refuses_show = c.req.value("refuses_show", false);
  return ok(true);
}

json on_toolbar_faults(Call& c) {
  // As with the overflow faults, what is left out goes back to off or 0, so a test has to name all
  // the faults it wants at once.
  ToolbarFaults& f = c.s.explorer.toolbar_faults;
  f.hung = c.req.value("hung", false);
  f.corrupt = c.req.value("corrupt", false);
  f.buttons = number(c.req, "buttons", 0u);
  return ok(true);
}

json on_toolbar_record(Call& c) {
  return ok(json{{"messages", c.s.explorer.toolbar_messages}, {"timeouts", c.s.explorer.toolbar_timeouts}});
}

json on_explorer_unanswered(Call& c) { return ok(c.s.explorer.unanswered); }

json on_process_opens(Call& c) { return ok(c.s.process_opens); }

// Where Explorer shows the icon: on the taskbar, or only in the overflow flyout.
json on_set_tray_promoted(Call& c) {
  State& s = c.s;
  auto hwnd = c.u64("hwnd");
  UINT uid = number(c.req, "id", 0u);
  // An icon is known by window and id together, as one window may own several icons and different
  // windows may use the same id.
  auto it = std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) { return t.hwnd == hwnd && t.uid == uid; });
  if (it == s.tray.end()) return fail(ERROR_NOT_FOUND, false);
  it->promoted = c.req.value("promoted", true);
  // The event wants the icon's index in s.tray, which is the distance of the iterator from the
  // beginning. It is fired whether or not `promoted` really changed.
  fire_tray_event(s, EVENT_OBJECT_REORDER, static_cast<std::size_t>(it - s.tray.begin()));
  return ok(true);
}

json on_click_tray_icon(Call& c) {
  State& s = c.s;
  auto hwnd = c.u64("hwnd");
  // Without "mouse" the click is the release of the left button.
  UINT uid = number(c.req, "id", 0u), mouse = number(c.req, "mouse", static_cast<UINT>(WM_LBUTTONUP));
  auto it = std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) { return t.hwnd == hwnd && t.uid == uid; });
  // An unknown icon and a click that click_tray_icon could not carry out get the same answer, so a
  // caller cannot tell them apart by the error.
  if (it == s.tray.end() || !click_tray_icon(s, *it, mouse)) return fail(ERROR_NOT_FOUND, false);
  return ok(true);
}

// ---- the popup menu on screen ----

json on_popup_menu(Call& c) { return ok(c.s.popup.serial ? popup_menu_json(c.s.popup) : json()); }

json on_choose_popup_menu_item(Call& c) {
  State& s = c.s;
  // A serial of 0 means that no menu is on screen.
  if (!s.popup.serial) return fail(ERROR_NOT_FOUND, false);
  const json& id = field(c.req, "id");
  const json& text = field(c.req, "text");
  for (auto& i : s.popup.items) {
    if (i.flags & MF_SEPARATOR) continue;
    // A numeric "id" decides alone, and "text" is looked at only without one. Both texts pass
    // through menu_label before they are compared, so the request may use the item's raw text or
    // its label. With neither field nothing matches and the request ends in ERROR_NOT_FOUND.
    bool match = id.is_number() ? as_number<std::uint64_t>(id, "id") == i.id
                                : text.is_string() && menu_label(i.text) == menu_label(text.get<std::string>());
    if (!match) continue;
    // The first match settles the request: if it cannot be chosen the answer is an error, and a
    // later item with the same id or label is not tried.
    if (!popup_item_choosable(i)) return fail(ERROR_INVALID_PARAMETER, false);
    end_popup_menu(s, i.id);
    return ok(true);
  }
  return fail(ERROR_NOT_FOUND, false);
}

json on_dismiss_popup_menu(Call& c) {
  if (!c.s.popup.serial) return fail(ERROR_NOT_FOUND, false);
  // Ending the menu with 0 means that nothing was chosen, as TrackPopupMenu returns 0 for a
  // cancelled menu.
  end_popup_menu(c.s, 0);
  return ok(true);
}

// ---- pickers and records ----

json on_push_picker_answer(Call& c) {
  // Answers form a queue: each serves one dialog, in the order they were pushed. A request without
  // "paths" queues an empty list.
  c.s.picker_answers.push_back(c.req.value("paths", json::array()));
  return ok(true);
}

json on_picker(Call& c) {  // a dialog asks for its answer
  // With nothing queued the dialog gets an empty list at once and does not wait, the same answer
  // as a queued one without paths.
  if (c.s.picker_answers.empty()) return ok(json::array());
  // Copied before pop_front, which destroys the element that front() refers to.
  json a = c.s.picker_answers.front();
  c.s.picker_answers.pop_front();
  return ok(a);
}

json on_shell_executions(Call& c) { return ok(c.s.shell_executions); }
json on_process_starts(Call& c) { return ok(c.s.process_starts); }

json on_window_moves(Call& c) {
  Window* w = c.window();
  // The failure carries an empty array, so the result is a list in either case.
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, json::array());
  json out = json::array();
  // Each row holds the rectangle's left, top, right and bottom, then the value stored beside it.
  for (const auto& [r, t] : w->moves) out.push_back(json::array({r.left, r.top, r.right, r.bottom, t}));
  return ok(out);
}

json on_state(Call& c) {
  State& s = c.s;
  json windows = json::array();
  collect_window_rows(s, s.z, true, 0, windows);
  json mons = json::array();
  for (auto& m : s.monitors) mons.push_back(monitor_json(m));
  // The inner braces become a json object when every element is a pair starting with a string, as
  // under "explorer", and an array otherwise: "cursor" is [x, y]. "appbars" is only the number of
  // AppBars.
  return ok(json{{"windows", windows}, {"monitors", mons}, {"foreground", s.foreground},
                 {"explorer", {{"running", s.explorer.running}, {"pid", s.explorer.pid}, {"tray", s.explorer.tray},
                               {"listview", s.explorer.listview}, {"appbar_state", s.explorer.appbar_state},
                               {"unanswered", s.explorer.unanswered}}},
                 {"appbars", s.appbars.size()}, {"cursor", {s.cursor.x, s.cursor.y}}});
}

// ---- the desktop view and the session's end ----

json on_screenshot(Call& c) {
  std::string path = c.req.value("path", "");
  c.lock.unlock();  // the browser reads the desktop view, which takes the state lock
  auto st = screenshot(c.s, path, c.req.value("until_shown", ""));
  // The lock is taken again before anything is returned, on failure too, because the handler was
  // entered with it held. While it was open other requests may have changed the state, so nothing
  // read from the state earlier could be relied on here.
  c.lock.lock();
  // The failure is put together by hand because screenshot gives an error text and not a Windows
  // error code.
  if (!st) return json{{"r", false}, {"error", st.error()}};
  return ok(true);
}

json on_shutdown(Call&) { return reply_then_shutdown(true); }

// A program gets this long to answer each of the two messages at the session's end, as Windows waits
// for a program before it ends it anyway.
constexpr auto kEndSessionAnswer = std::chrono::seconds(5);

// What the session's end needs to know of a window, copied out of the state. The lock is released
// while answers are awaited, so a window may be gone by its turn; a copied handle stays usable
// where a pointer would not.
struct EndingWindow {
  std::uint64_t hwnd = 0;
  DWORD tid = 0;
};

// Sends `msg` to a window of an attached program and waits for the answer until `deadline`; none when
// none came (the program is busy, hung or gone).
std::optional<std::int64_t> send_until(Call& c, DWORD pid, const EndingWindow& w, UINT msg, WPARAM wparam, LPARAM lparam,
                                       std::chrono::steady_clock::time_point deadline) {
  // The answer comes back through the "reply" request: on_reply finds the Pending by the id sent
  // in the event, fills in `done`, `hung` and `result` and notifies s.cv. Both sides work under
  // the state lock, which the wait below releases.
  State& s = c.s;
  const auto id = s.next_id++;
  auto p = std::make_shared<Pending>();
  p->target_pid = pid;
  s.pending[id] = p;
  const json ev{{"ev", "send"}, {"tid", w.tid}, {"hwnd", w.hwnd}, {"msg", msg}, {"w", wparam}, {"l", lparam},
                {"id", id}, {"abort_if_hung", false}};
  // If the event cannot be handed over there is nothing to wait for, and the result is none
  // straight away. Otherwise the wait runs in steps of kWaitPollStep, since a caller that has gone
  // is noticed by asking and need not notify s.cv. With the deadline already past, the message is
  // still sent but the loop is not entered.
  if (push(s, pid, ev, Delivery::kAlways)) {
    while (!p->done && std::chrono::steady_clock::now() < deadline && !c.caller_gone() && !s.shutting_down)
      s.cv.wait_until(c.lock, std::min(deadline, std::chrono::steady_clock::now() + kWaitPollStep));
  }
  // Removed on every path, answered or not, so that an answer arriving too late finds no entry in
  // on_reply and is dropped.
  s.pending.erase(id);
  // A reply marked hung counts as no answer, and its result is not used.
  if (!p->done || p->hung) return std::nullopt;
  return p->result;
}

// The end of the user's session (log off or shut down) as Windows runs it for the attached programs
// other than the caller: each top-level window is asked (WM_QUERYENDSESSION), then told
// (WM_ENDSESSION), a program within kEndSessionAnswer for each round; then every one of them is ended,
// windows or not. A program that says no keeps the session (WM_ENDSESSION FALSE) unless it is forced.
json on_end_session(Call& c) {
  State& s = c.s;
  const LPARAM why = c.req.value("logoff", false) ? ENDSESSION_LOGOFF : 0;
  // Programs and windows are collected before the first message goes out, because the waits
  // release the lock and s.processes and s.windows may change meanwhile.
  std::map<DWORD, std::vector<EndingWindow>> programs;
  // The bare programs[pid] adds an empty list, which is how a program without windows gets into
  // the round that ends them.
  for (auto& [pid, p] : s.processes)
    if (p.connected && p.alive && pid != c.conn.pid) programs[pid];
  // count() keeps the programs chosen above as the only ones: without it, operator[] would add the
  // caller and the simulated programs too.
  for (auto& [h, w] : s.windows)
    if (w.parent == 0 && !w.message_only && programs.count(w.pid)) programs[w.pid].push_back({h, w.tid});
  json refused = json::array();
  for (auto& [pid, windows] : programs) {
    // One deadline for all windows of the program: if the first takes 4 of the 5 seconds, the
    // second has 1 left. The next program starts with a fresh one, so the whole round can take 5
    // seconds for each program.
    const auto deadline = std::chrono::steady_clock::now() + kEndSessionAnswer;
    bool agreed = true;
    // Only an answer of 0 is a refusal; a window that gives no answer in time does not hold up the
    // session. The remaining windows are asked even after one has refused.
    for (const EndingWindow& w : windows)
      if (auto answer = send_until(c, pid, w, WM_QUERYENDSESSION, 0, why, deadline); answer && *answer == 0) agreed = false;
    if (!agreed) refused.push_back(pid);
  }
  const bool ending = refused.empty() || c.req.value("force", false);
  // Every program hears the outcome, those that refused included. Here the answers only pace the
  // round; their values are ignored.
  for (auto& [pid, windows] : programs) {
    const auto deadline = std::chrono::steady_clock::now() + kEndSessionAnswer;
    for (const EndingWindow& w : windows) (void)send_until(c, pid, w, WM_ENDSESSION, ending ? TRUE : FALSE, why, deadline);
  }
  if (!ending) return ok(json{{"ended", false}, {"refused", refused}});
  json ended = json::array();
  for (auto& [pid, windows] : programs) {
    // Looked up anew, because a program may have exited by itself during the waits. One that did
    // is not listed under "programs".
    auto p = s.processes.find(pid);
    if (p == s.processes.end() || !p->second.alive) continue;
    // For an attached program the pid is that of a process on the host, so it is ended there;
    // SIGKILL cannot be caught or ignored.
    if (p->second.real) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ended.push_back(pid);
  }
  // With "force" the session ends although "refused" may name programs that said no.
  return ok(json{{"ended", true}, {"refused", refused}, {"programs", ended}});
}

// A text FormatMessageW gives for a code (a failure's message); an empty text removes it.
json on_system_message(Call& c) {
  const DWORD code = static_cast<DWORD>(c.u64("code"));
  const std::string text = c.req.value("text", "");
  if (text.empty()) c.s.system_messages.erase(code);
  else c.s.system_messages[code] = text;
  return ok(true);
}

}  // namespace

// Handlers that take a Process& are entered through on_program, so its checks run before them, and
// those that take a Window& through on_window.
void register_sim_ops(OpTable& t) {
  t.add("sim.system_message", on_system_message);
  t.add("sim.explorer_hung", on_explorer_hung);
  t.add("sim.end_session", on_end_session);
  t.add("sim.explorer_restart", on_explorer_restart);
  t.add("sim.explorer_stop", on_explorer_stop);
  t.add("sim.explorer_start", on_explorer_start);
  t.add("sim.desktop_list_view", on_desktop_list_view);
  t.add("sim.fail_app_bar_messages", on_fail_app_bar_messages);
  t.add("sim.forget_app_bar", on_forget_app_bar);
  t.add("sim.set_taskbar_edge", on_set_taskbar_edge);

  t.add("sim.add_monitor", on_add_monitor);
  t.add("sim.remove_monitor", on_remove_monitor);
  t.add("sim.set_monitor", on_set_monitor);
  t.add("sim.set_primary_monitor", on_set_primary_monitor);
  t.add("sim.show_desktop", on_show_desktop);

  t.add("sim.start_program", on_start_program);
  t.add("sim.open_window", on_open_window);
  t.add("sim.close_window", on_close_window);
  t.add("sim.exit_program", on_program<exit_program>);
  t.add("sim.set_program_hung", on_program<set_program_hung>);
  t.add("sim.set_fullscreen", on_window<set_fullscreen, true>);
  t.add("sim.open_explorer_window", on_open_explorer_window);
  t.add("sim.open_file_dialog", on_open_file_dialog);
  t.add("sim.set_cloaked", on_window<set_cloaked, true>);
  t.add("sim.location_storm", on_location_storm);
  t.add("sim.topmost_changes", on_window<topmost_changes>);
  t.add("sim.set_title", on_window<set_title, true>);
  t.add("sim.set_page_url", on_window<set_page_url, true>);
  t.add("sim.claim_page", on_window<claim_page, true>);

  t.add("sim.input", on_input);
  t.add("sim.set_double_click", on_set_double_click);
  t.add("sim.set_foreground_lock", on_set_foreground_lock);
  t.add("sim.hook_count", on_hook_count);
  t.add("sim.uia_failure", on_uia_failure);
  t.add("sim.uia_invocations", on_uia_invocations);
  t.add("sim.tray_icons", on_tray_icons);
  t.add("sim.overflow_faults", on_overflow_faults);
  t.add("sim.toolbar_faults", on_toolbar_faults);
  t.add("sim.toolbar_record", on_toolbar_record);
  t.add("sim.explorer_unanswered", on_explorer_unanswered);
  t.add("sim.process_opens", on_process_opens);
  t.add("sim.set_tray_promoted", on_set_tray_promoted);
  t.add("sim.click_tray_icon", on_click_tray_icon);

  t.add("sim.popup_menu", on_popup_menu);
  t.add("sim.choose_popup_menu_item", on_choose_popup_menu_item);
  t.add("sim.dismiss_popup_menu", on_dismiss_popup_menu);

  t.add("sim.push_picker_answer", on_push_picker_answer);
  t.add("sim.picker", on_picker);
  t.add("sim.shell_executions", on_shell_executions);
  t.add("sim.process_starts", on_process_starts);
  t.add("sim.state", on_state);
  t.add("sim.window_moves", on_window_moves);

  t.add("screenshot", on_screenshot);
  t.add("sim.shutdown", on_shutdown);
}

}  // namespace winsim
