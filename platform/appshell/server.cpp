// Boost.Beast lives only here: listeners, HTTP sessions and WebSocket sessions on one network thread;
// frames are written by the thread that sends them, through each socket's outbox.
#include "platform/appshell/server.h"

#include "base/thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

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

// Bytes on their way out of one bridge socket, as written: a frame header and its payload, or bytes of
// the WebSocket stream's own (its handshake answer, pongs, the close frame). A payload is a text, or
// a stretch of bytes that several frames may share.
struct Chunk {
  std::array<std::uint8_t, 10> head{};
  std::size_t head_size = 0;
  std::string text;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t from = 0, length = 0;  // the frame's stretch of `bytes`
  std::size_t done = 0;              // of head, text and bytes in that order
  std::string kind;                  // a whole state's kind, or a pong's: a later one of the kind takes its place while unwritten
  bool pushed = false;               // a frame the page did not ask for: an event, a channel message, a state
  std::size_t size() const { return head_size + text.size() + length; }
};

// The most bytes of a reply one binary frame holds: a browser keeps several copies of a message while
// it takes it in, so a reply goes in pieces whose copies are small beside the whole.
constexpr std::size_t kBinaryPiece = 256 * 1024;

// What a page frame is to the outbox.
enum class Frame { plain, answer, latest };

// What became of bytes handed to an outbox.
enum class HandIn { taken, dropped, overflow };

// A server's unmasked frame, unfragmented: FIN, the opcode and the payload's length.
Chunk frame_chunk(bool text, std::size_t length) {
  Chunk c;
  c.head[0] = static_cast<std::uint8_t>(0x80 | (text ? 0x1 : 0x2));
  if (length < 126) {
    c.head[1] = static_cast<std::uint8_t>(length);
    c.head_size = 2;
  } else if (length <= 0xFFFF) {
    c.head[1] = 126;
    c.head[2] = static_cast<std::uint8_t>(length >> 8);
    c.head[3] = static_cast<std::uint8_t>(length);
    c.head_size = 4;
  } else {
    c.head[1] = 127;
    for (int i = 0; i < 8; ++i) c.head[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (56 - 8 * i));
    c.head_size = 10;
  }
  return c;
}

// One bridge socket's bytes in the one order they are handed in, whichever thread hands them. Bytes
// handed in while nothing waits are written at once on the caller's thread, as a web view's page
// message is posted from the UI thread itself; what the socket does not take at once the network
// thread writes as it can, and later bytes queue behind it. The socket is marked `ended` under the
// lock before it is closed, so no thread writes to a descriptor that was closed (or reused).
// What waits is bounded without dropping an answer: a whole state waits once per kind, and past the
// limits the socket's reader stops taking messages (each owed an answer) until the page catches up.
// What the page did not ask for is bounded too, and a page that lets more of it wait is closed: it
// cannot be held back as a caller's answers are, and it comes whether the page reads or not.
struct Outbox {
  std::mutex mu;
  int fd = -1;
  std::deque<Chunk> pending;
  std::size_t pending_bytes = 0;
  std::size_t latest_waiting = 0;  // chunks in `pending` that keep their kind (none of them begun)
  std::size_t unanswered = 0;      // messages read and not answered yet
  std::size_t pushed_bytes = 0, pushed_frames = 0;  // of the chunks in `pending` that are `pushed`
  std::size_t high_water = std::numeric_limits<std::size_t>::max();
  std::size_t max_unanswered = std::numeric_limits<std::size_t>::max();
  std::size_t max_pushed_bytes = std::numeric_limits<std::size_t>::max();
  std::size_t max_pushed_frames = std::numeric_limits<std::size_t>::max();
  std::size_t held_bytes = 0;      // the most that waited since the outbox was last empty
  bool reader_held = false;        // the reader waits for `on_room`
  bool waiting = false;      // the network thread writes the rest once the socket takes more
  bool ended = false;        // a write failed, the stream tore down or the socket closes
  bool close_asked = false;  // frames handed in after a close are dropped; the stream's own bytes still go
  std::function<void()> when_written;   // the teardown, once everything before it is out
  std::function<void()> wait_to_write;  // set before any other thread sees the outbox
  std::function<void()> on_room;        // wakes a held reader; set with wait_to_write

