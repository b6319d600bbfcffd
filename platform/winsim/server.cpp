// The session server: the Unix-domain socket, one thread per connection, and the request handlers.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/win/wire.h"
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;
namespace fs = std::filesystem;

struct Server {
  State state;
  int listen_fd = -1;
  std::thread acceptor;
};

namespace {

json ok(json r) { return json{{"r", std::move(r)}}; }
json fail(DWORD e, json r = nullptr) { return json{{"r", std::move(r)}, {"e", e}}; }

std::string lower8(const std::string& s) { return wire::utf8(wire::lower(wire::utf16(s))); }

std::uint64_t u64(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || !it->is_number()) return 0;
  return it->is_number_integer() && it->get<std::int64_t>() < 0 ? static_cast<std::uint64_t>(it->get<std::int64_t>())
                                                                 : it->get<std::uint64_t>();
}

bool host_pid_exists(DWORD pid) { return pid > 0 && pid < 4194304 * 2 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

std::string host_process_name(DWORD pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name.empty() ? "process.exe" : name + ".exe";
}

bool peer_gone(int fd) {
  char c;
  ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool visible_chain(State& s, const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!(c->style & WS_VISIBLE)) return false;
    c = c->parent ? find_window(s, c->parent) : nullptr;
  }
  return true;
}

bool contains(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void collect(State& s, const std::vector<std::uint64_t>& list, bool deep, DWORD tid, json& rows) {
  for (auto h : list) {
    Window* w = find_window(s, h);
    if (!w) continue;
    if (!tid || w->tid == tid) rows.push_back(window_row(*w));
    if (deep) collect(s, w->children, true, tid, rows);
  }
}

json monitor_json(const Monitor& m) {
  return json{{"id", m.id}, {"rect", rect_json(m.rect)}, {"work", rect_json(m.work)}, {"primary", m.primary},
              {"scale", m.scale}, {"device", m.device}};
}

// Moves and sizes a window, keeping minimised/maximised bookkeeping, and raises the events Windows raises.
json set_window_pos(State& s, const json& req) {
  Window* w = find_window(s, u64(req, "hwnd"));
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  UINT flags = req.value("flags", 0u);
  std::int64_t after = req.value("after", static_cast<std::int64_t>(0));
  RECT old = w->rect;
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    LONG x = (flags & SWP_NOMOVE) ? w->rect.left : req.value("x", 0);
    LONG y = (flags & SWP_NOMOVE) ? w->rect.top : req.value("y", 0);
    LONG cx = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : std::max(0, req.value("cx", 0));
    LONG cy = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : std::max(0, req.value("cy", 0));
    w->rect = RECT{x, y, x + cx, y + cy};
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normal = w->rect;
  }
  if (!(flags & SWP_NOZORDER) && !w->message_only) zorder_place(s, *w, after);
  if (flags & SWP_SHOWWINDOW) set_visible(s, *w, true);
  if (flags & SWP_HIDEWINDOW) set_visible(s, *w, false);
  w = find_window(s, u64(req, "hwnd"));
  if (!(flags & SWP_NOACTIVATE) && w && w->parent == 0 && (w->style & WS_VISIBLE) && !(w->ex & WS_EX_NOACTIVATE))
    set_foreground(s, w->hwnd);
  if (w && (old.left != w->rect.left || old.top != w->rect.top || old.right != w->rect.right ||
            old.bottom != w->rect.bottom)) {
    fire_event(s, EVENT_OBJECT_LOCATIONCHANGE, w->hwnd);
    // The owner hears the new place and size (posted, where Windows sends them).
    auto p = s.processes.find(w->pid);
    if (p != s.processes.end() && p->second.connected) {
      auto pack = [](LONG lo, LONG hi) { return static_cast<std::int64_t>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi))); };
      if (old.left != w->rect.left || old.top != w->rect.top) post_message(s, w->hwnd, WM_MOVE, 0, pack(w->rect.left, w->rect.top));
      if (old.right - old.left != w->rect.right - w->rect.left || old.bottom - old.top != w->rect.bottom - w->rect.top)
        post_message(s, w->hwnd, WM_SIZE, 0, pack(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
    }
  }
  return ok(true);
}

json show_window(State& s, Window& w, int cmd) {
  bool was = (w.style & WS_VISIBLE) != 0;
  bool minimized = (w.style & WS_MINIMIZE) != 0;
  auto restore = [&]() {
    if (minimized) fire_event(s, EVENT_SYSTEM_MINIMIZEEND, w.hwnd);
    w.style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    w.rect = w.normal;
  };
  bool activate = false;
  switch (cmd) {
    case SW_HIDE:
      set_visible(s, w, false);
      if (s.foreground == w.hwnd) s.foreground = 0;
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
      if (!minimized) {
        if (!(w.style & WS_MAXIMIZE)) w.normal = w.rect;
        w.style |= WS_MINIMIZE;
        w.style &= ~WS_MAXIMIZE;
        w.rect = RECT{-32000, -32000, -31840, -31972};
        fire_event(s, EVENT_SYSTEM_MINIMIZESTART, w.hwnd);
      }
      set_visible(s, w, true);
      if (s.foreground == w.hwnd) s.foreground = 0;
      break;
    case SW_SHOWMAXIMIZED: {
      if (minimized) fire_event(s, EVENT_SYSTEM_MINIMIZEEND, w.hwnd);
      if (!(w.style & (WS_MINIMIZE | WS_MAXIMIZE))) w.normal = w.rect;
      w.style = (w.style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      if (Monitor* m = monitor_of_rect(s, w.normal, MONITOR_DEFAULTTONEAREST)) w.rect = m->work;
      set_visible(s, w, true);
      activate = true;
      break;
    }
    case SW_SHOWNOACTIVATE:
      if (minimized) restore();
      set_visible(s, w, true);
      break;
    case SW_SHOW:
      set_visible(s, w, true);
      activate = true;
      break;
    case SW_SHOWNA:
      set_visible(s, w, true);
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER, false);
  }
  if (activate && w.parent == 0 && !(w.ex & WS_EX_NOACTIVATE)) set_foreground(s, w.hwnd);
  return ok(was);
}

LONG_PTR get_long(State& s, Window& w, int index, DWORD* e) {
  switch (index) {
    case GWL_STYLE: return w.style;
    case GWL_EXSTYLE: return w.ex;
    case GWLP_ID: return w.id;
    case GWLP_HWNDPARENT: return static_cast<LONG_PTR>(w.owner ? w.owner : w.parent);
    case GWLP_HINSTANCE: return 0x140000000;
    default: (void)s; *e = ERROR_INVALID_INDEX; return 0;
  }
}

}  // namespace

// ---- processes ----
DWORD new_sim_process(State& s, const std::string& name, const std::string& image) {
  DWORD pid = s.next_sim_pid;
  s.next_sim_pid += 4;
  Process p;
  p.pid = pid;
  p.name = name;
  p.image = image;
  p.main_tid = pid + 4;
  s.processes[pid] = p;
  return pid;
}

