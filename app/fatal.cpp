/*
 * Ends the process on a fatal failure after one line of output and an optional cleanup held in an
 * atomic pointer.
 */
#include "app/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

std::atomic<void (*)()> cleanup_on_stop{nullptr};

}  // namespace

void set_stop_program_cleanup(void (*cleanup)()) { cleanup_on_stop.store(cleanup); }

void stop_program(std::string_view message) {
  std::fprintf(stderr, "orvelane-rireririv: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // The exchange empties the slot, so two threads stopping together cannot both run the cleanup.
  if (void (*cleanup)() = cleanup_on_stop.exchange(nullptr)) cleanup();
  std::_Exit(kContextPanicExitCode);
}

}  // namespace app
