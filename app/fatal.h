// The few start-up failures that end the program: one line on the standard error stream, then exit.
#pragma once

#include <string_view>

namespace app {

inline constexpr int kContextPanicExitCode = 101;

// Writes `message` and ends the process with exit code 101 without unwinding other threads.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace app