  // Under the lock: whether the reader should leave the next message unread. Once held it waits until
  // half the bytes are gone, so a page that reads slowly is not woken for every frame.
  bool must_hold() const {
    if (ended) return false;
    if (unanswered >= max_unanswered) return true;
    return reader_held ? pending_bytes > high_water / 2 : pending_bytes > high_water;
  }

  // Under the lock: true when a held reader may go on (the caller runs `on_room` after the lock).
  bool release_reader() {
    if (!reader_held || must_hold()) return false;
    reader_held = false;
    return true;
  }

  void count_out(const Chunk& c) {
    pending_bytes -= c.size();
    if (!c.kind.empty()) --latest_waiting;
    if (c.pushed) {
      pushed_bytes -= c.size();
      --pushed_frames;
    }
  }

  void pop_front() {
    count_out(pending.front());
    pending.pop_front();
  }

  void push_back(Chunk c) {
    pending_bytes += c.size();
    held_bytes = std::max(held_bytes, pending_bytes);
    if (!c.kind.empty()) ++latest_waiting;
    if (c.pushed) {
      pushed_bytes += c.size();
      ++pushed_frames;
    }
    pending.push_back(std::move(c));
  }

  // Under the lock: drops the unbegun chunk of the kind (there is at most one).
  void drop_latest(const std::string& kind) {
    if (latest_waiting == 0) return;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (it->kind != kind) continue;
      count_out(*it);
      pending.erase(std::next(it).base());
      return;
    }
  }

  // Under the lock: whether one more pushed chunk would let more wait than the bounds allow.
  bool over_bound(const Chunk& c) const {
    return pushed_frames + 1 > max_pushed_frames || pushed_bytes + c.size() > max_pushed_bytes;
  }

  void clear() {
    std::deque<Chunk>().swap(pending);
    pending_bytes = 0;
    latest_waiting = 0;
    pushed_bytes = 0;
    pushed_frames = 0;
  }

  // Under the lock: drops all that waits but a chunk already begun, which has to end for the stream to
  // stay whole; a close frame then goes out next.
  void drop_unbegun() {
    std::optional<Chunk> begun;
    if (!pending.empty() && pending.front().done > 0) begun = std::move(pending.front());
    clear();
    if (begun) push_back(std::move(*begun));
  }

  // Under the lock: writes what is pending; true when the rest must wait for the socket.
  bool write_pending() {
    while (!pending.empty() && !ended) {
      Chunk& c = pending.front();
      iovec parts[3];
      std::size_t n = 0, skip = c.done;
      auto add = [&](const void* data, std::size_t size) {
        if (skip >= size) {
          skip -= size;
          return;
        }
        parts[n].iov_base = const_cast<char*>(static_cast<const char*>(data)) + skip;
        parts[n].iov_len = size - skip;
        skip = 0;
        ++n;
      };
      add(c.head.data(), c.head_size);
      add(c.text.data(), c.text.size());
      if (c.length) add(c.bytes->data() + c.from, c.length);
      if (n == 0) {
        pop_front();
        continue;
      }
      msghdr m{};
      m.msg_iov = parts;
      m.msg_iovlen = n;
      const ssize_t wrote = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // The peer is gone: the reader hears of it from the socket and ends the connection.
        ended = true;
        clear();
        ::shutdown(fd, SHUT_RDWR);
        return false;
      }
      if (!c.kind.empty()) {  // begun: no longer replaced
        c.kind.clear();
        --latest_waiting;
      }
      c.done += static_cast<std::size_t>(wrote);
      if (c.done < c.size()) return true;
      pop_front();
    }
    return false;
  }

  // Adds bytes (a chunk and those of `more`, with nothing between them) and writes what can go now.
  // A page's frame (`frame`) is dropped after a close was asked, the stream's own bytes (no `frame`)
  // only once the socket ended. A frame the page did not ask for that would pass the bounds is dropped
  // with all that waits unbegun, and the close is asked (`overflow`): the caller sends it.
  HandIn hand_in(Chunk c, std::optional<Frame> frame, std::vector<Chunk> more = {}) {
    bool wait = false, room = false, overflow = false, large = false;
    {
      std::lock_guard lock(mu);
      if (ended || (frame && close_asked)) return HandIn::dropped;
      if (frame == Frame::answer && unanswered > 0) --unanswered;
      if (frame == Frame::latest || (!frame && !c.kind.empty())) {
        drop_latest(c.kind);
      } else {
        c.kind.clear();
      }
      c.pushed = frame == Frame::plain || frame == Frame::latest;
      if (c.pushed && over_bound(c)) {
        overflow = close_asked = true;
        drop_unbegun();
        large = pending.empty() && held_bytes >= kReleaseAfter;
      } else {
        push_back(std::move(c));
        for (Chunk& m : more) push_back(std::move(m));
        if (!waiting) wait = waiting = write_pending();
      }
      if (pending.empty()) held_bytes = 0;
      room = release_reader();
    }
    if (wait) wait_to_write();
    if (room) on_room();
    if (large) base::release_free_memory();
    return overflow ? HandIn::overflow : HandIn::taken;
  }

  // Under the lock: true when what had to wait was large and is gone now, so the memory it took is
  // worth handing back to the system.
  bool drained_from_large() {
    if (!pending.empty()) return false;
    const bool large = held_bytes >= kReleaseAfter;
    held_bytes = 0;
    return large;
  }
  static constexpr std::size_t kReleaseAfter = std::size_t{1} << 20;

  // Nothing more is written; from here the socket may be closed. A teardown waiting for the bytes
  // runs when the network thread's wait for the socket ends; a held reader goes on to hear the end.
  void end() {
    bool room = false, large = false;
    {
      std::lock_guard lock(mu);
      ended = true;
      large = held_bytes >= kReleaseAfter;
      clear();
      held_bytes = 0;
      room = reader_held && on_room;
      reader_held = false;
    }
    if (room) on_room();
    if (large) base::release_free_memory();
  }
};

