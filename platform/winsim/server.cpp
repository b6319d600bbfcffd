// The session server: the Unix-domain socket, one reader thread per connection answering requests
// through the op table (platform/winsim/ops.h), one writer thread per event connection, and the
// session's end.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <thread>

#include "platform/win/shared_page.h"
#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;
namespace fs = std::filesystem;

constexpr auto kOwnEventsWait = std::chrono::seconds(2);

struct Server {
  State state;
  int listen_fd = -1;
  ino_t socket_inode = 0;  // the socket file this session made (removed at the end only if still its own)
  dev_t socket_device = 0;
  std::thread acceptor;
  std::mutex conns_mu;  // the list below; never taken with the state lock held
  std::list<std::shared_ptr<Connection>> conns;
};

// ---- outgoing frames ----

bool enqueue(Connection& c, std::string frame, Delivery delivery) {
  Outbox& o = c.out;
  {
    std::lock_guard lock(o.mu);
    if (o.closed) return false;
    if (delivery != Delivery::kAlways) {
      if (o.overflowed) return false;
      if (o.frames.size() >= kMaxQueuedFrames || o.bytes + frame.size() > kMaxQueuedBytes) {
        o.overflowed = true;
        return false;
      }
    }
    o.bytes += frame.size();
    o.frames.push_back(std::move(frame));
    ++o.queued;
  }
  o.cv.notify_one();
  return true;
}

std::uint64_t queued_count(Connection& c) {
  std::lock_guard lock(c.out.mu);
  return c.out.queued;
}

void wait_sent(Connection& c, std::uint64_t count) {
  Outbox& o = c.out;
  std::unique_lock lock(o.mu);
  // Bounded as the session's writes to clients once were: a client whose event reader is blocked
  // behind the very thread that made the call gets its reply and loses only the order.
  o.sent_cv.wait_for(lock, kOwnEventsWait, [&] { return o.sent >= count || o.closed || o.overflowed; });
}

namespace {

void writer_loop(Connection* c) {
  Outbox& o = c->out;
  std::deque<std::string> batch;
  std::string buffer;
  for (;;) {
    {
      std::unique_lock lock(o.mu);
      o.cv.wait(lock, [&] { return o.closed || !o.frames.empty(); });
      if (o.frames.empty()) return;  // closed and sent
      batch.swap(o.frames);
      o.bytes = 0;
    }
    // One write for the whole batch: a busy client gets its events in as few system calls as possible.
    buffer.clear();
    for (auto& f : batch) {
      auto n = static_cast<std::uint32_t>(f.size());
      for (int i = 0; i < 4; ++i) buffer += static_cast<char>((n >> (8 * i)) & 0xFF);
      buffer += f;
    }
    const size_t count = batch.size();
    batch.clear();
    if (!wire::send_all(c->fd, buffer)) {
      {
        std::lock_guard lock(o.mu);
        o.closed = true;
        o.frames.clear();
      }
      o.sent_cv.notify_all();
      ::shutdown(c->fd, SHUT_RDWR);  // the reader sees the end and cleans up
      return;
    }
    {
      std::lock_guard lock(o.mu);
      o.sent += count;
      if (o.overflowed && o.frames.size() <= kMaxQueuedFrames / 4 && o.bytes <= kMaxQueuedBytes / 4) o.overflowed = false;
    }
    o.sent_cv.notify_all();
  }
}

}  // namespace

void start_writer(Connection& c) {
  if (!c.out.writer.joinable()) c.out.writer = std::thread(writer_loop, &c);
}

void close_outbox(Connection& c) {
  {
    std::lock_guard lock(c.out.mu);
    c.out.closed = true;
  }
  c.out.cv.notify_all();
  c.out.sent_cv.notify_all();
}

bool send_reply(Connection& c, const std::string& frame) {
  if (c.events) return enqueue(c, frame, Delivery::kAlways);
  return wire::send_frame(c.fd, frame);
}

