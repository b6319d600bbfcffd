// Boost.Beast lives only here: listeners, HTTP sessions and WebSocket sessions on one network thread.
#include "platform/appshell/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <variant>

// GCC 12 takes the coroutine frames Asio allocates and frees with its own operators for a mismatch
// (a false report, GCC bug 109224), depending on how much it inlines into them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace appshell::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return {};
}

namespace {

struct TextAndBinary {
  std::string text;
  std::vector<std::uint8_t> bytes;
};
using Frame = std::variant<std::string, TextAndBinary>;

struct SocketSession {
  explicit SocketSession(beast::tcp_stream s) : ws(std::move(s)), timer(ws.get_executor()) {
    timer.expires_at(SteadyClock::time_point::max());
    // Fragments of the 4 KiB write buffer would make a large reply tens of thousands of frames,
    // each a write here and a message for the browser to join.
    ws.auto_fragment(false);
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer timer;  // wakes the writer
  std::deque<Frame> out;
  bool closing = false;       // stop at once: the reader ended, a write failed, the server stops
  bool close_asked = false;   // close after the frames queued so far, with `reason`
  websocket::close_reason reason{websocket::close_code::normal};
};

// One open connection as the cap sees it.
struct Slot {
  SteadyClock::time_point waiting_since;  // when it began to wait for request headers
  bool waiting = true;                    // idle: waiting for (the rest of) a request's headers
  std::shared_ptr<beast::tcp_stream> http;  // while it speaks HTTP; null once it is a WebSocket
};

// Sent without reading anything when the cap is reached and no connection can be let go.
constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 20\r\nConnection: close\r\n"
    "\r\ntoo many connections";

}  // namespace

struct Transport {
  Callbacks cb;
  Limits limits;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::thread thread;
  ConnectionId next_id = 1;                                        // network thread only
  std::map<ConnectionId, Slot> slots;                               // network thread only
  std::map<ConnectionId, std::shared_ptr<SocketSession>> sockets;  // network thread only
  bool stopping = false;
  // Declared last so that it goes first: the coroutines it still holds touch the maps above.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  ~Transport() {
    work.reset();
    acceptors.clear();
    sockets.clear();
    slots.clear();
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor);
  void adopt(int fd, const tcp& protocol);
  bool let_go_of_idle();
  asio::awaitable<void> http_session(ConnectionId id, std::shared_ptr<beast::tcp_stream> stream);
  asio::awaitable<void> socket_reader(ConnectionId id, std::shared_ptr<SocketSession> s);
  asio::awaitable<void> socket_writer(std::shared_ptr<SocketSession> s);
  void enqueue(ConnectionId id, Frame frame);
};

namespace {

HttpRequest to_request(const http::request<http::empty_body>& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.host = r.header("Host");
  r.origin = r.header("Origin");
  return r;
}

http::response<http::string_body> to_response(const HttpResponse& res, unsigned version, bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  out.set(http::field::content_type, res.content_type);
  for (const auto& [k, v] : res.headers) out.set(k, v);
  out.body() = res.body;
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// Erases the connection's slot when its coroutine ends, whichever way.
struct SlotGuard {
  Transport* t;
  ConnectionId id;
  ~SlotGuard() { t->slots.erase(id); }
};

}  // namespace

// The oldest connection still waiting for a request is closed, so a new one (or a descriptor for it)
// can be had: clients that open connections and send nothing cannot lock the pages out.
bool Transport::let_go_of_idle() {
  auto oldest = slots.end();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (!it->second.waiting || !it->second.http) continue;
    if (oldest == slots.end() || it->second.waiting_since < oldest->second.waiting_since) oldest = it;
  }
  if (oldest == slots.end()) return false;
  beast::error_code ignored;
  oldest->second.http->socket().close(ignored);  // gives the descriptor back now
  slots.erase(oldest);
  return true;
}

void Transport::adopt(int fd, const tcp& protocol) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (slots.size() >= limits.max_connections && !let_go_of_idle()) {
    (void)::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return;
  }
  tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  const ConnectionId id = next_id++;
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  slots[id] = Slot{SteadyClock::now(), true, stream};
  asio::co_spawn(io, http_session(id, std::move(stream)), asio::detached);
}

