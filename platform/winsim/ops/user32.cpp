// Requests standing for user32: windows, messages, hooks, input, monitors, system metrics, icons and
// the clipboard.
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

std::int64_t lparam_of(const Call& c) { return number(c.req, "l", static_cast<std::int64_t>(0)); }

// ---- creating, finding and enumerating windows ----

json on_create_window(Call& c) {
  State& s = c.s;
  Window w;
  w.cls = c.req.value("class", "");
  w.title = c.req.value("title", "");
  w.style = number(c.req, "style", 0);
  w.ex = number(c.req, "ex", 0);
  w.rect = rect_from(field(c.req, "rect"));
  // The window belongs to the process and thread of the calling connection. Destroying it and
  // choosing who hears its changes both depend on these two fields.
  w.pid = c.conn.pid;
  w.tid = c.conn.tid;
  w.id = number(c.req, "id", static_cast<std::int64_t>(0));
  // Read as signed to compare with kMessageOnlyParent. That value is a marker and not a window, so
  // it has to be tested before the lookup, which would fail it.
  auto parent = static_cast<std::int64_t>(c.u64("parent"));
  if (parent == kMessageOnlyParent) {
    w.message_only = true;
  } else if (parent) {
    Window* p = find_window(s, static_cast<std::uint64_t>(parent));
    if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE);  // 1400, as CreateWindowEx reports
    // As on Windows, the parent argument means two things: a WS_CHILD window gets it as its
    // parent, another window gets it as its owner and stays top-level.
    if (w.style & WS_CHILD)
      w.parent = p->hwnd;
    else
      w.owner = p->hwnd;
  }
  w.style &= ~WS_VISIBLE;  // shown after WM_CREATE by the client
  return ok(create_window(s, std::move(w)));
}

json on_destroy_window(Call& c) {
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  // A window of another process is refused, even though its handle is valid.
  if (w->pid != c.conn.pid) return fail(ERROR_ACCESS_DENIED);
  std::vector<std::uint64_t> destroyed;
  destroy_window(c.s, w->hwnd, &destroyed);
  return ok(destroyed);
}

json on_enum(Call& c) {
  json rows = json::array();
  auto parent = c.u64("parent");
  // With a parent its children are listed, and "deep" applies; without one the top-level windows
  // are listed in z-order, and "tid" applies. The other field is not read in either case.
  if (parent) {
    Window* p = find_window(c.s, parent);
    if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE);
    collect_window_rows(c.s, p->children, c.req.value("deep", false), 0, rows);
  } else {
    collect_window_rows(c.s, c.s.z, false, number(c.req, "tid", 0u), rows);
  }
  return ok(rows);
}

json on_find_window_ex(Call& c) {
  State& s = c.s;
  auto parent = static_cast<std::int64_t>(c.u64("parent"));
  std::vector<std::uint64_t> list;
  // Message-only windows are gathered from the window table, so they come in the table's order and
  // not in z-order.
  if (parent == kMessageOnlyParent) {
    for (auto& [h, w] : s.windows)
      if (w.message_only) list.push_back(h);
  } else if (parent) {
    Window* p = find_window(s, static_cast<std::uint64_t>(parent));
    if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    list = p->children;
  } else {
    list = s.z;
  }
  auto after = c.u64("after");
  auto it = list.begin();
  // The search resumes behind this window, which makes repeated calls walk through the matches. A
  // handle that is not in the chosen list is an error, not a search from the start.
  if (after) {
    it = std::find(list.begin(), list.end(), after);
    if (it == list.end()) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    ++it;
  }
  std::string cls = lower8(c.req.value("class", ""));
  // Presence is kept apart from the value: a title of "" matches windows with an empty title,
  // while no title matches all. Classes are compared without regard to case, titles exactly.
  bool by_class = c.req.contains("class"), by_title = c.req.contains("title");
  std::string title = c.req.value("title", "");
  // "order": another window matched too, so the answer depends on z-order (clients keep it apart).
  std::uint64_t found = 0;
  // The loop goes on past the first match just to learn whether there is a second. If A and B both
  // match, the answer is A with "order" set; asked again with "after" A, it is a plain B.
  for (; it != list.end(); ++it) {
    Window* w = find_window(s, *it);
    if (!w) continue;
    if (by_class && lower8(w->cls) != cls) continue;
    if (by_title && w->title != title) continue;
    if (found) return json{{"r", found}, {"order", true}};
    found = w->hwnd;
  }
  if (found) return ok(found);
  return fail(ERROR_SUCCESS, 0);  // FindWindow leaves the last error 0 when nothing matched
}

json on_window_from_point(Call& c) {
  return ok(window_at(c.s, win::POINT{number(c.req, "x", 0), number(c.req, "y", 0)}));
}

json on_get_desktop_window(Call& c) { return ok(c.s.desktop_hwnd); }
// There is no shell window while the shell is not running, so the answer is 0 and not the old
// handle.
json on_get_shell_window(Call& c) { return ok(c.s.explorer.running ? c.s.explorer.progman : 0); }

// ---- foreground, focus, capture, cursor and keys ----

json on_get_foreground_window(Call& c) { return ok(c.s.foreground); }
json on_get_focus(Call& c) { return ok(c.s.focus); }
json on_get_capture(Call& c) { return ok(c.s.capture); }
json on_release_capture(Call& c) {
  set_capture(c.s, 0);
  return ok(true);
}
json on_get_cursor_pos(Call& c) { return ok(json::array({c.s.cursor.x, c.s.cursor.y})); }
json on_get_double_click_time(Call& c) { return ok(c.s.double_click_time); }
// 0x8000 is the bit for a key that is down now. The low bit, pressed since the last call, is not
// reported.
json on_get_async_key_state(Call& c) { return ok(c.s.keys_down.count(number(c.req, "vk", 0)) ? 0x8000 : 0); }
json on_input(Call& c) {
  deliver_input(c.s, c.req);
  return ok(true);
}