// The first byte of a pong the stream writes (FIN and the opcode), and the kind it waits as: no whole
// state's kind, which is an event's name.
constexpr std::uint8_t kPongFrame = 0x8A;
constexpr char kPongKind[] = " pong";

// The socket under a bridge WebSocket stream: reads go to the socket, writes into the connection's
// outbox, so the stream's own bytes (its handshake answer, pongs, the close frame) keep their place
// among the frames other threads send.
class BridgeSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  BridgeSocket(tcp::socket socket, std::shared_ptr<Outbox> out) : socket_(std::move(socket)), out_(std::move(out)) {
    out_->fd = socket_.native_handle();
  }
  BridgeSocket(BridgeSocket&&) = default;
  ~BridgeSocket() {
    if (out_) out_->end();
  }

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }
  Outbox& outbox() { return *out_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Complete once the bytes are in the outbox: the outbox keeps their order and writes them.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          Chunk c;
          c.text.resize(asio::buffer_size(b));
          asio::buffer_copy(asio::buffer(c.text.data(), c.text.size()), b);
          const std::size_t n = c.text.size();
          // A pong still waiting answers the pings before it: the newest takes its place, so a peer
          // that pings and reads nothing is owed one pong, not one for each ping.
          if (n >= 2 && static_cast<std::uint8_t>(c.text[0]) == kPongFrame) c.kind = kPongKind;
          const bool taken = out_->hand_in(std::move(c), std::nullopt) == HandIn::taken;
          const beast::error_code ec = taken ? beast::error_code{} : beast::error_code(asio::error::broken_pipe);
          auto ex = asio::get_associated_executor(handler, socket_.get_executor());
          asio::post(ex, [h = std::move(handler), ec, n = taken ? n : 0]() mutable { h(ec, n); });
        },
        token, buffers);
  }

  // Runs `then` on the network thread once every byte handed in before it is out, or cannot go.
  void after_written(std::function<void()> then) {
    {
      std::lock_guard lock(out_->mu);
      if (out_->waiting && !out_->ended) {
        out_->when_written = std::move(then);
        return;
      }
    }
    asio::post(socket_.get_executor(), std::move(then));
  }

 private:
  tcp::socket socket_;
  std::shared_ptr<Outbox> out_;
};

