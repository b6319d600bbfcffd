// The loopback HTTP and WebSocket transport of the pages. It knows nothing of commands or assets: every
// request and socket frame is handed to the callbacks, which run on the transport's one network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace appshell::server {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header
  std::string origin;  // the Origin header, empty when absent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive, empty when absent
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using ConnectionId = std::uint64_t;

struct Callbacks {
  std::function<HttpResponse(const HttpRequest&)> on_http;
  // Decides an upgrade; a refusal answers with the response instead (status 403 and a text).
  std::function<bool(const HttpRequest&, ConnectionId, HttpResponse& refusal)> accept_socket;
  std::function<void(ConnectionId, std::string text)> on_text;
  std::function<void(ConnectionId, std::vector<std::uint8_t> bytes)> on_binary;
  std::function<void(ConnectionId)> on_close;
};

struct Transport;

// Owns the listening sockets and the network thread; destroying it closes everything.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 (and ::1 on the same port when available) and starts serving; port 0 picks a
  // free one. Returns the bound port.
  base::Result<std::uint16_t> start(std::uint16_t port, Callbacks callbacks);
  void stop();

  // Thread-safe; frames to one connection go out in call order. Unknown connections are ignored.
  void send_text(ConnectionId id, std::string text);
  void send_binary(ConnectionId id, std::vector<std::uint8_t> bytes);
  void close(ConnectionId id);

 private:
  std::unique_ptr<Transport> t_;
};

}  // namespace appshell::server