// The part of DefWindowProcW the session carries out: WM_SYSCOMMAND SC_MOVE starts the system's move
// loop of a top-level window, in which the window follows the cursor until the left button is
// released (with the button already up the loop ends at once, so nothing starts).
json on_def_window_proc(Call& c) {
  State& s = c.s;
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // The low four bits of a WM_SYSCOMMAND wParam are used by the system and must be masked off: a
  // drag by the caption sends 0xF012, which is SC_MOVE (0xF010) after the mask. The loop keeps the
  // cursor and the window's corner as they were at the start.
  if (number(c.req, "msg", 0u) == WM_SYSCOMMAND && (c.u64("w") & 0xFFF0) == SC_MOVE && w->parent == 0 &&
      s.keys_down.count(VK_LBUTTON))
    s.move_loop = MoveLoop{w->hwnd, s.cursor, w->rect.left, w->rect.top};
  return ok(0);
}

// ---- monitors and metrics ----

json on_monitor_from(Call& c) {
  RECT r;
  if (c.req.contains("hwnd")) {
    Window* w = c.window();
    if (!w) {
      // With MONITOR_DEFAULTTONULL a missing window has no monitor. The other flags must still
      // name one, so a rectangle of one pixel at the origin is looked up in its place.
      if (number(c.req, "flags", 0u) == MONITOR_DEFAULTTONULL) return ok(0);
      r = RECT{0, 0, 1, 1};
    } else {
      r = w->rect;
    }
  } else {
    r = rect_from(field(c.req, "rect"));
  }
  Monitor* m = monitor_of_rect(c.s, r, number(c.req, "flags", 0u));
  return ok(m ? m->id : 0);
}

json on_get_monitor_info(Call& c) {
  auto id = c.u64("monitor");
  for (auto& m : c.s.monitors)
    if (m.id == id) return ok(monitor_json(m));
  return fail(ERROR_INVALID_PARAMETER);  // 87 for a stale monitor handle
}

json on_enum_display_monitors(Call& c) {
  json out = json::array();
  for (auto& m : c.s.monitors) out.push_back(monitor_json(m));
  return ok(out);
}

json on_get_system_metrics(Call& c) {
  State& s = c.s;
  int i = number(c.req, "index", 0);
  // Stays null when no monitor is marked primary; the screen size is then 0 and the scale 1.
  const Monitor* p = nullptr;
  for (auto& m : s.monitors)
    if (m.primary) p = &m;
  RECT v = virtual_screen(s);
  double scale = p ? p->scale : 1;
  switch (i) {
    case SM_CXSCREEN: return ok(p ? p->rect.right - p->rect.left : 0);
    case SM_CYSCREEN: return ok(p ? p->rect.bottom - p->rect.top : 0);
    // Icon sizes follow the primary monitor's scale and are rounded to the nearest pixel: 32 at
    // 1.25 would give 40.
    case SM_CXICON: case SM_CYICON: return ok(static_cast<int>(std::lround(kIconSize * scale)));
    case SM_CXSMICON: case SM_CYSMICON: return ok(static_cast<int>(std::lround(kSmallIconSize * scale)));
    case SM_CXDOUBLECLK: return ok(s.double_click_cx);
    case SM_CYDOUBLECLK: return ok(s.double_click_cy);
    // The left and top of the virtual screen are negative when a monitor lies left of or above the
    // primary one. Width and height are differences for that reason: from -1920 to 1920 is 3840.
    case SM_XVIRTUALSCREEN: return ok(v.left);
    case SM_YVIRTUALSCREEN: return ok(v.top);
    case SM_CXVIRTUALSCREEN: return ok(v.right - v.left);
    case SM_CYVIRTUALSCREEN: return ok(v.bottom - v.top);
    case SM_CMONITORS: return ok(s.monitors.size());
    default: return ok(0);
  }
}

// ---- messages ----

json on_register_window_message(Call& c) {
  // Names are compared in lower case and a known name gives its old id, so programs registering
  // the same name can talk to each other. Clipboard formats registered by name draw from the same
  // table.
  std::string key = lower8(c.req.value("name", ""));
  auto it = c.s.atoms.find(key);
  if (it != c.s.atoms.end()) return ok(it->second);
  return ok(c.s.atoms[key] = c.s.next_atom++);
}

json on_post_message(Call& c) {
  State& s = c.s;
  std::uint64_t h = c.u64("hwnd");
  UINT msg = number(c.req, "msg", 0u);
  if (h == kBroadcastHwnd) {
    // Works on a copy, so a change of the z-order during the loop cannot disturb it. The result of
    // each post is dropped: a broadcast succeeds even when some window could not take the message.
    auto list = s.z;
    for (auto t : list) post_message(s, t, msg, c.u64("w"), lparam_of(c));
    return ok(true);
  }
  if (!h) {  // a thread message to the caller's own thread
    json ev{{"ev", "post"}, {"tid", c.conn.tid}, {"hwnd", 0}, {"msg", msg}, {"w", c.u64("w")}, {"l", lparam_of(c)}};
    // A failed push is an error just when the client's queue has overflowed. For another reason
    // the message is lost and the caller still gets true.
    if (!push(s, c.conn.pid, ev, Delivery::kQuota) && client_overflowed(s, c.conn.pid)) return fail(ERROR_NOT_ENOUGH_QUOTA, false);
    return ok(true);
  }
  if (DWORD e = post_message(s, h, msg, c.u64("w"), lparam_of(c))) return fail(e, false);
  return ok(true);
}

json on_post_thread(Call& c) {
  State& s = c.s;
  DWORD tid = number(c.req, "tid", 0u);
  auto t = s.threads.find(tid);
  // The thread must belong to a process that is still alive. The count comes before the subscript
  // because `[]` would add an empty process under an unknown id.
  if (t == s.threads.end() || !s.processes.count(t->second) || !s.processes[t->second].alive)
    return fail(ERROR_INVALID_THREAD_ID, false);
  // A program of the session without a connection has no queue to post to: the message is dropped
  // and the call succeeds.
  if (s.processes[t->second].connected) {
    json ev{{"ev", "post"}, {"tid", tid}, {"hwnd", 0}, {"msg", number(c.req, "msg", 0u)}, {"w", c.u64("w")}, {"l", lparam_of(c)}};
    if (!push(s, t->second, ev, Delivery::kQuota) && client_overflowed(s, t->second)) return fail(ERROR_NOT_ENOUGH_QUOTA, false);
  }
  return ok(true);
}