void end_process(State& s, DWORD pid, DWORD code) {
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.alive) return;
  std::vector<std::uint64_t> mine;
  for (auto& [h, w] : s.windows)
    if (w.pid == pid && w.parent == 0) mine.push_back(h);
  for (auto h : mine) destroy_window(s, h, nullptr);
  for (auto h = s.hooks.begin(); h != s.hooks.end();) h = h->second.pid == pid ? s.hooks.erase(h) : std::next(h);
  if (s.clipboard_open_tid && s.threads.count(s.clipboard_open_tid) && s.threads[s.clipboard_open_tid] == pid)
    s.clipboard_open_tid = 0;
  for (auto& [id, p] : s.pending)
    if (p->target_pid == pid) p->done = true, p->hung = true;
  drop_popup_menu_of(s, pid);
  it = s.processes.find(pid);
  it->second.alive = false;
  it->second.connected = false;
  it->second.exit_code = code;
  if (it->second.handles <= 0) s.processes.erase(it);
  s.cv.notify_all();
}

namespace {

json process_list(State& s) {
  json out = json::array();
  out.push_back(json{{"pid", 4}, {"ppid", 0}, {"name", "System"}});
  for (auto& [pid, p] : s.processes)
    if (p.alive) out.push_back(json{{"pid", pid}, {"ppid", p.parent}, {"name", p.name}, {"image", p.image}});
  return out;
}

json registry_op(State& s, const std::string& op, const json& req) {
  std::string path = lower8(req.value("path", ""));
  if (op == "reg_open") {
    bool create = req.value("create", false);
    if (!s.registry.count(path)) {
      if (!create) return fail(ERROR_FILE_NOT_FOUND);
      // Create the key and every missing parent.
      std::string orig = req.value("path", "");
      size_t pos = 0;
      while (true) {
        size_t next = orig.find('\\', pos);
        std::string part = orig.substr(0, next);
        auto& k = s.registry[lower8(part)];
        if (k.name.empty()) k.name = part.substr(part.find_last_of('\\') + 1);
        if (next == std::string::npos) break;
        pos = next + 1;
      }
      return ok(json{{"created", true}});
    }
    return ok(json{{"created", false}});
  }
  auto key = s.registry.find(path);
  if (key == s.registry.end()) return fail(ERROR_FILE_NOT_FOUND);
  std::string name = lower8(req.value("name", ""));
  if (op == "reg_query") {
    auto v = key->second.values.find(name);
    if (v == key->second.values.end()) return fail(ERROR_FILE_NOT_FOUND);
    return ok(json{{"type", v->second.type}, {"data", wire::hex(v->second.data.data(), v->second.data.size())}});
  }
  if (op == "reg_set") {
    key->second.values[name] = RegValue{req.value("name", ""), req.value("type", 0u), wire::unhex(req.value("data", ""))};
    return ok(true);
  }
  if (op == "reg_delete_value") {
    if (!key->second.values.erase(name)) return fail(ERROR_FILE_NOT_FOUND);
    return ok(true);
  }
  if (op == "reg_delete_key") {
    std::string prefix = path + "\\";
    for (auto& [p, k] : s.registry)
      if (p.rfind(prefix, 0) == 0) return fail(ERROR_ACCESS_DENIED);  // has subkeys
    s.registry.erase(key);
    return ok(true);
  }
  if (op == "reg_enum_key") {
    size_t index = req.value("index", 0u), i = 0;
    std::string prefix = path + "\\";
    for (auto& [p, k] : s.registry) {
      if (p.rfind(prefix, 0) != 0 || p.find('\\', prefix.size()) != std::string::npos) continue;
      if (i++ == index) return ok(k.name);
    }
    return fail(ERROR_NO_MORE_ITEMS);
  }
  if (op == "reg_enum_value") {
    size_t index = req.value("index", 0u), i = 0;
    for (auto& [n, v] : key->second.values)
      if (i++ == index)
        return ok(json{{"name", v.name}, {"type", v.type}, {"data", wire::hex(v.data.data(), v.data.size())}});
    return fail(ERROR_NO_MORE_ITEMS);
  }
  return fail(ERROR_INVALID_FUNCTION);
}

json clipboard_op(State& s, Connection& c, const std::string& op, const json& req) {
  if (op == "OpenClipboard") {
    if (s.clipboard_open_tid && s.clipboard_open_tid != c.tid) return fail(ERROR_ACCESS_DENIED, false);
    s.clipboard_open_tid = c.tid;
    return ok(true);
  }
  if (op == "CloseClipboard") {
    if (s.clipboard_open_tid != c.tid) return fail(ERROR_CLIPBOARD_NOT_OPEN, false);
    s.clipboard_open_tid = 0;
    return ok(true);
  }
  if (op == "EnumClipboardFormats") {
    UINT after = req.value("after", 0u);
    for (auto& [f, d] : s.clipboard)
      if (f > after) return ok(f);
    return fail(ERROR_SUCCESS, 0);
  }
  if (op == "IsClipboardFormatAvailable") return ok(s.clipboard.count(req.value("format", 0u)) > 0);
  if (op == "GetClipboardSequenceNumber") return ok(s.clipboard_seq);
  if (s.clipboard_open_tid != c.tid) return fail(ERROR_CLIPBOARD_NOT_OPEN, nullptr);
  if (op == "EmptyClipboard") {
    s.clipboard.clear();
    ++s.clipboard_seq;
    return ok(true);
  }
  if (op == "SetClipboardData") {
    s.clipboard[req.value("format", 0u)] = wire::unhex(req.value("data", ""));
    ++s.clipboard_seq;
    return ok(true);
  }
  if (op == "GetClipboardData") {
    auto it = s.clipboard.find(req.value("format", 0u));
    if (it == s.clipboard.end()) return fail(ERROR_NOT_FOUND);
    return ok(wire::hex(it->second.data(), it->second.size()));
  }
  return fail(ERROR_INVALID_FUNCTION);
}

// Handles requests of the stand-in controls (sim.h and the command line).
json sim_op(State& s, const std::string& op, const json& req) {
  if (op == "sim.explorer_hung") {
    if (!s.explorer.running) return fail(ERROR_NOT_FOUND, false);
    s.processes[s.explorer.pid].hung = req.value("hung", true);
    return ok(true);
  }
  if (op == "sim.explorer_restart") {
    if (req.contains("host")) s.explorer.desktop_in_workerw = field(req, "host") == "WorkerW";
    stop_explorer(s, false);
    start_explorer(s);
    if (req.value("broadcast", true)) broadcast_taskbar_created(s);
    return ok(json{{"pid", s.explorer.pid}, {"tray", s.explorer.tray}});
  }
  if (op == "sim.explorer_stop") {
    stop_explorer(s, false);
    return ok(true);
  }
  if (op == "sim.explorer_start") {
    if (s.explorer.running) return ok(false);
    start_explorer(s);
    if (req.value("broadcast", true)) broadcast_taskbar_created(s);
    return ok(true);
  }
  if (op == "sim.desktop_list_view") return ok(s.explorer.listview);
  if (op == "sim.add_monitor") {
    const json& r = field(req, "rect");
    RECT rc = rect_from(r);
    double scale = req.value("scale", 1.0);
    if (!r.is_array() || r.size() != 4 || rc.right <= rc.left || rc.bottom <= rc.top || !(scale >= 0.5 && scale <= 5))
      return fail(ERROR_INVALID_PARAMETER, 0);
    return ok(add_monitor(s, rc, scale));
  }
  if (op == "sim.remove_monitor") {
    auto id = u64(req, "monitor");
    auto it = std::find_if(s.monitors.begin(), s.monitors.end(), [&](const Monitor& m) { return m.id == id; });
    if (it == s.monitors.end() || it->primary) return fail(ERROR_INVALID_PARAMETER, false);
    s.monitors.erase(it);
    layout_taskbars(s);
    recompute_work_areas(s);
    return ok(true);
  }
  if (op == "sim.start_program" || op == "sim.open_window") {
    DWORD pid = req.value("pid", 0u);
    if (op == "sim.start_program") {
      std::string image = req.value("image", "");
      std::string name = req.value("name", "app.exe");
      if (image.empty()) image = "C:\\Program Files\\" + name.substr(0, name.find('.')) + "\\" + name;
      pid = new_sim_process(s, name, image);
      s.process_starts.push_back(json{{"image", image}, {"command_line", "\"" + image + "\""}, {"flags", 0}, {"pid", pid}});
    } else if (!s.processes.count(pid) || s.processes[pid].real || !s.processes[pid].alive) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    Window w;
    w.cls = req.value("class", "SimAppWindow");
    w.title = req.value("title", "App");
    w.rect = rect_from(field(req, "rect"));
    w.style = req.value("style", static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    w.ex = req.value("ex", static_cast<LONG>(WS_EX_APPWINDOW));
    w.owner = u64(req, "owner");
    w.pid = pid;
    w.tid = s.processes[pid].main_tid;
    w.icon_big = s.next_id++;
    w.icon_small = s.next_id++;
    auto h = create_window(s, std::move(w));
    if (req.value("foreground", true) && (s.windows[h].style & WS_VISIBLE)) set_foreground(s, h);
    return ok(json{{"pid", pid}, {"tid", s.processes[pid].main_tid}, {"hwnd", h}});
  }
  if (op == "sim.close_window") {
    Window* w = find_window(s, u64(req, "hwnd"));
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    if (s.processes.count(w->pid) && s.processes[w->pid].connected) return fail(ERROR_ACCESS_DENIED, false);
    sim_window_proc(s, *w, WM_CLOSE, 0, 0);
    return ok(true);
  }
  if (op == "sim.exit_program" || op == "sim.set_program_hung") {
    DWORD pid = req.value("pid", 0u);
    auto it = s.processes.find(pid);
    if (it == s.processes.end() || it->second.connected || !it->second.alive) return fail(ERROR_INVALID_PARAMETER, false);
    if (op == "sim.exit_program")
      end_process(s, pid, req.value("code", 0u));
    else
      it->second.hung = req.value("hung", true);
    return ok(true);
  }
  if (op == "sim.set_fullscreen") {
    Window* w = find_window(s, u64(req, "hwnd"));
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    if (req.value("fullscreen", true)) {
      if (Monitor* m = monitor_of_rect(s, w->rect, MONITOR_DEFAULTTONEAREST)) {
        w->normal = w->rect;
        w->style = (w->style & ~(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP;
        w->rect = m->rect;
      }
    } else {
      w->style = (w->style & ~WS_POPUP) | WS_CAPTION | WS_THICKFRAME;
      w->rect = w->normal;
    }
    fire_event(s, EVENT_OBJECT_LOCATIONCHANGE, w->hwnd);
    return ok(true);
  }
  if (op == "sim.set_title") {
    Window* w = find_window(s, u64(req, "hwnd"));
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    w->title = req.value("title", "");
    fire_event(s, EVENT_OBJECT_NAMECHANGE, w->hwnd);
    return ok(true);
  }
  if (op == "sim.set_page_url") {
    Window* w = find_window(s, u64(req, "hwnd"));
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    w->page_url = req.value("url", "");
    return ok(true);
  }
  if (op == "sim.input") {
    deliver_input(s, req);
    return ok(true);
  }
  if (op == "sim.tray_icons") {
    json out = json::array();
    for (auto& t : s.tray)
      out.push_back(json{{"hwnd", t.hwnd}, {"id", t.uid}, {"callback", t.callback}, {"tip", t.tip}, {"version", t.version}});
    return ok(out);
  }
  if (op == "sim.click_tray_icon") {
    auto hwnd = u64(req, "hwnd");
    UINT uid = req.value("id", 0u), mouse = req.value("mouse", static_cast<UINT>(WM_LBUTTONUP));
    auto it = std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) { return t.hwnd == hwnd && t.uid == uid; });
    if (it == s.tray.end() || !it->callback) return fail(ERROR_NOT_FOUND, false);
    if (it->version >= NOTIFYICON_VERSION_4)
      post_message(s, hwnd, it->callback, static_cast<std::uint64_t>(MAKELONG(static_cast<WORD>(s.cursor.x), static_cast<WORD>(s.cursor.y))),
                   MAKELONG(static_cast<WORD>(mouse), static_cast<WORD>(uid)));
    else
      post_message(s, hwnd, it->callback, uid, mouse);
    return ok(true);
  }
  if (op == "sim.push_picker_answer") {
    s.picker_answers.push_back(req.value("paths", json::array()));
    return ok(true);
  }
  if (op == "sim.picker") {  // a dialog asks for its answer
    if (s.picker_answers.empty()) return ok(json::array());
    json a = s.picker_answers.front();
    s.picker_answers.pop_front();
    return ok(a);
  }
  if (op == "sim.shell_executions") return ok(s.shell_executions);
  if (op == "sim.process_starts") return ok(s.process_starts);
  if (op == "sim.state") {
    json windows = json::array();
    collect(s, s.z, true, 0, windows);
    json mons = json::array();
    for (auto& m : s.monitors) mons.push_back(monitor_json(m));
    return ok(json{{"windows", windows}, {"monitors", mons}, {"foreground", s.foreground},
                   {"explorer", {{"running", s.explorer.running}, {"pid", s.explorer.pid}, {"tray", s.explorer.tray},
                                 {"listview", s.explorer.listview}, {"appbar_state", s.explorer.appbar_state}}},
                   {"appbars", s.appbars.size()}, {"cursor", {s.cursor.x, s.cursor.y}}});
  }
  if (op == "sim.shutdown") return json{{"r", true}, {"shutdown", true}};  // after the reply is out
  return fail(ERROR_INVALID_FUNCTION, nullptr);
}

json handle(Server& srv, Connection& c, const json& req, Lock& lock) {
  State& s = srv.state;
  std::string op = req.value("op", "");
  auto hwnd_of = [&](const char* key = "hwnd") { return find_window(s, u64(req, key)); };

  if (op == "hello") {
    c.pid = req.value("pid", 0u);
    c.tid = req.value("tid", 0u);
    s.threads[c.tid] = c.pid;
    return ok(true);
  }
  if (op == "attach") {
    DWORD pid = req.value("pid", 0u);
    c.pid = pid;
    c.events = true;
    Process p;
    p.pid = pid;
    p.real = true;
    p.connected = true;
    p.name = req.value("name", "program.exe");
    p.image = req.value("image", "");
    if (p.image.empty()) p.image = "C:\\Program Files\\Orvelane\\" + p.name;
    p.main_tid = pid;
    if (auto it = s.processes.find(pid); it != s.processes.end()) p.handles = it->second.handles;
    s.processes[pid] = p;
    s.threads[pid] = pid;
    return ok(json{{"root", s.root}, {"user", s.options.user}, {"env", session_environment(s)}, {"http", s.http_port},
                   {"image", p.image}});
  }
  if (op == "bye") {
    c.bye_code = req.value("code", 0u);
    c.said_bye = true;
    return json();  // no answer: the client closes the connection
  }
  if (op == "reply") {
    auto it = s.pending.find(u64(req, "id"));
    if (it != s.pending.end()) {
      it->second->done = true;
      it->second->hung = req.value("hung", false);
      it->second->result = req.value("r", static_cast<std::int64_t>(0));
      s.cv.notify_all();
    }
    return c.events ? json() : ok(true);
  }

  // ---- windows ----
  if (op == "create_window") {
    Window w;
    w.cls = req.value("class", "");
    w.title = req.value("title", "");
    w.style = req.value("style", 0);
    w.ex = req.value("ex", 0);
    w.rect = rect_from(field(req, "rect"));
    w.pid = c.pid;
    w.tid = c.tid;
    w.id = req.value("id", static_cast<std::int64_t>(0));
    std::int64_t parent = static_cast<std::int64_t>(u64(req, "parent"));
    if (parent == -3) {
      w.message_only = true;
    } else if (parent) {
      Window* p = find_window(s, static_cast<std::uint64_t>(parent));
      if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE);  // 1400, as CreateWindowEx reports
      if (w.style & WS_CHILD)
        w.parent = p->hwnd;
      else
        w.owner = p->hwnd;
    }
    w.style &= ~WS_VISIBLE;  // shown after WM_CREATE by the client
    return ok(create_window(s, std::move(w)));
  }
  if (op == "destroy_window") {
    Window* w = hwnd_of();
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->pid != c.pid) return fail(ERROR_ACCESS_DENIED);
    std::vector<std::uint64_t> destroyed;
    destroy_window(s, w->hwnd, &destroyed);
    return ok(destroyed);
  }
  if (op == "enum") {
    json rows = json::array();
    auto parent = u64(req, "parent");
    if (parent) {
      Window* p = find_window(s, parent);
      if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE);
      collect(s, p->children, req.value("deep", false), 0, rows);
    } else {
      collect(s, s.z, false, req.value("tid", 0u), rows);
    }
    return ok(rows);
  }
  if (op == "FindWindowExW") {
    std::int64_t parent = static_cast<std::int64_t>(u64(req, "parent"));
    std::vector<std::uint64_t> list;
    if (parent == -3) {
      for (auto& [h, w] : s.windows)
        if (w.message_only) list.push_back(h);
    } else if (parent) {
      Window* p = find_window(s, static_cast<std::uint64_t>(parent));
      if (!p) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
      list = p->children;
    } else {
      list = s.z;
    }
    auto after = u64(req, "after");
    auto it = list.begin();
    if (after) {
      it = std::find(list.begin(), list.end(), after);
      if (it == list.end()) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
      ++it;
    }
    std::string cls = lower8(req.value("class", ""));
    bool by_class = req.contains("class"), by_title = req.contains("title");
    std::string title = req.value("title", "");
    for (; it != list.end(); ++it) {
      Window* w = find_window(s, *it);
      if (!w) continue;
      if (by_class && lower8(w->cls) != cls) continue;
      if (by_title && w->title != title) continue;
      return ok(w->hwnd);
    }
    return fail(ERROR_SUCCESS, 0);  // FindWindow leaves the last error 0 when nothing matched
  }
  if (op == "RegisterWindowMessageW") {
    std::string key = lower8(req.value("name", ""));
    auto it = s.atoms.find(key);
    if (it != s.atoms.end()) return ok(it->second);
    return ok(s.atoms[key] = s.next_atom++);
  }
  if (op == "GetDesktopWindow") return ok(s.desktop_hwnd);
  if (op == "GetShellWindow") return ok(s.explorer.running ? s.explorer.progman : 0);
  if (op == "GetForegroundWindow") return ok(s.foreground);
  if (op == "GetActiveWindow") return ok(s.foreground);
  if (op == "GetFocus") return ok(s.focus);
  if (op == "GetCapture") return ok(s.capture);
  if (op == "ReleaseCapture") {
    s.capture = 0;
    return ok(true);
  }
  if (op == "GetCursorPos") return ok(json::array({s.cursor.x, s.cursor.y}));
  if (op == "GetAsyncKeyState") return ok(s.keys_down.count(req.value("vk", 0)) ? 0x8000 : 0);
  if (op == "input") {
    deliver_input(s, req);
    return ok(true);
  }
  if (op == "WindowFromPoint") {
    LONG x = req.value("x", 0), y = req.value("y", 0);
    std::function<std::uint64_t(const std::vector<std::uint64_t>&)> hit = [&](const std::vector<std::uint64_t>& list) -> std::uint64_t {
      for (auto h : list) {
        Window* w = find_window(s, h);
        if (!w || !(w->style & WS_VISIBLE) || (w->ex & WS_EX_TRANSPARENT) || !contains(w->rect, x, y)) continue;
        if (w->ex & WS_EX_LAYERED && w->layered_set && (w->layered_flags & LWA_ALPHA) && w->alpha == 0) continue;
        std::uint64_t inner = hit(w->children);
        return inner ? inner : h;
      }
      return 0;
    };
    return ok(hit(s.z));
  }
  if (op == "MonitorFrom") {
    RECT r;
    if (req.contains("hwnd")) {
      Window* w = hwnd_of();
      if (!w) {
        if (req.value("flags", 0u) == MONITOR_DEFAULTTONULL) return ok(0);
        r = RECT{0, 0, 1, 1};
      } else {
        r = w->rect;
      }
    } else {
      r = rect_from(field(req, "rect"));
    }
    Monitor* m = monitor_of_rect(s, r, req.value("flags", 0u));
    return ok(m ? m->id : 0);
  }
  if (op == "GetMonitorInfoW") {
    auto id = u64(req, "monitor");
    for (auto& m : s.monitors)
      if (m.id == id) return ok(monitor_json(m));
    return fail(ERROR_INVALID_PARAMETER);  // 87 for a stale monitor handle
  }
  if (op == "EnumDisplayMonitors") {
    json out = json::array();
    for (auto& m : s.monitors) out.push_back(monitor_json(m));
    return ok(out);
  }
  if (op == "GetSystemMetrics") {
    int i = req.value("index", 0);
    const Monitor* p = nullptr;
    for (auto& m : s.monitors)
      if (m.primary) p = &m;
    RECT v = virtual_screen(s);
    switch (i) {
      case SM_CXSCREEN: return ok(p ? p->rect.right - p->rect.left : 0);
      case SM_CYSCREEN: return ok(p ? p->rect.bottom - p->rect.top : 0);
      case SM_CXICON: case SM_CYICON: return ok(static_cast<int>(std::lround(32 * (p ? p->scale : 1))));
      case SM_CXSMICON: case SM_CYSMICON: return ok(static_cast<int>(std::lround(16 * (p ? p->scale : 1))));
      case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return ok(4);
      case SM_XVIRTUALSCREEN: return ok(v.left);
      case SM_YVIRTUALSCREEN: return ok(v.top);
      case SM_CXVIRTUALSCREEN: return ok(v.right - v.left);
      case SM_CYVIRTUALSCREEN: return ok(v.bottom - v.top);
      case SM_CMONITORS: return ok(s.monitors.size());
      default: return ok(0);
    }
  }
  if (op == "SHAppBarMessage") return ok(app_bar_message(s, req));
  if (op == "Shell_NotifyIconW") {
    DWORD e = 0;
    json r = notify_icon(s, c.pid, req, &e);
    return e ? fail(e, r) : ok(r);
  }
  if (op == "new_icon") return ok(s.next_id++);
  if (op == "PostMessageW") {
    std::uint64_t h = u64(req, "hwnd");
    UINT msg = req.value("msg", 0u);
    if (h == 0xFFFF) {
      auto list = s.z;
      for (auto t : list) post_message(s, t, msg, u64(req, "w"), req.value("l", static_cast<std::int64_t>(0)));
      return ok(true);
    }
    if (!h) {  // a thread message to the caller's own thread
      push(s, c.pid, {{"ev", "post"}, {"tid", c.tid}, {"hwnd", 0}, {"msg", msg}, {"w", u64(req, "w")}, {"l", req.value("l", static_cast<std::int64_t>(0))}});
      return ok(true);
    }
    if (!post_message(s, h, msg, u64(req, "w"), req.value("l", static_cast<std::int64_t>(0))))
      return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    return ok(true);
  }
  if (op == "post_thread") {
    DWORD tid = req.value("tid", 0u);
    auto t = s.threads.find(tid);
    if (t == s.threads.end() || !s.processes.count(t->second) || !s.processes[t->second].alive)
      return fail(ERROR_INVALID_THREAD_ID, false);
    if (s.processes[t->second].connected)
      push(s, t->second, {{"ev", "post"}, {"tid", tid}, {"hwnd", 0}, {"msg", req.value("msg", 0u)}, {"w", u64(req, "w")}, {"l", req.value("l", static_cast<std::int64_t>(0))}});
    return ok(true);
  }
  if (op == "SendMessageTimeoutW") {
    Window* w = hwnd_of();
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
    UINT flags = req.value("flags", 0u);
    DWORD timeout = req.value("timeout", 0u);
    auto pit = s.processes.find(w->pid);
    bool connected = pit != s.processes.end() && pit->second.connected;
    auto wait_until_deadline = [&](auto done) {
      auto deadline = timeout == INFINITE ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
      while (!done()) {
        auto step = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        s.cv.wait_until(lock, step);
        if (std::chrono::steady_clock::now() >= deadline || peer_gone(c.fd) || s.shutting_down) return done();
      }
      return true;
    };
    if (!connected) {
      bool hung = pit == s.processes.end() || pit->second.hung;
      if (!hung) return ok(sim_window_proc(s, *w, req.value("msg", 0u), u64(req, "w"), req.value("l", static_cast<std::int64_t>(0))));
      if (!(flags & SMTO_ABORTIFHUNG)) wait_until_deadline([] { return false; });
      return fail(ERROR_TIMEOUT);
    }
    auto id = s.next_id++;
    auto p = std::make_shared<Pending>();
    p->target_pid = w->pid;
    s.pending[id] = p;
    push(s, w->pid,
         {{"ev", "send"}, {"tid", w->tid}, {"hwnd", w->hwnd}, {"msg", req.value("msg", 0u)}, {"w", u64(req, "w")},
          {"l", req.value("l", static_cast<std::int64_t>(0))}, {"id", id}, {"abort_if_hung", (flags & SMTO_ABORTIFHUNG) != 0}});
    bool done = wait_until_deadline([&] { return p->done; });
    s.pending.erase(id);
    if (!done || p->hung) return fail(ERROR_TIMEOUT);
    return ok(p->result);
  }
  if (op == "SetWinEventHook" || op == "SetWindowsHookExW") {
    Hook h;
    h.id = s.next_id++;
    h.pid = c.pid;
    h.tid = req.value("owner_tid", c.tid);
    h.winevent = op == "SetWinEventHook";
    h.min = req.value("min", 0u);
    h.max = req.value("max", 0u);
    h.flags = req.value("flags", 0u);
    h.filter_pid = req.value("pid", 0u);
    h.filter_tid = req.value("tid", 0u);
    h.kind = req.value("kind", 0);
    s.hooks[h.id] = h;
    return ok(h.id);
  }
  if (op == "Unhook") {
    auto it = s.hooks.find(u64(req, "hook"));
    if (it == s.hooks.end() || it->second.pid != c.pid) return fail(ERROR_INVALID_HOOK_HANDLE, false);
    s.hooks.erase(it);
    return ok(true);
  }

  // Calls on one window.
  static const std::set<std::string> window_ops = {
      "IsWindow", "IsWindowVisible", "IsIconic", "IsZoomed", "GetClassNameW", "GetWindowTextW", "SetWindowTextW",
      "GetWindowThreadProcessId", "GetWindowLongPtrW", "SetWindowLongPtrW", "GetClassLongPtrW",
      "GetLayeredWindowAttributes", "SetLayeredWindowAttributes", "show", "SetWindowPos", "GetWindowRect",
      "SetPropW", "GetPropW", "RemovePropW", "SetForegroundWindow", "SetActiveWindow", "SetFocus", "SetCapture",
      "GetParent", "SetParent", "GetAncestor", "GetWindow", "IsChild", "GetDpiForWindow", "DwmGetWindowAttribute", "IsHungAppWindow"};
  // The desktop window's first child is the top of the z-order (GetTopWindow(NULL)).
  if (op == "GetWindow" && u64(req, "hwnd") == s.desktop_hwnd && req.value("cmd", 0u) == GW_CHILD)
    return ok(s.z.empty() ? 0 : s.z.front());
  if (window_ops.count(op)) {
    Window* w = hwnd_of();
    if (op == "IsWindow") return ok(w != nullptr);
    if (op == "IsHungAppWindow") {
      // Programs of the session hang on request; an attached program's threads are judged in their process.
      if (!w) return ok(false);
      auto p = s.processes.find(w->pid);
      return ok(p != s.processes.end() && !p->second.connected && p->second.hung);
    }
    if (op == "IsChild") {
      Window* p = hwnd_of("parent");
      while (w && p) {
        if (w->parent == p->hwnd) return ok(true);
        w = find_window(s, w->parent);
      }
      return ok(false);
    }
    if (!w) {
      if (op == "IsWindowVisible" || op == "IsIconic" || op == "IsZoomed") return ok(false);
      if (op == "GetWindowThreadProcessId") return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
      if (op == "SetForegroundWindow") return ok(false);
      return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    }
    if (op == "IsWindowVisible") return ok(visible_chain(s, *w));
    if (op == "IsIconic") return ok((w->style & WS_MINIMIZE) != 0);
    if (op == "IsZoomed") return ok((w->style & WS_MAXIMIZE) != 0);
    if (op == "GetClassNameW") return ok(w->cls);
    if (op == "GetWindowTextW") {
      // Another process's hung window answers nothing; its caption is still read from the session.
      return ok(w->title);
    }
    if (op == "SetWindowTextW") {
      if (w->title != req.value("title", "")) {
        w->title = req.value("title", "");
        fire_event(s, EVENT_OBJECT_NAMECHANGE, w->hwnd);
      }
      return ok(true);
    }
    if (op == "GetWindowThreadProcessId") return ok(json::array({w->pid, w->tid}));
    if (op == "GetWindowLongPtrW") {
      DWORD e = 0;
      LONG_PTR v = get_long(s, *w, req.value("index", 0), &e);
      return e ? fail(e, 0) : ok(v);
    }
    if (op == "SetWindowLongPtrW") {
      int index = req.value("index", 0);
      LONG_PTR value = req.value("value", static_cast<std::int64_t>(0));
      DWORD e = 0;
      LONG_PTR old = get_long(s, *w, index, &e);
      if (e) return fail(e, 0);
      if (index == GWL_STYLE) {
        bool vis = (value & WS_VISIBLE) != 0;
        w->style = static_cast<LONG>(value & ~static_cast<LONG_PTR>(WS_VISIBLE)) | (w->style & WS_VISIBLE);
        set_visible(s, *w, vis);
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
      // SetWindowLongPtr returns 0 both for failure and for a previous value of 0; the last error tells.
      return fail(ERROR_SUCCESS, old);
    }
    if (op == "GetClassLongPtrW") {
      int index = req.value("index", 0);
      if (index == GCLP_HICON) return ok(w->icon_big);
      if (index == GCLP_HICONSM) return ok(w->icon_small);
      return ok(0);
    }
    if (op == "GetLayeredWindowAttributes") {
      if (!(w->ex & WS_EX_LAYERED) || !w->layered_set) return fail(ERROR_INVALID_PARAMETER);
      return ok(json::array({w->key, w->alpha, w->layered_flags}));
    }
    if (op == "SetLayeredWindowAttributes") {
      if (!(w->ex & WS_EX_LAYERED)) return fail(ERROR_INVALID_PARAMETER, false);
      w->key = req.value("key", 0u);
      w->alpha = req.value("alpha", 255u) & 0xFF;
      w->layered_flags = req.value("flags", 0u);
      w->layered_set = true;
      return ok(true);
    }
    if (op == "show") return show_window(s, *w, req.value("cmd", 0));
    if (op == "SetWindowPos") return set_window_pos(s, req);
    if (op == "GetWindowRect") return ok(rect_json(w->rect));
    if (op == "SetPropW") {
      w->props[req.value("name", "")] = u64(req, "value");
      return ok(true);
    }
    if (op == "GetPropW") {
      auto it = w->props.find(req.value("name", ""));
      return ok(it == w->props.end() ? 0 : it->second);
    }
    if (op == "RemovePropW") {
      auto it = w->props.find(req.value("name", ""));
      if (it == w->props.end()) return ok(0);
      auto v = it->second;
      w->props.erase(it);
      return ok(v);
    }
    if (op == "SetForegroundWindow") {
      if (!(w->style & WS_VISIBLE) && w->parent == 0) return ok(false);
      set_foreground(s, w->hwnd);
      return ok(true);
    }
    if (op == "SetActiveWindow") {
      auto old = s.foreground;
      set_foreground(s, w->hwnd);
      return ok(old);
    }
    if (op == "SetFocus") {
      auto old = s.focus;
      s.focus = w->hwnd;
      return ok(old);
    }
    if (op == "SetCapture") {
      auto old = s.capture;
      s.capture = w->hwnd;
      return ok(old);
    }
    if (op == "GetParent") {
      if (w->style & WS_CHILD) return w->parent ? ok(w->parent) : fail(ERROR_SUCCESS, 0);
      return w->owner ? ok(w->owner) : fail(ERROR_SUCCESS, 0);
    }
    if (op == "SetParent") {
      auto old = w->parent;
      auto np = u64(req, "parent");
      auto& from = old ? find_window(s, old)->children : s.z;
      from.erase(std::remove(from.begin(), from.end(), w->hwnd), from.end());
      w->parent = find_window(s, np) ? np : 0;
      if (w->parent)
        find_window(s, w->parent)->children.insert(find_window(s, w->parent)->children.begin(), w->hwnd);
      else
        zorder_place(s, *w, 0);
      return ok(old ? old : s.desktop_hwnd);
    }
    if (op == "GetAncestor") {
      UINT flags = req.value("flags", 0u);
      if (flags == GA_PARENT) return ok(w->parent ? w->parent : s.desktop_hwnd);
      Window* r = w;
      while (r->parent) r = find_window(s, r->parent);
      if (flags == GA_ROOTOWNER)
        while (r->owner && find_window(s, r->owner)) r = find_window(s, r->owner);
      return ok(r->hwnd);
    }
    if (op == "GetWindow") {
      UINT cmd = req.value("cmd", 0u);
      if (cmd == GW_OWNER) return ok(w->owner);
      if (cmd == GW_CHILD) return ok(w->children.empty() ? 0 : w->children.front());
      auto& list = w->parent ? find_window(s, w->parent)->children : s.z;
      auto it = std::find(list.begin(), list.end(), w->hwnd);
      if (it == list.end()) return ok(0);
      switch (cmd) {
        case GW_HWNDFIRST: return ok(list.front());
        case GW_HWNDLAST: return ok(list.back());
        case GW_HWNDNEXT: return ok(it + 1 == list.end() ? 0 : *(it + 1));
        case GW_HWNDPREV: return ok(it == list.begin() ? 0 : *(it - 1));
        default: return fail(ERROR_INVALID_PARAMETER, 0);
      }
    }
    if (op == "GetDpiForWindow") {
      Monitor* m = monitor_of_rect(s, w->rect, MONITOR_DEFAULTTONEAREST);
      return ok(static_cast<int>(std::lround(96 * (m ? m->scale : 1.0))));
    }
    if (op == "DwmGetWindowAttribute") {
      if (req.value("attr", 0u) == DWMWA_CLOAKED) return ok(0);
      return ok(rect_json(w->rect));
    }
  }

  // ---- processes ----
  if (op == "OpenProcess") {
    DWORD pid = req.value("pid", 0u);
    auto it = s.processes.find(pid);
    if (it == s.processes.end() && pid != 0 && host_pid_exists(pid)) {
      Process p;
      p.pid = pid;
      p.real = true;
      p.name = host_process_name(pid);
      p.image = "Z:\\proc\\" + std::to_string(pid) + "\\" + p.name;
      it = s.processes.emplace(pid, p).first;
    }
    if (pid == 0 || it == s.processes.end()) return fail(ERROR_INVALID_PARAMETER);
    auto h = s.next_id++ * 4;
    s.handles[h] = HandleRec{pid};
    ++it->second.handles;
    return ok(h);
  }
  if (op == "CloseHandle") {
    auto it = s.handles.find(u64(req, "handle"));
    if (it == s.handles.end()) return fail(ERROR_INVALID_HANDLE, false);
    DWORD pid = it->second.pid;
    s.handles.erase(it);
    auto p = s.processes.find(pid);
    if (p != s.processes.end() && --p->second.handles <= 0 && !p->second.alive) s.processes.erase(p);
    return ok(true);
  }
  static const std::set<std::string> handle_ops = {"WaitForSingleObject", "GetExitCodeProcess", "TerminateProcess",
                                                   "GetProcessId", "QueryFullProcessImageNameW"};
  if (handle_ops.count(op)) {
    auto it = s.handles.find(u64(req, "handle"));
    if (it == s.handles.end()) return fail(ERROR_INVALID_HANDLE, op == "WaitForSingleObject" ? json(WAIT_FAILED) : json(nullptr));
    DWORD pid = it->second.pid;
    auto alive = [&]() {
      auto p = s.processes.find(pid);
      if (p == s.processes.end()) return false;
      // A child started through CreateProcessW is reaped by its parent, which reports the exit code;
      // only when that parent is gone does the session look at the machine's process table.
      auto parent = s.processes.find(p->second.parent);
      bool reported_by_parent = p->second.parent && parent != s.processes.end() && parent->second.connected;
      if (p->second.alive && p->second.real && !p->second.connected && !reported_by_parent && !host_pid_exists(pid)) {
        p->second.alive = false;
        p->second.exit_code = 0;
      }
      return p->second.alive;
    };
    if (op == "WaitForSingleObject") {
      DWORD ms = req.value("ms", 0u);
      auto deadline = ms == INFINITE ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (alive()) {
        if (std::chrono::steady_clock::now() >= deadline) return ok(WAIT_TIMEOUT);
        s.cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        if (peer_gone(c.fd) || s.shutting_down) return fail(ERROR_OPERATION_ABORTED, WAIT_FAILED);
      }
      return ok(WAIT_OBJECT_0);
    }
    auto& p = s.processes[pid];
    if (op == "GetExitCodeProcess") return ok(alive() ? STILL_ACTIVE : p.exit_code);
    if (op == "GetProcessId") return ok(pid);
    if (op == "QueryFullProcessImageNameW") return ok(p.image);
    if (op == "TerminateProcess") {
      if (p.real) {
        if (p.connected || !p.alive) return fail(ERROR_ACCESS_DENIED, false);
      }
      end_process(s, pid, req.value("code", 1u));
      return ok(true);
    }
  }
  if (op == "process_list") return ok(process_list(s));
  if (op == "process_started") {
    s.process_starts.push_back(field(req, "record"));
    DWORD pid = field(req, "record").value("pid", 0u);
    if (!s.processes.count(pid)) {
      Process p;
      p.pid = pid;
      p.real = true;
      p.parent = c.pid;
      p.image = field(req, "record").value("image", "");
      p.name = p.image.substr(p.image.find_last_of('\\') + 1);
      s.processes[pid] = p;
    }
    return ok(true);
  }
  if (op == "process_exited") {  // reaped by the process that started it
    DWORD pid = req.value("pid", 0u);
    auto it = s.processes.find(pid);
    if (it != s.processes.end() && it->second.alive) {
      it->second.connected = false;
      end_process(s, pid, req.value("code", 0u));
    }
    return ok(true);
  }
  if (op == "shell_execute") {
    json rec = field(req, "record");
    std::string file = rec.value("file", "");
    std::string name = file.substr(file.find_last_of('\\') + 1);
    if (name.empty()) name = file;
    bool program = name.size() > 4 && lower8(name.substr(name.size() - 4)) == ".exe";
    DWORD pid = new_sim_process(s, program ? name : "explorer.exe", program ? file : "C:\\Windows\\explorer.exe");
    rec["pid"] = pid;
    s.shell_executions.push_back(rec);
    s.process_starts.push_back(json{{"image", s.processes[pid].image}, {"command_line", file}, {"flags", 0}, {"pid", pid}});
    Window w;
    w.cls = "SimAppWindow";
    w.title = name;
    w.rect = RECT{200, 150, 1000, 750};
    w.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    w.ex = WS_EX_APPWINDOW;
    w.pid = pid;
    w.tid = pid + 4;
    w.icon_big = s.next_id++;
    w.icon_small = s.next_id++;
    auto h = create_window(s, std::move(w));
    if (rec.value("show", 1) != SW_HIDE && rec.value("show", 1) != SW_SHOWNOACTIVATE) set_foreground(s, h);
    json out{{"pid", pid}};
    if (req.value("want_handle", false)) {
      auto hh = s.next_id++ * 4;
      s.handles[hh] = HandleRec{pid};
      ++s.processes[pid].handles;
      out["handle"] = hh;
    }
    return ok(out);
  }

  // ---- files: attributes kept by the session ----
  if (op == "attr_get") {
    json out = json::object();
    for (auto& p : field(req, "paths")) {
      auto it = s.file_attributes.find(lower8(p.get<std::string>()));
      out[p.get<std::string>()] = it == s.file_attributes.end() ? 0u : it->second;
    }
    return ok(out);
  }
  if (op == "attr_set") {
    std::string key = lower8(req.value("path", ""));
    DWORD v = req.value("attrs", 0u) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    if (v)
      s.file_attributes[key] = v;
    else
      s.file_attributes.erase(key);
    return ok(true);
  }
  if (op == "attr_move") {  // a file or folder moved: its attributes (and those below it) follow
    std::string from = lower8(req.value("from", "")), to = lower8(req.value("to", ""));
    std::map<std::string, DWORD> moved;
    for (auto it = s.file_attributes.begin(); it != s.file_attributes.end();) {
      if (it->first == from || it->first.rfind(from + "\\", 0) == 0) {
        if (req.value("copy", false)) {
          moved[to + it->first.substr(from.size())] = it->second;
          ++it;
        } else {
          moved[to + it->first.substr(from.size())] = it->second;
          it = s.file_attributes.erase(it);
        }
      } else {
        ++it;
      }
    }
    if (req.value("delete", false)) return ok(true);
    for (auto& [k, v] : moved) s.file_attributes[k] = v;
    return ok(true);
  }
  if (op == "recycle_add") {
    s.recycle.push_back(field(req, "item"));
    return ok(true);
  }
  if (op == "recycle_list") return ok(s.recycle);
  if (op == "recycle_clear") {
    json all = s.recycle;
    s.recycle = json::array();
    return ok(all);
  }

  if (op.rfind("menu_", 0) == 0 || op.find("popup_menu") != std::string::npos) {
    bool handled = false;
    json r = menu_op(s, op, req, c.pid, c.tid, &handled);
    if (handled) return r;
  }
  if (op.rfind("reg_", 0) == 0) return registry_op(s, op, req);
  static const std::set<std::string> clip_ops = {"OpenClipboard", "CloseClipboard", "EmptyClipboard", "SetClipboardData",
                                                 "GetClipboardData", "IsClipboardFormatAvailable", "EnumClipboardFormats",
                                                 "GetClipboardSequenceNumber"};
  if (clip_ops.count(op)) return clipboard_op(s, c, op, req);
  if (op == "screenshot") {
    std::string path = req.value("path", "");
    lock.unlock();
    auto st = screenshot(s, path);
    lock.lock();
    if (!st) return json{{"r", false}, {"error", st.error()}};
    return ok(true);
  }
  if (op.rfind("sim.", 0) == 0) return sim_op(s, op, req);
  return json{{"r", nullptr}, {"e", ERROR_INVALID_FUNCTION}, {"error", "unknown request: " + op}};
}

