// Requests of the protocol itself: a process attaching, a thread saying hello, a process's last word
// and the answers to sent messages.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_hello(Call& c) {
  c.conn.pid = number(c.req, "pid", 0u);
  c.conn.tid = number(c.req, "tid", 0u);
  c.s.threads[c.conn.tid] = c.conn.pid;
  if (c.conn.tid) ++c.s.thread_connections[c.conn.tid];
  return ok(true);
}

json on_attach(Call& c) {
  State& s = c.s;
  DWORD pid = number(c.req, "pid", 0u);
  c.conn.pid = pid;
  c.conn.events = true;
  Process p;
  p.pid = pid;
  p.real = true;
  p.connected = true;
  p.name = c.req.value("name", "program.exe");
  p.image = c.req.value("image", "");
  if (p.image.empty()) p.image = "C:\\Program Files\\Orvelane\\" + p.name;
  p.main_tid = pid;
  // A child that joins after its parent reported it keeps that parent, as a process's parent is
  // fixed when it is created.
  if (auto it = s.processes.find(pid); it != s.processes.end()) {
    p.handles = it->second.handles;
    p.parent = it->second.parent;
  }
  s.processes[pid] = p;
  s.threads[pid] = pid;
  // Events for the process go out through this connection's queue and writer.
  s.event_connections[pid] = c.conn.shared_from_this();
  start_writer(c.conn);
  return ok(json{{"root", s.root}, {"user", s.options.user}, {"env", session_environment(s)}, {"http", s.http_port},
                 {"image", p.image}, {"keys", s.key_page_path}, {"focus", s.focus_page_path}});
}

json on_bye(Call& c) {
  c.conn.bye_code = number(c.req, "code", 0u);
  c.conn.said_bye = true;
  return no_reply();  // the client closes the connection
}

json on_reply(Call& c) {
  auto it = c.s.pending.find(c.u64("id"));
  if (it != c.s.pending.end()) {
    it->second->done = true;
    it->second->hung = c.req.value("hung", false);
    it->second->result = number(c.req, "r", static_cast<std::int64_t>(0));
    it->second->reply = c.req;
    c.s.cv.notify_all();
  }
  return c.conn.events ? no_reply() : ok(true);
}

}  // namespace

void register_session_ops(OpTable& t) {
  t.add("hello", on_hello);
  t.add("attach", on_attach);
  t.add("bye", on_bye);
  t.add("reply", on_reply);
}

}  // namespace winsim
