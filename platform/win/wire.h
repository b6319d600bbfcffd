// The session protocol's framing and text helpers, shared by the client (platform/win) and the server
// (platform/winsim): each frame is a 4-byte little-endian length followed by that many bytes of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace win::wire {

// Posted by the session to the thread tracking a popup menu when it ends: wParam is the menu's serial,
// lParam the chosen command (0: dismissed). Never reaches a window procedure.
constexpr UINT kMenuEnded = 0x01EF;

// A frame longer than this is garbage, not a request: the reader gives up on the connection.
constexpr std::uint32_t kMaxFrameBytes = 64u << 20;

bool send_frame(int fd, std::string_view body);
// Writes bytes already framed (several frames at once).
bool send_all(int fd, std::string_view bytes);
// False on end of stream or error.
bool recv_frame(int fd, std::string& body);
// Connects to a Unix-domain socket; -1 on failure (errno set).
int connect_unix(const std::string& path);

std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);
std::u16string from_wide(LPCWSTR text);  // null gives ""
std::u16string lower(std::u16string_view text);
inline char16_t lower(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
      (c >= 0x410 && c <= 0x42F))
    return static_cast<char16_t>(c + 32);
  return c;
}
// Raw bytes inside JSON text.
std::string hex(const void* data, size_t size);
std::string unhex(std::string_view hex);  // ASCII and Latin/Greek/Cyrillic simple folding

}  // namespace win::wire
