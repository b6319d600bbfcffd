// The body of get_current_position (module geolocation), on the Windows location service.
#include "commands/geolocation.h"
#include "commands/wired_groups.h"

namespace commands {

void wire_geolocation_commands(Wiring<"commands"> d) { d.wire_task(CommandId::get_current_position, get_current_position); }

}  // namespace commands