// Three kinds of receiver are handled in turn: the input method's control messages, windows of the
// session's own programs, which are answered right here, and windows of connected clients, which
// get an event and are waited for. A time-out reaches the caller as ERROR_TIMEOUT in each of them.
json on_send_message_timeout(Call& c) {
  State& s = c.s;
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  UINT flags = number(c.req, "flags", 0u);
  DWORD timeout = number(c.req, "timeout", 0u);
  auto pit = s.processes.find(w->pid);
  bool connected = pit != s.processes.end() && pit->second.connected;
  // Waits until `done` holds or the time-out has run out. The state lock is released during each
  // wait, which is what lets the answer come in. Waits are cut into steps of kWaitPollStep so that
  // a caller that left or a session that ends is noticed. `done` is asked once more on the way
  // out, so an answer arriving with the deadline still counts.
  auto wait_until_deadline = [&](auto done) {
    // INFINITE is the largest DWORD; taken as milliseconds it would end after about 49 days. The
    // largest time point stands for no deadline, and the wait itself gets the nearer step.
    auto deadline = timeout == INFINITE ? std::chrono::steady_clock::time_point::max()
                                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (!done()) {
      auto step = std::min(deadline, std::chrono::steady_clock::now() + kWaitPollStep);
      s.cv.wait_until(c.lock, step);
      if (std::chrono::steady_clock::now() >= deadline || c.caller_gone() || s.shutting_down) return done();
    }
    return true;
  };
  std::int64_t ime_result = 0;
  switch (ime_control(s, *w, number(c.req, "msg", 0u), c.u64("w"), &ime_result)) {
    case ImeAnswer::kAnswered: return ok(ime_result);
    // A condition that stays false makes the caller wait out its whole time-out, as it would with
    // a window that does not answer.
    case ImeAnswer::kHangs: wait_until_deadline([] { return false; }); return fail(ERROR_TIMEOUT);
    case ImeAnswer::kNotIme: break;
  }
  if (!connected) {
    // A size of WM_GETICON the window never answers: the time-out runs out, hung or not.
    const UINT msg = number(c.req, "msg", 0u);
    const std::uint64_t wp = c.u64("w");
    const bool toolbar = is_tray_toolbar(s, *w);
    if (toolbar) ++s.explorer.toolbar_messages;
    // A hung toolbar still counts its buttons but stalls on their records, busy rather than hung to
    // Windows' test: each such message waits out its time-out.
    const bool toolbar_stalls = toolbar && s.explorer.toolbar_faults.hung && msg != TB_BUTTONCOUNT;
    // The shift is defined for values below 32 only, so the wParam is checked before it selects
    // the bit.
    if ((msg == WM_GETICON && wp < 32 && (w->icon_hangs & (1u << wp))) || toolbar_stalls) {
      if (toolbar) ++s.explorer.toolbar_timeouts;
      wait_until_deadline([] { return false; });
      return fail(ERROR_TIMEOUT);
    }
    // A window whose process has no entry is treated like one of a hung program.
    bool hung = pit == s.processes.end() || pit->second.hung;
    if (!hung) return ok(sim_window_proc(s, *w, msg, wp, lparam_of(c)));
    if (toolbar) ++s.explorer.toolbar_timeouts;
    // With SMTO_ABORTIFHUNG the failure comes at once; without it the caller first waits out the
    // time-out.
    if (!(flags & SMTO_ABORTIFHUNG)) wait_until_deadline([] { return false; });
    if (w->pid == s.explorer.pid) ++s.explorer.unanswered;
    return fail(ERROR_TIMEOUT);
  }
  // A client that stopped reading its events counts as hung (its queue overflowed).
  if ((flags & SMTO_ABORTIFHUNG) && client_overflowed(s, w->pid)) return fail(ERROR_TIMEOUT);
  // The table and this call share the record. The receiver's answer finds it by id and fills it
  // in; after the erase below a late answer finds no entry, while `p` keeps the result readable
  // here.
  auto id = s.next_id++;
  auto p = std::make_shared<Pending>();
  p->target_pid = w->pid;
  s.pending[id] = p;
  push(s, w->pid,
       {{"ev", "send"}, {"tid", w->tid}, {"hwnd", w->hwnd}, {"msg", number(c.req, "msg", 0u)}, {"w", c.u64("w")},
        {"l", lparam_of(c)}, {"id", id}, {"abort_if_hung", (flags & SMTO_ABORTIFHUNG) != 0}},
       Delivery::kAlways);
  bool done = wait_until_deadline([&] { return p->done; });
  s.pending.erase(id);
  // A wait can end with `done` set and still have no result: the record is then marked hung, which
  // counts as a time-out.
  if (!done || p->hung) return fail(ERROR_TIMEOUT);
  return ok(p->result);
}

// ---- hooks ----

json add_hook(Call& c, bool winevent) {
  // Both kinds of hook share one table and one id sequence, and `winevent` tells them apart. The
  // hook belongs to the calling process; its thread is the caller's unless "owner_tid" names
  // another.
  Hook h;
  h.id = c.s.next_id++;
  h.pid = c.conn.pid;
  h.tid = number(c.req, "owner_tid", c.conn.tid);
  h.winevent = winevent;
  h.min = number(c.req, "min", 0u);
  h.max = number(c.req, "max", 0u);
  h.flags = number(c.req, "flags", 0u);
  h.filter_pid = number(c.req, "pid", 0u);
  h.filter_tid = number(c.req, "tid", 0u);
  h.kind = number(c.req, "kind", 0);
  c.s.hooks[h.id] = h;
  return ok(h.id);
}
json on_set_win_event_hook(Call& c) { return add_hook(c, true); }
json on_set_windows_hook_ex(Call& c) { return add_hook(c, false); }

json on_unhook(Call& c) {
  auto it = c.s.hooks.find(c.u64("hook"));
  // A hook of another process gets the same error as an unknown handle and stays in place.
  if (it == c.s.hooks.end() || it->second.pid != c.conn.pid) return fail(ERROR_INVALID_HOOK_HANDLE, false);
  c.s.hooks.erase(it);
  return ok(true);
}

// ---- window changes heard by the owner thread ----