asio::awaitable<void> Transport::accept_loop(tcp::acceptor& acceptor) {
  const tcp protocol = acceptor.local_endpoint().protocol();
  asio::steady_timer pause(io);
  for (;;) {
    beast::error_code ec;
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (stopping || !acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    // Accepted here rather than by Asio, so that the socket is close-on-exec from its first moment and
    // a lack of descriptors can be told apart.
    for (;;) {
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        adopt(fd, protocol);
        continue;
      }
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) break;
      if ((e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) && let_go_of_idle()) continue;
      // Out of descriptors with nothing to let go, or a failure we do not know: pause instead of
      // retrying at once, which would spin a core while the waiting clients time out.
      pause.expires_after(limits.accept_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (stopping) co_return;
      break;
    }
  }
}

asio::awaitable<void> Transport::http_session(ConnectionId id, std::shared_ptr<beast::tcp_stream> stream) {
  SlotGuard guard{this, id};
  beast::flat_buffer buffer(limits.header_limit + 1024);
  bool first = true;
  for (;;) {
    auto slot = slots.find(id);
    if (slot == slots.end()) co_return;  // let go of while idle
    slot->second.waiting = true;
    slot->second.waiting_since = SteadyClock::now();
    stream->expires_after(first ? limits.header_timeout : limits.idle_timeout);
    // Headers only: no route takes a body, so none is ever read.
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // a length is refused below, not here
    beast::error_code ec;
    co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // timed out, closed, let go of or malformed: nothing to answer
    slot = slots.find(id);
    if (slot == slots.end()) co_return;
    slot->second.waiting = false;
    first = false;
    const auto& req = parser.get();
    HttpRequest request = to_request(req);
    const bool has_body = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    if (has_body) {
      auto res = to_response(HttpResponse{413, "text/plain", {}, "request bodies are not accepted"}, req.version(), false);
      stream->expires_after(limits.write_timeout);
      co_await http::async_write(*stream, res, asio::redirect_error(asio::use_awaitable, ec));
      beast::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    if (websocket::is_upgrade(req)) {
      HttpResponse refusal{403, "text/plain", {}, "forbidden"};
      if (!cb.accept_socket || !cb.accept_socket(request, id, refusal)) {
        auto res = to_response(refusal, req.version(), false);
        stream->expires_after(limits.write_timeout);
        co_await http::async_write(*stream, res, asio::redirect_error(asio::use_awaitable, ec));
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      stream->expires_never();  // the WebSocket keeps its own time-outs
      auto s = std::make_shared<SocketSession>(std::move(*stream));
      slot->second.http.reset();
      websocket::stream_base::timeout timeouts{};
      timeouts.handshake_timeout = limits.header_timeout;
      timeouts.idle_timeout = websocket::stream_base::none();
      timeouts.keep_alive_pings = false;
      s->ws.set_option(timeouts);
      s->ws.read_message_max(limits.message_limit);
      co_await s->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopping) {
        if (cb.on_close) cb.on_close(id);
        co_return;
      }
      sockets[id] = s;
      asio::co_spawn(io, socket_writer(s), asio::detached);
      co_await socket_reader(id, s);
      co_return;
    }
    HttpResponse res = cb.on_http ? cb.on_http(request) : HttpResponse{404, "text/plain", {}, "not found"};
    const bool keep = req.keep_alive();
    auto out = to_response(res, req.version(), keep);
    stream->expires_after(limits.write_timeout);
    co_await http::async_write(*stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) {
      beast::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> Transport::socket_reader(ConnectionId id, std::shared_ptr<SocketSession> s) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    co_await s->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    auto data = buffer.cdata();
    std::string_view view(static_cast<const char*>(data.data()), data.size());
    if (s->ws.got_text()) {
      if (cb.on_text) cb.on_text(id, view);
    } else if (cb.on_binary) {
      cb.on_binary(id, view);
    }
    buffer.consume(buffer.size());
  }
  sockets.erase(id);
  s->closing = true;
  s->timer.cancel();
  if (cb.on_close) cb.on_close(id);
}

asio::awaitable<void> Transport::socket_writer(std::shared_ptr<SocketSession> s) {
  for (;;) {
    while (!s->out.empty() && !s->closing) {
      Frame f = std::move(s->out.front());
      s->out.pop_front();
      beast::error_code ec;
      if (auto* text = std::get_if<std::string>(&f)) {
        s->ws.text(true);
        co_await s->ws.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        auto& both = std::get<TextAndBinary>(f);
        s->ws.text(true);
        co_await s->ws.async_write(asio::buffer(both.text), asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
          s->ws.binary(true);
          co_await s->ws.async_write(asio::buffer(both.bytes), asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      if (ec) {
        s->closing = true;
        break;
      }
    }
    if (s->closing || s->close_asked) {
      beast::error_code ignored;
      if (s->ws.is_open()) {
        co_await s->ws.async_close(s->reason, asio::redirect_error(asio::use_awaitable, ignored));
      }
      co_return;
    }
    beast::error_code wait_ec;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
  }
}

void Transport::enqueue(ConnectionId id, Frame frame) {
  asio::post(io, [this, id, frame = std::move(frame)]() mutable {
    auto it = sockets.find(id);
    if (it == sockets.end() || it->second->close_asked) return;
    it->second->out.push_back(std::move(frame));
    it->second->timer.cancel();
  });
}

namespace {

// A listening socket that is close-on-exec from the start (Asio opens its sockets without it).
base::Status listen_on(tcp::acceptor& a, const tcp::endpoint& ep, bool v6_only) {
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::err(std::strerror(errno));
  beast::error_code ec;
  a.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return base::err(ec.message());
  }
  if (v6_only) a.set_option(asio::ip::v6_only(true), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) a.non_blocking(true, ec);
  if (ec) return base::err(ec.message());
  return base::ok();
}

}  // namespace

Server::Server() = default;
Server::~Server() { stop(); }

base::Result<std::uint16_t> Server::start(std::uint16_t port, Callbacks callbacks, Limits limits) {
  if (t_) return base::err("server already started");
  auto t = std::make_unique<Transport>();
  t->cb = std::move(callbacks);
  t->limits = limits;
  auto v4 = std::make_unique<tcp::acceptor>(t->io);
  tcp::endpoint ep4(asio::ip::address_v4::loopback(), port);
  if (auto st = listen_on(*v4, ep4, false); !st) {
    return base::err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + st.error());
  }
  std::uint16_t bound = v4->local_endpoint().port();
  t->acceptors.push_back(std::move(v4));
  // Browsers may try ::1 first for *.localhost names; serve it too when the machine has it.
  auto v6 = std::make_unique<tcp::acceptor>(t->io);
  if (listen_on(*v6, tcp::endpoint(asio::ip::address_v6::loopback(), bound), true)) t->acceptors.push_back(std::move(v6));
  for (auto& a : t->acceptors) asio::co_spawn(t->io, t->accept_loop(*a), asio::detached);
  t->work.emplace(t->io.get_executor());
  Transport* raw = t.get();
  t->thread = std::thread([raw] { raw->io.run(); });
  t_ = std::move(t);
  return bound;
}

void Server::stop() {
  if (!t_) return;
  Transport* raw = t_.get();
  asio::post(raw->io, [raw] {
    raw->stopping = true;
    for (auto& a : raw->acceptors) {
      beast::error_code ignored;
      a->close(ignored);
    }
    for (auto& [id, slot] : raw->slots) {
      beast::error_code ignored;
      if (slot.http) slot.http->socket().close(ignored);
    }
    for (auto& [id, s] : raw->sockets) {
      s->closing = true;
      s->timer.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(s->ws).socket().close(ignored);
    }
  });
  raw->work.reset();
  raw->io.stop();
  if (raw->thread.joinable()) raw->thread.join();
  t_.reset();
}

void Server::send_text(ConnectionId id, std::string text) {
  if (t_) t_->enqueue(id, std::move(text));
}

void Server::send_text_and_binary(ConnectionId id, std::string text, std::vector<std::uint8_t> bytes) {
  if (t_) t_->enqueue(id, TextAndBinary{std::move(text), std::move(bytes)});
}

void Server::close(ConnectionId id) { close(id, static_cast<std::uint16_t>(websocket::close_code::normal), {}); }

void Server::close(ConnectionId id, std::uint16_t code, std::string reason) {
  if (!t_) return;
  Transport* raw = t_.get();
  if (reason.size() > 123) reason.resize(123);
  asio::post(raw->io, [raw, id, code, reason = std::move(reason)] {
    auto it = raw->sockets.find(id);
    if (it == raw->sockets.end()) return;
    it->second->close_asked = true;
    it->second->reason = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    it->second->timer.cancel();
  });
}

}  // namespace appshell::server