// How the WebSocket stream closes its socket (on a time-out or a failure) and tears it down: the
// outbox ends first, and a teardown waits for the bytes before it.
void beast_close_socket(BridgeSocket& s) {
  s.outbox().end();
  beast::error_code ignored;
  s.socket().close(ignored);
}

template <class Handler>
void async_teardown(beast::role_type role, BridgeSocket& s, Handler&& handler) {
  auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  s.after_written([role, &s, held] {
    s.outbox().end();
    websocket::async_teardown(role, s.socket(), std::move(*held));
  });
}

struct SocketSession {
  explicit SocketSession(tcp::socket socket)
      : out(std::make_shared<Outbox>()), ws(std::move(socket), out), room(ws.get_executor()) {}
  std::shared_ptr<Outbox> out;
  websocket::stream<BridgeSocket> ws;
  asio::steady_timer room;  // a held reader waits on it; cancelled when it may go on
  bool close_asked = false;
};

// One open connection as the cap sees it. A connection that has not proven the secret is always waiting
// on its peer, for a request's headers or for it to take an answer: the one that has waited longest is
// the one to let go of.
struct Slot {
  SteadyClock::time_point since;            // when the peer last sent headers or took bytes
  bool proven = false;                      // an accepted bridge socket: never let go of
  bool answering = false;                   // an answer is on its way: the peer has bytes to take
  std::shared_ptr<beast::tcp_stream> http;  // while it speaks HTTP; null once it is a WebSocket
};

// The close code of a socket whose page let more wait than the bounds allow (WebSocket: policy violation).
constexpr std::uint16_t kCloseNotReading = 1008;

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
  // The open sockets' outboxes, for senders on any thread.
  std::mutex outboxes_mu;
  std::unordered_map<ConnectionId, std::shared_ptr<Outbox>> outboxes;
  bool stopping = false;
  std::atomic<bool> stopped{false};  // nothing may be posted any more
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
  bool room_for_one_more();
  bool let_go_of_one();
  void peer_moved(ConnectionId id);
  template <class Serializer>
  asio::awaitable<beast::error_code> write_message(ConnectionId id, beast::tcp_stream& stream, Serializer& sr);
  asio::awaitable<void> http_session(ConnectionId id, std::shared_ptr<beast::tcp_stream> stream);
  asio::awaitable<void> socket_reader(ConnectionId id, std::shared_ptr<SocketSession> s);
  void keep_writing(std::shared_ptr<SocketSession> s);
  void send(ConnectionId id, Frame kind, Chunk frame, std::vector<Chunk> more = {});
  void send_close(ConnectionId id, std::uint16_t code, std::string reason);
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

http::response<http::empty_body> to_file_header(const HttpResponse& res, unsigned version, bool keep_alive) {
  http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
  out.set(http::field::content_type, res.content_type);
  for (const auto& [k, v] : res.headers) out.set(k, v);
  out.content_length(res.file->length);
  out.keep_alive(keep_alive);
  return out;
}

