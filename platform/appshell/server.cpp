// Boost.Beast lives only here: listeners, HTTP sessions and WebSocket sessions on one network thread.
#include "platform/appshell/server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <variant>

namespace appshell::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return {};
}

namespace {

using Frame = std::variant<std::string, std::vector<std::uint8_t>>;

struct SocketSession : std::enable_shared_from_this<SocketSession> {
  explicit SocketSession(tcp::socket s) : ws(std::move(s)), timer(ws.get_executor()) {
    timer.expires_at(std::chrono::steady_clock::time_point::max());
  }
  websocket::stream<tcp::socket> ws;
  asio::steady_timer timer;  // wakes the writer
  std::deque<Frame> out;
  bool closing = false;
};

}  // namespace

struct Transport {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::thread thread;
  Callbacks cb;
  std::atomic<ConnectionId> next_id{1};
  std::map<ConnectionId, std::shared_ptr<SocketSession>> sockets;  // network thread only

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor);
  asio::awaitable<void> http_session(tcp::socket socket);
  asio::awaitable<void> socket_reader(ConnectionId id, std::shared_ptr<SocketSession> s);
  asio::awaitable<void> socket_writer(std::shared_ptr<SocketSession> s);
  void enqueue(ConnectionId id, Frame frame);
};

namespace {

HttpRequest to_request(const http::request<http::string_body>& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.host = r.header("Host");
  r.origin = r.header("Origin");
  r.body = req.body();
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

}  // namespace

asio::awaitable<void> Transport::accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(io, http_session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Transport::http_session(tcp::socket socket) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto req = parser.release();
    HttpRequest request = to_request(req);
    if (websocket::is_upgrade(req)) {
      ConnectionId id = next_id++;
      HttpResponse refusal{403, "text/plain", {}, "forbidden"};
      if (!cb.accept_socket || !cb.accept_socket(request, id, refusal)) {
        auto res = to_response(refusal, req.version(), false);
        co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      auto s = std::make_shared<SocketSession>(std::move(socket));
      s->ws.read_message_max(64 * 1024 * 1024);
      co_await s->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (cb.on_close) cb.on_close(id);
        co_return;
      }
      sockets[id] = s;
      asio::co_spawn(io, socket_writer(s), asio::detached);
      co_await socket_reader(id, s);
      co_return;
    }
    HttpResponse res = cb.on_http ? cb.on_http(request) : HttpResponse{404, "text/plain", {}, "not found"};
    bool keep = req.keep_alive();
    auto out = to_response(res, req.version(), keep);
    co_await http::async_write(socket, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) {
      beast::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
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
    auto data = buffer.data();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    if (s->ws.got_text()) {
      if (cb.on_text) cb.on_text(id, std::string(reinterpret_cast<const char*>(p), data.size()));
    } else if (cb.on_binary) {
      cb.on_binary(id, std::vector<std::uint8_t>(p, p + data.size()));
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
        auto& bytes = std::get<std::vector<std::uint8_t>>(f);
        s->ws.binary(true);
        co_await s->ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) {
        s->closing = true;
        break;
      }
    }
    if (s->closing) {
      beast::error_code ignored;
      if (s->ws.is_open()) {
        co_await s->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ignored));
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
    if (it == sockets.end()) return;
    it->second->out.push_back(std::move(frame));
    it->second->timer.cancel();
  });
}

Server::Server() = default;
Server::~Server() { stop(); }

base::Result<std::uint16_t> Server::start(std::uint16_t port, Callbacks callbacks) {
  if (t_) return base::err("server already started");
  auto t = std::make_unique<Transport>();
  t->cb = std::move(callbacks);
  beast::error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(t->io);
  tcp::endpoint ep4(asio::ip::address_v4::loopback(), port);
  v4->open(ep4.protocol(), ec);
  if (!ec) v4->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) v4->bind(ep4, ec);
  if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  std::uint16_t bound = v4->local_endpoint().port();
  t->acceptors.push_back(std::move(v4));
  // Browsers may try ::1 first for *.localhost names; serve it too when the machine has it.
  auto v6 = std::make_unique<tcp::acceptor>(t->io);
  tcp::endpoint ep6(asio::ip::address_v6::loopback(), bound);
  v6->open(ep6.protocol(), ec);
  if (!ec) v6->set_option(asio::ip::v6_only(true), ec);
  if (!ec) v6->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) v6->bind(ep6, ec);
  if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) t->acceptors.push_back(std::move(v6));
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
    for (auto& a : raw->acceptors) {
      beast::error_code ignored;
      a->close(ignored);
    }
    for (auto& [id, s] : raw->sockets) {
      s->closing = true;
      s->timer.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(s->ws).close(ignored);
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

void Server::send_binary(ConnectionId id, std::vector<std::uint8_t> bytes) {
  if (t_) t_->enqueue(id, std::move(bytes));
}

void Server::close(ConnectionId id) {
  if (!t_) return;
  Transport* raw = t_.get();
  asio::post(raw->io, [raw, id] {
    auto it = raw->sockets.find(id);
    if (it == raw->sockets.end()) return;
    it->second->closing = true;
    it->second->timer.cancel();
  });
}

}  // namespace appshell::server
