// The reading of a page's invoke frame. It goes through the records reader, so the numbers of command
// arguments are told apart as everywhere else in the program (-0 and integers beyond 64 bits are
// floating-point numbers; 1e400 is out of range), and a frame that is not a call still yields its id
// whenever one can be read, so that the page gets an answer instead of waiting forever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace appshell {

struct InvokeFrame {
  std::optional<std::uint64_t> id;  // none: no id could be read
  std::string error;                // why the frame is not a call; empty for a call
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// `text` is a text frame, or the header of a binary frame (whose arguments are its bytes).
InvokeFrame read_invoke_frame(std::string_view text);

// The error of a frame without a readable id, sent as the reason when the socket is closed.
inline constexpr std::string_view kNoIdText = "malformed invoke frame: no readable id";

}  // namespace appshell