namespace {

// ---- connections ----

void serve_connection(Server* srv, std::shared_ptr<Connection> conn) {
  State& s = srv->state;
  std::string frame;
  while (wire::recv_frame(conn->fd, frame)) {
    json req = json::parse(frame, nullptr, false);
    json reply;
    // Events this call queued for the caller's own process: they reach its socket before the reply, so
    // a message the process then hands to its own queue directly (PostThreadMessageW) comes after them.
    std::shared_ptr<Connection> own_events;
    std::uint64_t own_queued = 0;
    if (!req.is_object() || !req["op"].is_string()) {
      reply = fail_text(ERROR_INVALID_PARAMETER, "malformed request");
    } else {
      Lock lock(s.mu);
      std::uint64_t before = 0;
      if (!conn->events) {
        if (auto ev = s.event_connections.find(conn->pid); ev != s.event_connections.end()) {
          own_events = ev->second;
          before = queued_count(*own_events);
        }
      }
      try {
        Call call{s, *conn, req, lock};
        reply = dispatch(call);
      } catch (const std::exception& e) {
        // A request with fields of the wrong type or range: an error reply, never the end of the session.
        reply = fail_text(ERROR_INVALID_PARAMETER, std::string("bad request: ") + e.what());
      }
      if (own_events) {
        own_queued = queued_count(*own_events);
        if (own_queued == before) own_events.reset();
      }
    }
    if (own_events) wait_sent(*own_events, own_queued);
    if (reply.is_null()) continue;
    bool shutdown = reply.contains(kShutdownMark);
    if (shutdown) reply.erase(kShutdownMark);
    if (!send_reply(*conn, reply.dump(-1, ' ', false, json::error_handler_t::replace))) break;
    if (shutdown) {
      Lock lock(s.mu);
      s.shutdown_requested = true;
      s.cv.notify_all();
    }
  }
  {
    Lock lock(s.mu);
    if (conn->events && conn->pid) {
      // A process that detached and attached again has a newer event connection: the old one's end,
      // read late, must not end the process it has become.
      auto ev = s.event_connections.find(conn->pid);
      if (ev != s.event_connections.end() && ev->second == conn) {
        WindowChange change(s);  // the ended process's windows go, and others hear of it
        auto it = s.processes.find(conn->pid);
        if (it != s.processes.end() && it->second.connected) end_process(s, conn->pid, conn->said_bye ? conn->bye_code : 1);
        s.event_connections.erase(ev);
        close_handles_of_process(s, conn->pid);
      }
    } else {
      if (conn->tid && --s.thread_connections[conn->tid] <= 0) s.thread_connections.erase(conn->tid);
      if (!s.event_connections.count(conn->pid)) close_handles_of_connection(s, *conn);
    }
    s.cv.notify_all();
  }
  close_outbox(*conn);
  ::shutdown(conn->fd, SHUT_RDWR);  // a writer blocked on a client that stopped reading gives up
  if (conn->out.writer.joinable()) conn->out.writer.join();
  conn->finished = true;
}

// Joins the readers of connections that have ended (all of them when `all`).
void reap_connections(Server* srv, bool all) {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(srv->conns_mu);
    for (auto it = srv->conns.begin(); it != srv->conns.end();) {
      if (all || (*it)->finished) {
        done.push_back(std::move(*it));
        it = srv->conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (all) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& c : done) {
    if (c->reader.joinable()) c->reader.join();
    ::close(c->fd);
  }
}

void accept_loop(Server* srv) {
  for (;;) {
    int fd = ::accept4(srv->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        reap_connections(srv, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return;  // the listening socket was shut down
    }
    reap_connections(srv, false);
    {
      Lock lock(srv->state.mu);
      if (srv->state.shutting_down) {
        ::close(fd);
        return;
      }
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    std::lock_guard lock(srv->conns_mu);
    conn->reader = std::thread(serve_connection, srv, conn);
    srv->conns.push_back(std::move(conn));
  }
}

// ---- the socket file ----

// What stands at the socket path: nothing (or a stale socket, removed), or a reason to refuse it.
base::Status claim_socket_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::ok();
    return base::err("cannot use the socket path " + path + ": " + std::strerror(errno));
  }
  if (!S_ISSOCK(st.st_mode)) return base::err("refusing the socket path " + path + ": something that is not a socket is there");
  int fd = wire::connect_unix(path);
  if (fd >= 0) {
    ::close(fd);
    return base::err("a session is already running at " + path);
  }
  if (errno != ECONNREFUSED) return base::err("cannot use the socket path " + path + ": " + std::strerror(errno));
  // A socket nobody answers on: left behind by a session that ended without removing it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return base::err("cannot remove the stale socket " + path + ": " + std::strerror(errno));
  return base::ok();
}

void remove_own_socket(const Server& srv) {
  struct stat st;
  const std::string& path = srv.state.socket;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == srv.socket_inode &&
      st.st_dev == srv.socket_device)
    ::unlink(path.c_str());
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
    // A client still attached then asks again, and learns the session is gone, as without kept answers.
    window_facts_changed(server_->state);
    process_ends_changed(server_->state);
    server_->state.cv.notify_all();
    server_->state.cv.wait(lock, [&] { return server_->state.session_threads == 0; });
  }
  ::shutdown(server_->listen_fd, SHUT_RDWR);
  if (server_->acceptor.joinable()) server_->acceptor.join();
  ::close(server_->listen_fd);
  // Every client's connection is closed; readers waiting in a handler see shutting_down and return.
  reap_connections(server_.get(), true);
  stop_desktop_view(server_->state);
  remove_own_socket(*server_);
  // Clients still attached keep their mapping of the removed file.
  State& s = server_->state;
  win::shared::remove(std::exchange(s.key_page, nullptr), sizeof(win::keypage::Page), s.key_page_path);
  if (s.focus_page) {
    Lock lock(s.mu);
    win::focuspage::end(*s.focus_page);
  }
  win::shared::remove(std::exchange(s.focus_page, nullptr), sizeof(win::focuspage::Page), s.focus_page_path);
}
const std::string& Running::socket_path() const { return server_->state.socket; }
const std::string& Running::root() const { return server_->state.root; }
int Running::http_port() const { return server_->state.http_port; }
const std::string& Running::view_token() const { return server_->state.view_token; }
std::string Running::view_url() const {
  return "http://127.0.0.1:" + std::to_string(http_port()) + "/?token=" + view_token();
}
void Running::wait() {
  Lock lock(server_->state.mu);
  server_->state.cv.wait(lock, [&] { return server_->state.shutdown_requested; });
}
void Running::request_shutdown() {
  Lock lock(server_->state.mu);
  server_->state.shutdown_requested = true;
  server_->state.cv.notify_all();
}