// Writes the file's range piece by piece; each piece has the write time-out of its own, and `taken`
// hears of each one the peer took.
asio::awaitable<beast::error_code> write_file_body(beast::tcp_stream& stream, const FileBody& body,
                                                   std::chrono::milliseconds timeout, std::function<void()> taken) {
  std::vector<char> piece(kFileBodyPiece);
  std::uint64_t at = body.offset, left = body.length;
  beast::error_code ec;
  while (left > 0) {
    base::Result<std::size_t> n =
        body.file->read_at(at, piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
    if (!n || *n == 0) co_return beast::error_code(asio::error::eof);  // shorter than announced
    stream.expires_after(timeout);
    co_await asio::async_write(stream, asio::buffer(piece.data(), *n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    taken();
    at += *n;
    left -= *n;
  }
  co_return ec;
}

// A bridge socket has no idle time-out; `handshake` bounds its opening handshake, and later a closing one.
websocket::stream_base::timeout socket_timeouts(std::chrono::milliseconds handshake) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = handshake;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

// Erases the connection's slot when its coroutine ends, whichever way.
struct SlotGuard {
  Transport* t;
  ConnectionId id;
  ~SlotGuard() { t->slots.erase(id); }
};

}  // namespace

// Whether a new connection may come in, letting one go if need be. A new one has proven nothing yet, so
// it counts against the share of those without the secret at once; a page's socket gets in while any
// connection without the secret is left to let go of.
bool Transport::room_for_one_more() {
  const auto unproven = static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return !slot.second.proven; }));
  if (slots.size() < limits.max_connections && unproven < limits.max_unproven) return true;
  return let_go_of_one();
}

// Of the connections without the secret, the one that has waited longest on its peer (to send a
// request, or to take an answer) is reset, so a new one (or a descriptor for it) can be had: clients
// that send nothing or read nothing cannot lock the pages out.
bool Transport::let_go_of_one() {
  auto oldest = slots.end();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (it->second.proven || !it->second.http) continue;
    if (oldest == slots.end() || it->second.since < oldest->second.since) oldest = it;
  }
  if (oldest == slots.end()) return false;
  // One that was answering is reset rather than closed: what the peer did not take is dropped with the
  // descriptor, not kept by the system until a peer that reads nothing has read it.
  tcp::socket& socket = oldest->second.http->socket();
  beast::error_code ignored;
  if (oldest->second.answering) socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  slots.erase(oldest);
  return true;
}

void Transport::peer_moved(ConnectionId id) {
  auto slot = slots.find(id);
  if (slot != slots.end()) slot->second.since = SteadyClock::now();
}

