// The loopback HTTP and WebSocket transport of the pages. It knows nothing of commands or assets: every
// request and socket frame is handed to the callbacks, which run on the transport's one network thread.
// It guards itself against local clients that never finish or that flood it: requests are read as
// headers only (no route takes a body), connections are capped and time out (those that are not a
// page's socket to a share of the cap, the one that waited longest on its peer let go of first), and
// every descriptor it opens is close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace appshell::server {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header
  std::string origin;  // the Origin header, empty when absent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // case-insensitive, empty when absent
};

// A body read from an open file as the socket takes it: `length` bytes from `offset`, one piece of
// kFileBodyPiece bytes in memory at a time whatever the file's size. A file that turns out shorter
// ends the connection after what it had.
inline constexpr std::size_t kFileBodyPiece = 256 * 1024;
struct FileBody {
  std::shared_ptr<base::File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<FileBody> file;  // instead of `body`; a HEAD request gets its headers only
};

using ConnectionId = std::uint64_t;

// What the transport allows; the defaults are the shipped ones (docs/bridge-protocol.md).
struct Limits {
  std::size_t max_connections = 48;                        // HTTP and WebSocket together
  // Of them, those that are not an accepted bridge socket (the upgrade proves the run's secret). A third
  // of the room: the browser's six connections to a host many times over, and two thirds left that no
  // client without the secret can take from the pages' sockets.
  std::size_t max_unproven = 16;
  std::chrono::milliseconds header_timeout{5000};          // a new connection's first request headers
  std::chrono::milliseconds idle_timeout{15000};           // keep-alive: the next request's headers
  std::chrono::milliseconds write_timeout{30000};          // one HTTP answer (a file body: each piece)
  std::size_t header_limit = 16 * 1024;                    // bytes of request line and headers
  std::size_t message_limit = 64 * 1024 * 1024;            // one WebSocket message
  std::chrono::milliseconds accept_pause{100};             // out of descriptors and nothing idle to close
  // A socket whose page does not take what is sent to it: past either mark its next messages are left
  // unread (nothing is dropped) until the page has taken half of the bytes and some answers went out.
  std::size_t outbox_high_water = 8 * 1024 * 1024;         // bytes waiting to be written
  std::size_t max_unanswered = 64;                         // messages read and not answered yet
  // Frames the page did not ask for (events, channel messages, whole states) cannot be held back so:
  // one that would let more of them wait than either bound closes the socket (close code 1008), and
  // what waited unbegun is dropped. Each waiting frame costs some 200 bytes beside its text, so the
  // count keeps a flood of small frames to about 3 MiB; a page that stops reading for a minute of the
  // busiest event (a window dragged, about 120 a second) stays well within it.
  std::size_t max_pushed_bytes = 8 * 1024 * 1024;
  std::size_t max_pushed_frames = 16384;
};

struct Callbacks {
  std::function<HttpResponse(const HttpRequest&)> on_http;
  // Decides an upgrade; a refusal answers with the response instead (status 403 and a text).
  std::function<bool(const HttpRequest&, ConnectionId, HttpResponse& refusal)> accept_socket;
  // A whole message; the view is valid during the call only.
  std::function<void(ConnectionId, std::string_view text)> on_text;
  std::function<void(ConnectionId, std::string_view bytes)> on_binary;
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
  base::Result<std::uint16_t> start(std::uint16_t port, Callbacks callbacks, Limits limits = {});
  void stop();

  // Thread-safe; frames to one connection go out in call order. A frame is written on the caller's
  // thread when nothing waits before it and the socket takes it whole; the rest waits for the network
  // thread. Unknown connections are ignored. A frame the page did not ask for (this one, or a whole
  // state) that would pass Limits::max_pushed_* closes the socket instead.
  void send_text(ConnectionId id, std::string text);
  // The answer to one message the socket read (every message is owed exactly one, or the socket's
  // close): a text frame, or a text frame and then the bytes in binary frames with nothing between
  // them (a reply and its bytes): frames of 256 KiB but the last, one empty frame for no bytes; each
  // is an unfragmented message of its own.
  void send_answer(ConnectionId id, std::string text);
  void send_text_and_binary(ConnectionId id, std::string text, std::vector<std::uint8_t> bytes);
  // A frame that holds a whole state of its `kind`: one still waiting to be written is dropped for it,
  // and it goes out behind the frames sent before it. A socket thus holds at most one of each kind.
  void send_latest(ConnectionId id, std::string_view kind, std::string text);
  void close(ConnectionId id);
  // Closes a socket with a WebSocket close code and reason (at most 123 bytes), after the frames queued
  // before it; the page has the write time-out to answer it.
  void close(ConnectionId id, std::uint16_t code, std::string reason);

 private:
  std::unique_ptr<Transport> t_;
};

}  // namespace appshell::server