base::Result<Running> serve(const Options& options) {
  auto srv = std::make_unique<Server>();
  State& s = srv->state;
  s.options = options;
  std::error_code ec;
  s.root = options.root;
  if (s.root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "winsim-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return base::err(std::string("cannot create the session folder: ") + std::strerror(errno));
    s.root = tmpl;
  }
  s.root = fs::absolute(s.root, ec).lexically_normal().string();
  if (ec) return base::err("cannot resolve the session folder " + options.root + ": " + ec.message());
  if (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  fs::create_directories(s.root, ec);
  if (ec) return base::err("cannot create the session folder " + s.root + ": " + ec.message());
  s.socket = options.socket_path.empty() ? s.root + "/winsim.sock" : options.socket_path;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.socket.size() >= sizeof(addr.sun_path)) return base::err("socket path too long: " + s.socket);
  std::memcpy(addr.sun_path, s.socket.c_str(), s.socket.size() + 1);
  if (auto claimed = claim_socket_path(s.socket); !claimed) return base::err(claimed.error());
  srv->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv->listen_fd < 0 || ::bind(srv->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int e = errno;
    if (srv->listen_fd >= 0) ::close(srv->listen_fd);
    if (e == EADDRINUSE) return base::err("a session is already running at " + s.socket);
    return base::err("cannot listen on " + s.socket + ": " + std::strerror(e));
  }
  ::chmod(s.socket.c_str(), 0600);
  if (::listen(srv->listen_fd, 64) != 0) {
    std::string e = std::strerror(errno);
    ::close(srv->listen_fd);
    ::unlink(s.socket.c_str());
    return base::err("cannot listen on " + s.socket + ": " + e);
  }
  struct stat st;
  if (::lstat(s.socket.c_str(), &st) == 0) {
    srv->socket_inode = st.st_ino;
    srv->socket_device = st.st_dev;
  }
  make_session_folders(s);
  // Without the page every client asks the session for key state instead.
  if (auto page = win::keypage::create(s.root + "/winsim-keys")) {
    s.key_page = *page;
    s.key_page_path = s.root + "/winsim-keys";
  }
  if (auto page = win::focuspage::create(s.root + "/winsim-focus")) {
    s.focus_page = *page;
    s.focus_page_path = s.root + "/winsim-focus";
  }
  add_monitor(s, RECT{0, 0, options.width, options.height}, options.scale);
  if (options.explorer) start_explorer(s);
  if (options.http_port >= 0) {
    std::string error;
    s.http_port = start_desktop_view(s, options.http_port, &error);
    if (s.http_port < 0) {
      ::close(srv->listen_fd);
      remove_own_socket(*srv);
      return base::err("cannot serve the desktop view: " + error);
    }
  }
  {
    Lock lock(s.mu);
    publish_focus(s);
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