void serve_connection(Server* srv, std::shared_ptr<Connection> conn) {
  State& s = srv->state;
  std::string frame;
  while (wire::recv_frame(conn->fd, frame)) {
    json req = json::parse(frame, nullptr, false);
    json reply;
    if (!req.is_object() || !req["op"].is_string()) {
      reply = json{{"r", nullptr}, {"e", ERROR_INVALID_PARAMETER}, {"error", "malformed request"}};
    } else {
      Lock lock(s.mu);
      try {
        reply = handle(*srv, *conn, req, lock);
      } catch (const std::exception& e) {
        // A request with fields of the wrong type: an error reply, never the end of the session.
        reply = json{{"r", nullptr}, {"e", ERROR_INVALID_PARAMETER}, {"error", std::string("bad request: ") + e.what()}};
      }
    }
    if (reply.is_null()) continue;
    bool shutdown = reply.contains("shutdown");
    if (shutdown) reply.erase("shutdown");
    {
      std::lock_guard wl(conn->write_mu);
      if (!wire::send_frame(conn->fd, reply.dump(-1, ' ', false, json::error_handler_t::replace))) break;
    }
    if (shutdown) {
      Lock lock(s.mu);
      s.shutdown_requested = true;
      s.cv.notify_all();
    }
  }
  Lock lock(s.mu);
  if (conn->events && conn->pid) {
    auto it = s.processes.find(conn->pid);
    if (it != s.processes.end() && it->second.connected) end_process(s, conn->pid, conn->said_bye ? conn->bye_code : 1);
  }
  s.connections.erase(conn.get());
  ::close(conn->fd);
  --s.live_connections;
  s.cv.notify_all();
}