// Writes a whole message, or its header alone when the serializer is split; every write the peer takes
// counts as its move.
template <class Serializer>
asio::awaitable<beast::error_code> Transport::write_message(ConnectionId id, beast::tcp_stream& stream, Serializer& sr) {
  beast::error_code ec;
  while (!(sr.is_done() || (sr.split() && sr.is_header_done()))) {
    co_await http::async_write_some(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    peer_moved(id);
  }
  co_return ec;
}

void Transport::adopt(int fd, const tcp& protocol) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!room_for_one_more()) {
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
  slots[id] = Slot{SteadyClock::now(), false, false, stream};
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
      if ((e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) && let_go_of_one()) continue;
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
    if (slot == slots.end()) co_return;  // let go of
    slot->second.since = SteadyClock::now();
    slot->second.answering = false;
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
    slot->second.since = SteadyClock::now();
    slot->second.answering = true;
    first = false;
    const auto& req = parser.get();
    HttpRequest request = to_request(req);
    const bool has_body = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    if (has_body) {
      auto res = to_response(HttpResponse{413, "text/plain", {}, "request bodies are not accepted", {}}, req.version(), false);
      http::response_serializer<http::string_body> sr{res};
      stream->expires_after(limits.write_timeout);
      ec = co_await write_message(id, *stream, sr);
      beast::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    if (websocket::is_upgrade(req)) {
      HttpResponse refusal{403, "text/plain", {}, "forbidden", {}};
      if (!cb.accept_socket || !cb.accept_socket(request, id, refusal)) {
        auto res = to_response(refusal, req.version(), false);
        http::response_serializer<http::string_body> sr{res};
        stream->expires_after(limits.write_timeout);
        ec = co_await write_message(id, *stream, sr);
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      slot->second.proven = true;
      stream->expires_never();  // the WebSocket keeps its own time-outs
      auto s = std::make_shared<SocketSession>(stream->release_socket());
      std::weak_ptr<SocketSession> weak = s;
      s->out->wait_to_write = [this, weak] {
        asio::post(io, [this, weak] {
          if (auto held = weak.lock()) keep_writing(std::move(held));
        });
      };
      s->out->on_room = [this, weak] {
        if (stopped) return;
        asio::post(io, [weak] {
          if (auto held = weak.lock()) held->room.cancel();
        });
      };
      s->out->high_water = limits.outbox_high_water;
      s->out->max_unanswered = limits.max_unanswered;
      s->out->max_pushed_bytes = limits.max_pushed_bytes;
      s->out->max_pushed_frames = limits.max_pushed_frames;
      slot->second.http.reset();
      s->ws.set_option(socket_timeouts(limits.header_timeout));
      s->ws.read_message_max(limits.message_limit);
      co_await s->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopping) {
        if (cb.on_close) cb.on_close(id);
        co_return;
      }
      sockets[id] = s;
      {
        std::lock_guard lock(outboxes_mu);
        outboxes[id] = s->out;
      }
      co_await socket_reader(id, s);
      co_return;
    }
    HttpResponse res = cb.on_http ? cb.on_http(request) : HttpResponse{404, "text/plain", {}, "not found", {}};
    const bool keep = req.keep_alive();
    if (res.file) {
      auto head = to_file_header(res, req.version(), keep);
      http::response_serializer<http::empty_body> serializer{head};
      serializer.split(true);
      stream->expires_after(limits.write_timeout);
      ec = co_await write_message(id, *stream, serializer);
      if (!ec && req.method() != http::verb::head) {
        ec = co_await write_file_body(*stream, *res.file, limits.write_timeout, [this, id] { peer_moved(id); });
      }
    } else {
      auto out = to_response(res, req.version(), keep);
      http::response_serializer<http::string_body> sr{out};
      stream->expires_after(limits.write_timeout);
      ec = co_await write_message(id, *stream, sr);
    }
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
    // A page that does not take what it is sent is not read from meanwhile: its messages wait in the
    // socket, and with them the answers they would add.
    for (;;) {
      {
        std::lock_guard lock(s->out->mu);
        if (!s->out->must_hold()) {
          s->out->reader_held = false;
          break;
        }
        s->out->reader_held = true;
      }
      s->room.expires_at(asio::steady_timer::time_point::max());
      co_await s->room.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (stopping) co_return;
    }
    co_await s->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    {
      std::lock_guard lock(s->out->mu);
      ++s->out->unanswered;
    }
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
  {
    std::lock_guard lock(outboxes_mu);
    outboxes.erase(id);
  }
  s->out->end();
  if (cb.on_close) cb.on_close(id);
}

// On the network thread: writes the rest of an outbox as the socket takes it. It writes before it
// waits: the socket may have taken more since another thread's last try, and a readiness the reactor
// met before this wait was asked for is not met again; one of its own tries and the wait that follows
// have no event between them.
void Transport::keep_writing(std::shared_ptr<SocketSession> s) {
  Outbox& o = *s->out;
  std::function<void()> then;
  bool wait = false, room = false, large = false;
  {
    std::lock_guard lock(o.mu);
    wait = o.waiting = !o.ended && o.write_pending();
    if (!wait) then = std::move(o.when_written);
    room = o.release_reader();
    large = o.drained_from_large();
  }
  if (room) s->room.cancel();
  if (large) base::release_free_memory();
  if (then) then();
  if (!wait) return;
  s->ws.next_layer().socket().async_wait(tcp::socket::wait_write, [this, s](const beast::error_code& ec) {
    if (ec) s->out->end();
    keep_writing(s);
  });
}

void Transport::send(ConnectionId id, Frame kind, Chunk frame, std::vector<Chunk> more) {
  std::shared_ptr<Outbox> out;
  {
    std::lock_guard lock(outboxes_mu);
    auto it = outboxes.find(id);
    if (it == outboxes.end()) return;
    out = it->second;
  }
  if (out->hand_in(std::move(frame), kind, std::move(more)) != HandIn::overflow) return;
  send_close(id, kCloseNotReading,
             "page not reading: over " + std::to_string(limits.max_pushed_bytes) + " bytes or " +
                 std::to_string(limits.max_pushed_frames) + " frames waiting");
}

// Any thread, once the outbox's `close_asked` is set: the close goes out after the frames before it. A
// page that reads late is given the write time-out to take it, rather than the handshake's.
void Transport::send_close(ConnectionId id, std::uint16_t code, std::string reason) {
  if (reason.size() > 123) reason.resize(123);
  asio::post(io, [this, id, code, reason = std::move(reason)] {
    auto it = sockets.find(id);
    if (it == sockets.end() || it->second->close_asked) return;
    std::shared_ptr<SocketSession> s = it->second;
    s->close_asked = true;
    s->ws.set_option(socket_timeouts(limits.write_timeout));
    s->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                      [s](const beast::error_code&) {});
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
  // Every page's calls and answers pass this thread: on a busy machine it is put off its processor for less.
  t->thread = std::thread([raw] {
    base::prefer_short_time_slices();
    raw->io.run();
  });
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
    for (auto& [id, s] : raw->sockets) beast_close_socket(s->ws.next_layer());
  });
  raw->work.reset();
  raw->io.stop();
  if (raw->thread.joinable()) raw->thread.join();
  raw->stopped = true;
  t_.reset();
}

