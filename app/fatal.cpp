#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace app {

void stop_program(std::string_view message) {
  std::fprintf(stderr, "orvelane-rireririv: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kContextPanicExitCode);
}

}  // namespace app