void accept_loop(Server* srv) {
  for (;;) {
    int fd = ::accept4(srv->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    {
      Lock lock(srv->state.mu);
      if (srv->state.shutting_down) {
        ::close(fd);
        return;
      }
      srv->state.connections[conn.get()] = conn;
      ++srv->state.live_connections;
    }
    // Detached: a session outlives many short-lived client threads; the destructor waits for them.
    std::thread(serve_connection, srv, conn).detach();
  }
}

}  // namespace

// ---- Running ----
Running::Running(std::unique_ptr<Server> server) : server_(std::move(server)) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;
Running::~Running() {
  if (!server_) return;
  {
    Lock lock(server_->state.mu);
    server_->state.shutting_down = true;
    for (auto& [k, c] : server_->state.connections) ::shutdown(c->fd, SHUT_RDWR);
    server_->state.cv.notify_all();
  }
  ::shutdown(server_->listen_fd, SHUT_RDWR);
  ::close(server_->listen_fd);
  if (server_->acceptor.joinable()) server_->acceptor.join();
  {
    Lock lock(server_->state.mu);
    server_->state.cv.wait(lock, [&] { return server_->state.live_connections == 0; });
  }
  stop_desktop_view(server_->state);
  ::unlink(server_->state.socket.c_str());
}
const std::string& Running::socket_path() const { return server_->state.socket; }
const std::string& Running::root() const { return server_->state.root; }
int Running::http_port() const { return server_->state.http_port; }
void Running::wait() {
  Lock lock(server_->state.mu);
  server_->state.cv.wait(lock, [&] { return server_->state.shutdown_requested; });
}