void Server::send_text(ConnectionId id, std::string text) {
  if (!t_) return;
  Chunk frame = frame_chunk(true, text.size());
  frame.text = std::move(text);
  t_->send(id, Frame::plain, std::move(frame));
}

void Server::send_answer(ConnectionId id, std::string text) {
  if (!t_) return;
  Chunk frame = frame_chunk(true, text.size());
  frame.text = std::move(text);
  t_->send(id, Frame::answer, std::move(frame));
}

void Server::send_latest(ConnectionId id, std::string_view kind, std::string text) {
  if (!t_) return;
  Chunk frame = frame_chunk(true, text.size());
  frame.text = std::move(text);
  frame.kind = std::string(kind);
  t_->send(id, kind.empty() ? Frame::plain : Frame::latest, std::move(frame));
}

void Server::send_text_and_binary(ConnectionId id, std::string text, std::vector<std::uint8_t> bytes) {
  if (!t_) return;
  Chunk announcement = frame_chunk(true, text.size());
  announcement.text = std::move(text);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  std::vector<Chunk> pieces;
  pieces.reserve(shared->size() / kBinaryPiece + 1);
  std::size_t from = 0;
  do {
    const std::size_t length = std::min(kBinaryPiece, shared->size() - from);
    Chunk piece = frame_chunk(false, length);
    piece.bytes = shared;
    piece.from = from;
    piece.length = length;
    pieces.push_back(std::move(piece));
    from += length;
  } while (from < shared->size());
  t_->send(id, Frame::answer, std::move(announcement), std::move(pieces));
}

void Server::close(ConnectionId id) { close(id, static_cast<std::uint16_t>(websocket::close_code::normal), {}); }

void Server::close(ConnectionId id, std::uint16_t code, std::string reason) {
  if (!t_) return;
  Transport* raw = t_.get();
  // The close is asked at once, so frames sent after this call are dropped; it goes out after the
  // frames sent before it.
  {
    std::lock_guard lock(raw->outboxes_mu);
    auto it = raw->outboxes.find(id);
    if (it == raw->outboxes.end()) return;
    std::lock_guard out_lock(it->second->mu);
    it->second->close_asked = true;
  }
  raw->send_close(id, code, std::move(reason));
}

}  // namespace appshell::server
