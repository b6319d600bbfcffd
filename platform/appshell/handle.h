// The application handle: a cheap copyable reference to the running shell, valid on every thread.
#pragma once

#include <memory>

namespace appshell {

struct Shell;  // the shell's internal state (shell_state.h)

struct AppHandle {
  std::shared_ptr<Shell> shell;
};

}  // namespace appshell