base::Result<Running> serve(const Options& options) {
  auto srv = std::make_unique<Server>();
  State& s = srv->state;
  s.options = options;
  s.root = options.root;
  if (s.root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "winsim-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return base::err(std::string("cannot create the session folder: ") + std::strerror(errno));
    s.root = tmpl;
  }
  std::error_code ec;
  fs::create_directories(s.root, ec);
  if (ec) return base::err("cannot create the session folder " + s.root + ": " + ec.message());
  s.socket = options.socket_path.empty() ? s.root + "/winsim.sock" : options.socket_path;
  make_session_folders(s);
  add_monitor(s, RECT{0, 0, options.width, options.height}, options.scale);
  if (options.explorer) start_explorer(s);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.socket.size() >= sizeof(addr.sun_path)) return base::err("socket path too long: " + s.socket);
  std::memcpy(addr.sun_path, s.socket.c_str(), s.socket.size() + 1);
  ::unlink(s.socket.c_str());
  srv->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv->listen_fd < 0 || ::bind(srv->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(srv->listen_fd, 64) != 0) {
    std::string e = std::strerror(errno);
    if (srv->listen_fd >= 0) ::close(srv->listen_fd);
    return base::err("cannot listen on " + s.socket + ": " + e);
  }
  ::chmod(s.socket.c_str(), 0600);
  if (options.http_port >= 0) {
    std::string error;
    s.http_port = start_desktop_view(s, options.http_port, &error);
    if (s.http_port < 0) {
      ::close(srv->listen_fd);
      return base::err("cannot serve the desktop view: " + error);
    }
  }
  srv->acceptor = std::thread(accept_loop, srv.get());
  return Running(std::move(srv));
}

InProcess::~InProcess() {
  session.detach();
  std::string root = running.root();
  { Running stopped = std::move(running); }
  if (remove_root) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

base::Result<std::unique_ptr<InProcess>> start_in_process(Options options) {
  bool remove = options.root.empty();
  auto running = serve(options);
  if (!running) return base::err(running.error());
  std::string socket = running->socket_path();
  auto session = win::connect(win::SessionOptions{socket, "", ""});
  if (!session) return base::err(session.error());
  return std::make_unique<InProcess>(std::move(*running), std::move(*session), remove);
}

}  // namespace winsim