// Who hears a change of a window through the session: the owning thread of a client (sent messages,
// the caller waiting for the answers), or nobody: the session's own programs, a thread that has
// ended, and the caller's own thread, whose procedure the client calls directly around the request.
enum class Owner { kNobody, kClientThread };

// Callers ask once, before a change, and use the answer for both messages around it, so an owner
// that heard the first message is also sent the second.
Owner owner_of(Call& c, const Window& w) {
  auto p = c.s.processes.find(w.pid);
  if (p == c.s.processes.end() || !p->second.connected) return Owner::kNobody;
  if (w.pid == c.conn.pid && w.tid == c.conn.tid) return Owner::kNobody;
  if (!c.s.thread_connections.count(w.tid)) return Owner::kNobody;
  return Owner::kClientThread;
}

// A change of a window of a hung program of the session waits until it answers again, as a change
// of a hung thread's window does on Windows. False: the caller left or the session ends.
bool wait_while_owner_hung(Call& c, DWORD pid) {
  for (;;) {
    // Looked up afresh in each round: the lock is released during the wait, so the process can end
    // or recover meanwhile. A process that is gone or dead also ends the wait with true, and
    // callers then look their window up again.
    auto p = c.s.processes.find(pid);
    if (p == c.s.processes.end() || !p->second.alive || p->second.connected || !p->second.hung) return true;
    if (c.caller_gone() || c.s.shutting_down) return false;
    c.s.cv.wait_for(c.lock, kWaitPollStep);
  }
}

// Sends `msg` to the thread owning `hwnd` and waits, without a time limit, for its answer (the state
// lock is released meanwhile). The reply object, or null when the owner ended, the caller left or
// the session ends.
json send_to_owner(Call& c, const Window& w, UINT msg, std::uint64_t wparam, const char* payload_key, json payload) {
  State& s = c.s;
  auto id = s.next_id++;
  auto p = std::make_shared<Pending>();
  p->target_pid = w.pid;
  json ev{{"ev", "send"}, {"tid", w.tid}, {"hwnd", w.hwnd}, {"msg", msg}, {"w", wparam}, {"l", 0}, {"id", id},
          {"abort_if_hung", false}, {payload_key, std::move(payload)}};
  // Nothing can answer before the record is in the table, because the lock is held from here until
  // the first wait. When the push fails no record is left behind.
  if (!push(s, w.pid, ev, Delivery::kAlways)) return nullptr;
  s.pending[id] = p;
  while (!p->done) {
    if (c.caller_gone() || s.shutting_down) break;
    s.cv.wait_for(c.lock, kWaitPollStep);
  }
  s.pending.erase(id);
  // The reply counts just when the owner has answered. In the other cases the result is null, so
  // callers test for an object before they read from it.
  return p->done && !p->hung ? p->reply : json();
}

json windowpos_json(std::uint64_t after, const RECT& r, UINT flags) {
  // The sides are widened before the subtraction, since a 32-bit difference could overflow: from
  // -2000000000 to 2000000000 is 4000000000. `after` is sent as signed, so the special value -1
  // arrives as -1 and not as a huge number.
  return json{{"after", static_cast<std::int64_t>(after)}, {"x", r.left}, {"y", r.top}, {"cx", std::int64_t{r.right} - r.left},
              {"cy", std::int64_t{r.bottom} - r.top}, {"flags", flags}};
}

// Asks the owner thread to carry a change out itself when it pumps (SWP_ASYNCWINDOWPOS,
// ShowWindowAsync); the caller does not wait.
json post_to_owner(Call& c, const Window& w, json change) {
  // `change` already names the call and its arguments; these fields add the thread and window it
  // is meant for.
  change["ev"] = "async";
  change["tid"] = w.tid;
  change["hwnd"] = w.hwnd;
  if (!push(c.s, w.pid, change, Delivery::kQuota)) return fail(ERROR_NOT_ENOUGH_QUOTA, false);
  return ok(true);
}

// ---- calls on one window ----

json on_is_window(Call& c) { return ok(c.window() != nullptr); }

json on_is_hung_app_window(Call& c) {
  // Programs of the session hang on request; an attached program hangs when it stops reading its events
  // (its threads' pumping is judged in its process, for sent messages).
  Window* w = c.window();
  if (!w) return ok(false);
  auto p = c.s.processes.find(w->pid);
  if (p == c.s.processes.end()) return ok(false);
  return ok(p->second.connected ? client_overflowed(c.s, w->pid) : p->second.hung);
}

json on_is_child(Call& c) {
  Window* w = c.window();
  Window* p = c.window("parent");
  // Climbs from the window towards its root, so a grandchild counts as well. A window is not its
  // own child, because the comparison starts with its parent.
  while (w && p) {
    if (w->parent == p->hwnd) return ok(true);
    w = find_window(c.s, w->parent);
  }
  return ok(false);
}

json on_is_window_visible(Call& c) {
  Window* w = c.window();
  return ok(w && shown(c.s, *w));
}
json on_is_iconic(Call& c) {
  Window* w = c.window();
  return ok(w && (w->style & WS_MINIMIZE) != 0);
}
json on_is_zoomed(Call& c) {
  Window* w = c.window();
  return ok(w && (w->style & WS_MAXIMIZE) != 0);
}

json get_class_name(Call&, Window& w) { return ok(w.cls); }
// Another process's hung window answers nothing; its caption is still read from the session.
json get_window_text(Call&, Window& w) { return ok(w.title); }

json set_window_text(Call& c, Window& w) {
  // Setting the title it already has fires no event, so listeners hear real changes only.
  if (w.title != c.req.value("title", "")) {
    w.title = c.req.value("title", "");
    fire_event(c.s, EVENT_OBJECT_NAMECHANGE, w.hwnd);
  }
  return ok(true);
}

json get_window_thread_process_id(Call&, Window& w) { return ok(json::array({w.pid, w.tid})); }

