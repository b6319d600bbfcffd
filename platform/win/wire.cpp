/*
 * Carries messages over Unix stream sockets and converts texts and bytes for them. A frame is a
 * 4-byte length, lowest byte first, followed by the body; send_frame builds it and recv_frame
 * reads it back. Both rely on loops that continue until every byte has passed, because a stream
 * may split data anywhere. Nothing here locks, so threads sharing a descriptor must take turns or
 * their frames mix.
 */
#include "platform/win/wire.h"

#include "base/text.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::wire {

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error; otherwise SIGPIPE could end the process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Waits in poll() for data, not in recv(): a thread asleep in a stream socket's recv() is woken
// each time its peer reads (the peer's room to write grew), and the peer that woke it is preempted
// for it, so every round trip cost both sides extra runs; poll() sleeps through those wake-ups.
bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ssize_t r = ::recv(fd, p, n, 0);
    // The peer closed the connection, perhaps in the middle of a frame.
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool send_frame(int fd, std::string_view body) {
  std::string frame;
  frame.resize(4 + body.size());
  auto n = static_cast<std::uint32_t>(body.size());
  // A body of 300 bytes (0x12C) gets the head 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  std::memcpy(frame.data() + 4, body.data(), body.size());
  return write_all(fd, frame.data(), frame.size());
}

bool send_all(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }

bool recv_frame(int fd, std::string& body) {
  unsigned char head[4];
  if (!read_all(fd, reinterpret_cast<char*>(head), 4)) return false;
  std::uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  // Checked before resize, so a wrong length cannot cause a huge allocation. The body stays
  // unread, so the stream is no longer at a frame boundary.
  if (n > kMaxFrameBytes) return false;
  body.resize(n);
  return read_all(fd, body.data(), n);
}

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // ">=" keeps room for the terminating zero.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // close() may change errno; the caller should see why connect failed.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string utf8(std::u16string_view text) { return base::utf16_to_utf8_lossy(text); }

std::u16string utf16(std::string_view s) { return base::utf8_to_utf16_lossy(s); }

std::u16string from_wide(LPCWSTR text) {
  // Building a string from a null pointer is undefined.
  if (!text) return {};
  return std::u16string(text);
}

std::u16string lower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = lower(c);
  return out;
}

std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string unhex(std::string_view h) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  // An odd last digit is ignored.
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    int a = val(h[i]), b = val(h[i + 1]);
    // Stops at the first bad pair and keeps what came before: "41zz42" gives "A".
    if (a < 0 || b < 0) break;
    out += static_cast<char>(a * 16 + b);
  }
  return out;
}

}  // namespace win::wire
