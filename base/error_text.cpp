/*
 * Builds error texts in one shape for each kind: the message without trailing blanks, then the
 * code in decimal for I/O errors or hexadecimal for HRESULTs. Both I/O routes end in the
 * two-argument overload, so a message from strerror_r and one handed in are formatted alike.
 */
#include "base/error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace base {
namespace {

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string io_error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not live in `buf`.
  const char* message = strerror_r(code, buf, sizeof buf);
  return io_error_text(code, message);
}

std::string io_error_text(int code, std::string_view message) {
  std::string out(trim_trailing_blanks(message));
  out += " (os error " + std::to_string(code) + ")";
  return out;
}

// Reads errno on entry, so call it before anything else that may overwrite the value.
std::string last_io_error_text() { return io_error_text(errno); }

namespace {

// "0x" + eight upper-case hexadecimal digits.
std::string hresult_hex(std::uint32_t hresult) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hresult));
  return buf;
}

}  // namespace

std::string windows_error_text(std::uint32_t hresult, std::string_view message) {
  message = trim_trailing_blanks(message);
  // A message of blanks alone, such as "\r\n", is empty after the trim and gives the bare code.
  if (message.empty()) return hresult_hex(hresult);
  std::string out(message);
  out += " (" + hresult_hex(hresult) + ")";
  return out;
}

}  // namespace base
