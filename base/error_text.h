// Error texts in the system's two forms: an I/O error as "<message> (os error N)", a Windows error
// (HRESULT) as "<message> (0x8007000E)" or the bare "0x8007000E" when the system has no message.
// Messages are taken as given; trailing blanks and line breaks (as FormatMessage leaves them) are cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The operating system's message for `code` (strerror on Linux) + " (os error N)".
std::string io_error_text(int code);
// For codes of the simulated Windows layer, which brings its own message.
std::string io_error_text(int code, std::string_view message);
// io_error_text(errno).
std::string last_io_error_text();

// message + " (0x........)", or hresult_hex alone when the message is empty.
std::string windows_error_text(std::uint32_t hresult, std::string_view message);

}  // namespace base
