// The few start-up failures that end the program: one line on the standard error stream, then exit.
#pragma once

#include <string_view>

namespace app {

inline constexpr int kContextPanicExitCode = 101;

// Writes `message`, runs the cleanup set below (once), and ends the process with exit code 101
// without unwinding other threads.
[[noreturn]] void stop_program(std::string_view message);

// What a stop still gives back (the AppBar strips); set once by the program before it starts.
void set_stop_program_cleanup(void (*cleanup)());

}  // namespace app
