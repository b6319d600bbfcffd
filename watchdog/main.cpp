// Process entry of the system-state watchdog: attach to the session, run the mode, report its code.
#include <string>
#include <vector>

#include "platform/win/session.h"
#include "watchdog/watchdog.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without a session every Windows call fails, which the modes turn into their exit codes.
  auto session = win::connect({.socket_path = {}, .process_name = "orvelane-system-state-watchdog.exe", .image_path = {}});
  int code = watchdog::run_watchdog(args);
  if (session) session->set_exit_code(static_cast<unsigned>(code));
  return code;
}
