// The session server: the Unix-domain socket, one thread per connection reading requests and answering
// them through the op table (platform/winsim/ops.h).
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;
namespace fs = std::filesystem;

struct Server {
  State state;
  int listen_fd = -1;
  std::thread acceptor;
};

namespace {

void serve_connection(Server* srv, std::shared_ptr<Connection> conn) {
  State& s = srv->state;
  std::string frame;
  while (wire::recv_frame(conn->fd, frame)) {
    json req = json::parse(frame, nullptr, false);
    json reply;
    if (!req.is_object() || !req["op"].is_string()) {
      reply = fail_text(ERROR_INVALID_PARAMETER, "malformed request");
    } else {
      Lock lock(s.mu);
      try {
        Call call{s, *conn, req, lock};
        reply = dispatch(call);
      } catch (const std::exception& e) {
        // A request with fields of the wrong type: an error reply, never the end of the session.
        reply = fail_text(ERROR_INVALID_PARAMETER, std::string("bad request: ") + e.what());
      }
    }
    if (reply.is_null()) continue;
    bool shutdown = reply.contains(kShutdownMark);
    if (shutdown) reply.erase(kShutdownMark);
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