// Zero is a valid value for these fields, so an unsupported index is reported through `e` and not
// by the result. `e` is left alone on success and must be 0 beforehand.
LONG_PTR get_long(Window& w, int index, DWORD* e) {
  switch (index) {
    case GWL_STYLE: return w.style;
    case GWL_EXSTYLE: return w.ex;
    case GWLP_ID: return w.id;
    // One index covers both relations: the owner is given when there is one, else the parent.
    case GWLP_HWNDPARENT: return static_cast<LONG_PTR>(w.owner ? w.owner : w.parent);
    case GWLP_HINSTANCE: return kModuleBase;
    default: *e = ERROR_INVALID_INDEX; return 0;
  }
}

json get_window_long(Call& c, Window& w) {
  DWORD e = 0;
  LONG_PTR v = get_long(w, number(c.req, "index", 0), &e);
  return e ? fail(e, 0) : ok(v);
}

json set_window_long(Call& c, Window& win) {
  int index = number(c.req, "index", 0);
  LONG_PTR value = number(c.req, "value", static_cast<std::int64_t>(0));
  DWORD e = 0;
  // Reading the old value also checks the index, so an unsupported one fails before anything is
  // sent or changed.
  LONG_PTR old = get_long(win, index, &e);
  if (e) return fail(e, 0);
  std::uint64_t hwnd = win.hwnd;
  Window* w = &win;
  // The two style words are announced to the owner thread before and after the change. Other
  // indexes are written without a message and without waiting for a hung program.
  bool style = index == GWL_STYLE || index == GWL_EXSTYLE;
  Owner owner = style ? owner_of(c, *w) : Owner::kNobody;
  if (style && !wait_while_owner_hung(c, w->pid)) return fail(ERROR_OPERATION_ABORTED, 0);
  if (owner == Owner::kClientThread) {
    json st{{"old", static_cast<DWORD>(old)}, {"new", static_cast<DWORD>(value)}};
    json reply = send_to_owner(c, *w, WM_STYLECHANGING, static_cast<DWORD>(index), "style", st);
    // The lock was released while the owner answered, and the window may be gone. The pointer from
    // before must not be used again, so it is looked up anew.
    if (!(w = c.window())) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // The owner may answer WM_STYLECHANGING with another style, which then replaces the one asked
    // for. Without an answer the caller's value stands.
    if (reply.is_object()) value = static_cast<LONG>(number(field(reply, "style"), "new", static_cast<DWORD>(value)));
    // Read again because the style may have changed while the owner was answering.
    old = get_long(*w, index, &e);
  }
  if (index == GWL_STYLE) {
    bool vis = (value & WS_VISIBLE) != 0;
    // The visible bit is taken out of the new value and kept as it was, and set_visible then makes
    // that change. If a hidden window is given a style with WS_VISIBLE, the other bits are stored
    // first and the window is shown by the next line.
    w->style = static_cast<LONG>(value & ~static_cast<LONG_PTR>(WS_VISIBLE)) | (w->style & WS_VISIBLE);
    set_visible(c.s, *w, vis);
  } else if (index == GWL_EXSTYLE) {
    LONG nv = static_cast<LONG>(value);
    // Removing WS_EX_LAYERED drops the layered attributes, as Windows does.
    if ((w->ex & WS_EX_LAYERED) && !(nv & WS_EX_LAYERED)) w->layered_set = false;
    bool was_top = (w->ex & WS_EX_TOPMOST) != 0;
    w->ex = (nv & ~WS_EX_TOPMOST) | (was_top ? WS_EX_TOPMOST : 0);  // topmost changes only via SetWindowPos
  } else if (index == GWLP_ID) {
    w->id = value;
  } else if (index == GWLP_HWNDPARENT) {
    w->owner = static_cast<std::uint64_t>(value);
  }
  if (owner == Owner::kClientThread) {
    // The new style is read back from the window, because it can differ from the value asked for:
    // the topmost bit, for example, was kept as it was.
    json st{{"old", static_cast<DWORD>(old)}, {"new", static_cast<DWORD>(get_long(*w, index, &e))}};
    send_to_owner(c, *w, WM_STYLECHANGED, static_cast<DWORD>(index), "style", st);
    if (!find_window(c.s, hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  }
  // SetWindowLongPtr returns 0 both for failure and for a previous value of 0; the last error tells.
  return fail(ERROR_SUCCESS, old);
}

json get_class_long(Call& c, Window& w) {
  int index = number(c.req, "index", 0);
  const Process& p = c.s.processes[w.pid];
  if (index == GCLP_HICON) return ok(p.has_class_icons ? p.class_icon : w.icon_big);
  if (index == GCLP_HICONSM) return ok(p.has_class_icons ? p.class_icon_small : w.icon_small);
  return ok(0);
}

json get_layered_window_attributes(Call&, Window& w) {
  // The style bit alone is not enough: after WS_EX_LAYERED is set, or removed and set again, there
  // are no attributes to report until SetLayeredWindowAttributes is called.
  if (!(w.ex & WS_EX_LAYERED) || !w.layered_set) return fail(ERROR_INVALID_PARAMETER);
  return ok(json::array({w.key, w.alpha, w.layered_flags}));
}

json set_layered_window_attributes(Call& c, Window& w) {
  if (!(w.ex & WS_EX_LAYERED)) return fail(ERROR_INVALID_PARAMETER, false);
  w.key = number(c.req, "key", 0u);
  // Alpha is one byte: 256 becomes 0, and a request without it gets 255, fully opaque.
  w.alpha = number(c.req, "alpha", 255u) & 0xFF;
  w.layered_flags = number(c.req, "flags", 0u);
  w.layered_set = true;
  return ok(true);
}

// While the caller's process is under the foreground lock, its calls change windows but never the
// foreground.
class ActivationGuard {
 public:
  // The flag lives in the shared state and applies to whichever code runs under the lock. A guard
  // must therefore not span a wait, which releases the lock. The destructor sets it to false and
  // does not restore it, so guards must not be nested either.
  explicit ActivationGuard(Call& c) : s_(c.s) { s_.no_activation = s_.foreground_locked.count(c.conn.pid) > 0; }
  ~ActivationGuard() { s_.no_activation = false; }
  ActivationGuard(const ActivationGuard&) = delete;
  ActivationGuard& operator=(const ActivationGuard&) = delete;
  bool locked() const { return s_.no_activation; }

 private:
  State& s_;
};

// ShowWindow (ShowWindowAsync with "async"): the owner thread hears WM_WINDOWPOSCHANGING and
// WM_WINDOWPOSCHANGED when the window's visibility or place changes.
json show(Call& c, Window& win) {
  int cmd = number(c.req, "cmd", 0);
  Owner owner = owner_of(c, win);
  bool async = field(c.req, "async") == true;
  if (async && owner == Owner::kClientThread && win.tid != c.conn.tid)
    return post_to_owner(c, win, json{{"call", "ShowWindow"}, {"cmd", cmd}});
  // The session's own programs carry an asynchronous change out at once, hung or not.
  if (!async && !wait_while_owner_hung(c, win.pid)) return fail(ERROR_OPERATION_ABORTED, false);
  // Waiting for a hung owner releases the lock, so the reference passed in may be stale from here
  // on.
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  std::uint64_t hwnd = w->hwnd;
  // ShowWindow returns whether the window was visible before, so this is read before the owner
  // hears of the change.
  bool was = (w->style & WS_VISIBLE) != 0;
  UINT shown = cmd == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  if (owner == Owner::kClientThread) {
    send_to_owner(c, *w, WM_WINDOWPOSCHANGING, 0, "windowpos", windowpos_json(0, w->rect, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | shown));
    if (!(w = c.window())) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  }
  {
    // The block ends the guard before the next message to the owner, which waits with the lock
    // released.
    ActivationGuard guard(c);
    if (!show_window(c.s, *w, cmd)) return fail(ERROR_INVALID_PARAMETER, false);
  }
  // The window may not outlive the change. The answer is then the earlier visibility alone,
  // without a place.
  if (!(w = find_window(c.s, hwnd))) return ok(was);
  // Unlike the message before the change, this one does not claim that place and size are
  // unchanged, since a command such as maximizing alters both. The client gets the same data back
  // for a window of the calling thread, whose procedure it calls itself.
  json pos = windowpos_json(0, w->rect, SWP_NOZORDER | shown);
  if (owner == Owner::kClientThread) send_to_owner(c, *w, WM_WINDOWPOSCHANGED, 0, "windowpos", pos);
  return json{{"r", was}, {"pos", pos}};
}

// SetWindowPos: the owner thread hears WM_WINDOWPOSCHANGING (and may change the place in it) and
// WM_WINDOWPOSCHANGED; with SWP_ASYNCWINDOWPOS it carries the change out itself when it pumps.
json set_window_pos(Call& c, Window& win) {
  WindowPos pos;
  pos.flags = number(c.req, "flags", 0u);
  pos.after = number(c.req, "after", static_cast<std::int64_t>(0));
  pos.x = number(c.req, "x", 0);
  pos.y = number(c.req, "y", 0);
  pos.cx = number(c.req, "cx", 0);
  pos.cy = number(c.req, "cy", 0);
  Owner owner = owner_of(c, win);
  bool async = (pos.flags & SWP_ASYNCWINDOWPOS) != 0;
  if (async && owner == Owner::kClientThread && win.tid != c.conn.tid)
    return post_to_owner(c, win, json{{"call", "SetWindowPos"}, {"after", pos.after}, {"x", pos.x}, {"y", pos.y},
                                      {"cx", pos.cx}, {"cy", pos.cy}, {"flags", pos.flags}});
  // From here on the change is carried out directly, so the flag is not passed on, and it is
  // removed again from the owner's reply below.
  pos.flags &= ~SWP_ASYNCWINDOWPOS;
  if (!async && !wait_while_owner_hung(c, win.pid)) return fail(ERROR_OPERATION_ABORTED, false);
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  if (owner == Owner::kClientThread) {
    // The rectangle carries just the position; width and height are filled in afterwards from the
    // request. Adding them to x and y here could overflow: 2147483000 + 1000 does not fit 32 bits.
    RECT asked{pos.x, pos.y, pos.x, pos.y};
    json changing = windowpos_json(static_cast<std::uint64_t>(pos.after), asked, pos.flags);
    changing["cx"] = pos.cx;
    changing["cy"] = pos.cy;
    json reply = send_to_owner(c, *w, WM_WINDOWPOSCHANGING, 0, "windowpos", changing);
    if (!(w = c.window())) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    // A field missing from the reply keeps the value asked for, and no reply at all leaves the
    // whole request as it was.
    if (const json& changed = field(reply, "windowpos"); changed.is_object()) {
      pos.after = number(changed, "after", pos.after);
      pos.x = number(changed, "x", pos.x);
      pos.y = number(changed, "y", pos.y);
      pos.cx = number(changed, "cx", pos.cx);
      pos.cy = number(changed, "cy", pos.cy);
      pos.flags = number(changed, "flags", pos.flags) & ~SWP_ASYNCWINDOWPOS;
    }
  }
  std::uint64_t hwnd = w->hwnd;
  {
    ActivationGuard guard(c);
    if (!move_window(c.s, *w, pos)) return fail(ERROR_INVALID_PARAMETER, false);
  }
  if (!(w = find_window(c.s, hwnd))) return ok(true);
  // The place is read from the window and not from the request: with SWP_NOSIZE, for example, the
  // cx and cy asked for were not meant to be used.
  json done = windowpos_json(static_cast<std::uint64_t>(pos.after), w->rect, pos.flags);
  if (owner == Owner::kClientThread) send_to_owner(c, *w, WM_WINDOWPOSCHANGED, 0, "windowpos", done);
  return json{{"r", true}, {"pos", done}};
}

json get_window_rect(Call&, Window& w) { return ok(rect_json(w.rect)); }

json set_prop(Call& c, Window& w) {
  w.props[c.req.value("name", "")] = c.u64("value");
  return ok(true);
}

json get_prop(Call& c, Window& w) {
  auto it = w.props.find(c.req.value("name", ""));
  // A missing property answers 0 without an error, so it looks the same as one stored with the
  // value 0.
  return ok(it == w.props.end() ? 0 : it->second);
}

json remove_prop(Call& c, Window& w) {
  auto it = w.props.find(c.req.value("name", ""));
  if (it == w.props.end()) return ok(0);
  auto v = it->second;
  w.props.erase(it);
  return ok(v);
}

json on_set_foreground_window(Call& c) {
  Window* w = c.window();
  if (!w) return ok(false);
  // A hidden top-level window cannot come to the foreground. For a child window the test is
  // skipped, as its own bit does not decide.
  if (!(w->style & WS_VISIBLE) && w->parent == 0) return ok(false);
  ActivationGuard guard(c);
  if (guard.locked()) return ok(false);
  set_foreground(c.s, w->hwnd);
  return ok(true);
}

json set_active_window(Call& c, Window& w) {
  // Taken before the change, because the call returns the window that was active. The session
  // keeps a single value for the active and the foreground window, which GetActiveWindow reads
  // too.
  auto old = c.s.foreground;
  ActivationGuard guard(c);
  set_foreground(c.s, w.hwnd);
  return ok(old);
}

json set_focus(Call& c, Window& w) {
  auto old = c.s.focus;
  c.s.focus = w.hwnd;
  publish_focus(c.s);
  return ok(old);
}

json set_capture_window(Call& c, Window& w) {
  auto old = c.s.capture;
  set_capture(c.s, w.hwnd);
  return ok(old);
}

json get_parent(Call&, Window& w) {
  // Having no parent is no failure: the answer is 0 with the last error cleared, which tells it
  // apart from a bad handle.
  if (w.style & WS_CHILD) return w.parent ? ok(w.parent) : fail(ERROR_SUCCESS, 0);
  return w.owner ? ok(w.owner) : fail(ERROR_SUCCESS, 0);
}

json set_parent(Call& c, Window& w) {
  State& s = c.s;
  auto old = w.parent;
  auto np = c.u64("parent");
  // A window is listed in one place, either among its parent's children or in the z-order, so it
  // leaves the old list before it joins the new one. A parent other than 0 has to exist in the
  // table, or the lookup here gives nothing to work on.
  auto& from = old ? find_window(s, old)->children : s.z;
  from.erase(std::remove(from.begin(), from.end(), w.hwnd), from.end());
  // An unknown parent counts as none and makes the window top-level. A new child goes to the front
  // of the list, which is its top.
  w.parent = find_window(s, np) ? np : 0;
  if (w.parent)
    find_window(s, w.parent)->children.insert(find_window(s, w.parent)->children.begin(), w.hwnd);
  else
    zorder_place(s, w, 0);
  return ok(old ? old : s.desktop_hwnd);
}

json get_ancestor(Call& c, Window& w) {
  State& s = c.s;
  UINT flags = number(c.req, "flags", 0u);
  // A top-level window has the desktop as its ancestor here, while GetParent answers 0 or its
  // owner.
  if (flags == GA_PARENT) return ok(w.parent ? w.parent : s.desktop_hwnd);
  Window* r = &w;
  while (r->parent) r = find_window(s, r->parent);
  // Climbs on from the root through the owners. For a button in a dialog owned by a main window,
  // GA_ROOT gives the dialog and GA_ROOTOWNER the main window. An owner that no longer exists ends
  // the climb.
  if (flags == GA_ROOTOWNER)
    while (r->owner && find_window(s, r->owner)) r = find_window(s, r->owner);
  return ok(r->hwnd);
}

json get_window(Call& c, Window& w) {
  State& s = c.s;
  UINT cmd = number(c.req, "cmd", 0u);
  if (cmd == GW_OWNER) return ok(w.owner);
  if (cmd == GW_CHILD) return ok(w.children.empty() ? 0 : w.children.front());
  // Siblings are the parent's children or, without a parent, the top-level windows. In both lists
  // the front is the topmost, so the next window is the one below.
  auto& list = w.parent ? find_window(s, w.parent)->children : s.z;
  auto it = std::find(list.begin(), list.end(), w.hwnd);
  // A window found in neither place, as a message-only one can be, has no siblings.
  if (it == list.end()) return ok(0);
  switch (cmd) {
    case GW_HWNDFIRST: return ok(list.front());
    case GW_HWNDLAST: return ok(list.back());
    // Both ends of the list answer 0, which is what ends a caller's walk.
    case GW_HWNDNEXT: return ok(it + 1 == list.end() ? 0 : *(it + 1));
    case GW_HWNDPREV: return ok(it == list.begin() ? 0 : *(it - 1));
    default: return fail(ERROR_INVALID_PARAMETER, 0);
  }
}

// The desktop window is no window of the table: its first child is the top of the z-order
// (GetTopWindow(NULL)), its other relations are none.
json on_get_window(Call& c) {
  if (c.u64("hwnd") == c.s.desktop_hwnd) {
    if (number(c.req, "cmd", 0u) == GW_CHILD) return ok(c.s.z.empty() ? 0 : c.s.z.front());
    return ok(0);
  }
  return on_window<get_window>(c);
}

json get_dpi_for_window(Call& c, Window& w) {
  // The window takes the scale of the monitor nearest to it, so one lying outside all monitors
  // still gets a value. With a base of 96, a scale of 1.5 gives 144.
  Monitor* m = monitor_of_rect(c.s, w.rect, MONITOR_DEFAULTTONEAREST);
  return ok(static_cast<int>(std::lround(kBaseDpi * (m ? m->scale : 1.0))));
}

// ---- the clipboard ----

json on_open_clipboard(Call& c) {
  // The clipboard is opened for a thread, and the same thread may open it again. Another thread is
  // refused until it is closed, and a foreign hold refuses even the thread that has it open.
  if (c.s.clipboard_open_tid && c.s.clipboard_open_tid != c.conn.tid) return fail(ERROR_ACCESS_DENIED, false);
  if (clipboard_held_by_foreign_program(c.s)) return fail(ERROR_ACCESS_DENIED, false);
  c.s.clipboard_open_tid = c.conn.tid;
  return ok(true);
}

json on_close_clipboard(Call& c) {
  if (c.s.clipboard_open_tid != c.conn.tid) return fail(ERROR_CLIPBOARD_NOT_OPEN, false);
  c.s.clipboard_open_tid = 0;
  return ok(true);
}

json on_enum_clipboard_formats(Call& c) {
  UINT after = number(c.req, "after", 0u);
  // Callers start with 0 and pass each answer back as "after". The first larger key is taken, so
  // the table has to be walked in ascending order, or formats would be left out. At the end the
  // answer is 0 with the last error cleared.
  for (auto& [f, d] : c.s.clipboard)
    if (f > after) return ok(f);
  return fail(ERROR_SUCCESS, 0);
}

json on_is_clipboard_format_available(Call& c) { return ok(c.s.clipboard.count(number(c.req, "format", 0u)) > 0); }
json on_get_clipboard_sequence_number(Call& c) { return ok(c.s.clipboard_seq); }

// The calls that need the clipboard opened by the calling thread.
template <json (*F)(Call&)>
json with_clipboard_open(Call& c) {
  // The handler is a template argument, so the wrapped call keeps the plain signature that the
  // table registers. When nobody has the clipboard open the check fails too.
  if (c.s.clipboard_open_tid != c.conn.tid) return fail(ERROR_CLIPBOARD_NOT_OPEN, nullptr);
  return F(c);
}

json empty_clipboard(Call& c) {
  c.s.clipboard.clear();
  // Emptying counts as a change, and so does each format set afterwards: emptying and then setting
  // two formats raises the number by 3.
  ++c.s.clipboard_seq;
  return ok(true);
}

json set_clipboard_data(Call& c) {
  // Clipboard bytes need not be valid text, so they travel as hex digits within JSON.
  // GetClipboardData encodes them the same way back.
  c.s.clipboard[number(c.req, "format", 0u)] = wire::unhex(c.req.value("data", ""));
  ++c.s.clipboard_seq;
  return ok(true);
}

json get_clipboard_data(Call& c) {
  auto it = c.s.clipboard.find(number(c.req, "format", 0u));
  if (it == c.s.clipboard.end()) return fail(ERROR_NOT_FOUND);
  return ok(wire::hex(it->second.data(), it->second.size()));
}

}  // namespace

void register_user32_ops(OpTable& t) {
  t.add("create_window", on_create_window);
  t.add("destroy_window", on_destroy_window);
  t.add("enum", on_enum);
  t.add("FindWindowExW", on_find_window_ex);
  t.add("WindowFromPoint", on_window_from_point);
  t.add("GetDesktopWindow", on_get_desktop_window);
  t.add("GetShellWindow", on_get_shell_window);

  t.add("GetForegroundWindow", on_get_foreground_window);
  // Served by the same handler as the line above, so the two calls cannot disagree.
  t.add("GetActiveWindow", on_get_foreground_window);
  t.add("GetFocus", on_get_focus);
  t.add("GetCapture", on_get_capture);
  t.add("ReleaseCapture", on_release_capture);
  t.add("GetCursorPos", on_get_cursor_pos);
  t.add("GetAsyncKeyState", on_get_async_key_state);
  t.add("GetDoubleClickTime", on_get_double_click_time);
  t.add("input", on_input);
  t.add("DefWindowProcW", on_def_window_proc);

  t.add("MonitorFrom", on_monitor_from);
  t.add("GetMonitorInfoW", on_get_monitor_info);
  t.add("EnumDisplayMonitors", on_enum_display_monitors);
  t.add("GetSystemMetrics", on_get_system_metrics);

  t.add("RegisterWindowMessageW", on_register_window_message);
  t.add("PostMessageW", on_post_message);
  t.add("post_thread", on_post_thread);
  t.add("SendMessageTimeoutW", on_send_message_timeout);

  t.add("SetWinEventHook", on_set_win_event_hook);
  t.add("SetWindowsHookExW", on_set_windows_hook_ex);
  t.add("Unhook", on_unhook);

  // These look the window up themselves, because for them a missing window is the answer false and
  // not an invalid handle error.
  t.add("IsWindow", on_is_window);
  t.add("IsHungAppWindow", on_is_hung_app_window);
  t.add("IsChild", on_is_child);
  t.add("IsWindowVisible", on_is_window_visible);
  t.add("IsIconic", on_is_iconic);
  t.add("IsZoomed", on_is_zoomed);
  t.add("GetClassNameW", on_window<get_class_name>);
  t.add("GetWindowTextW", on_window<get_window_text>);
  t.add("SetWindowTextW", on_window<set_window_text>);
  t.add("GetWindowThreadProcessId", on_window<get_window_thread_process_id>);
  t.add("GetWindowLongPtrW", on_window<get_window_long>);
  t.add("SetWindowLongPtrW", on_window<set_window_long>);
  t.add("GetClassLongPtrW", on_window<get_class_long>);
  t.add("GetLayeredWindowAttributes", on_window<get_layered_window_attributes>);
  t.add("SetLayeredWindowAttributes", on_window<set_layered_window_attributes>);
  t.add("show", on_window<show>);
  t.add("SetWindowPos", on_window<set_window_pos>);
  t.add("GetWindowRect", on_window<get_window_rect>);
  t.add("SetPropW", on_window<set_prop>);
  t.add("GetPropW", on_window<get_prop>);
  t.add("RemovePropW", on_window<remove_prop>);
  t.add("SetForegroundWindow", on_set_foreground_window);
  t.add("SetActiveWindow", on_window<set_active_window>);
  t.add("SetFocus", on_window<set_focus>);
  t.add("SetCapture", on_window<set_capture_window>);
  t.add("GetParent", on_window<get_parent>);
  t.add("SetParent", on_window<set_parent>);
  t.add("GetAncestor", on_window<get_ancestor>);
  // Registered through its own function, which deals with the desktop before the window lookup
  // would refuse it.
  t.add("GetWindow", on_get_window);
  t.add("GetDpiForWindow", on_window<get_dpi_for_window>);

  t.add("OpenClipboard", on_open_clipboard);
  t.add("CloseClipboard", on_close_clipboard);
  t.add("EnumClipboardFormats", on_enum_clipboard_formats);
  t.add("IsClipboardFormatAvailable", on_is_clipboard_format_available);
  t.add("GetClipboardSequenceNumber", on_get_clipboard_sequence_number);
  t.add("EmptyClipboard", with_clipboard_open<empty_clipboard>);
  t.add("SetClipboardData", with_clipboard_open<set_clipboard_data>);
  t.add("GetClipboardData", with_clipboard_open<get_clipboard_data>);
}

}  // namespace winsim
