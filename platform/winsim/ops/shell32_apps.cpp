// Requests standing for the Applications folder of the shell: the registered packaged applications
// and the faults a test sets on listing it (the folder, the bind, one Next call, single items).
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_apps_folder(Call& c) {
  json packaged = json::array();
  for (const auto& [key, app] : c.s.files.packaged_apps) packaged.push_back(app);
  return ok(json{{"packaged", packaged}, {"faults", c.s.files.apps_folder_faults}});
}

json on_set_apps_folder_faults(Call& c) {
  c.s.files.apps_folder_faults = field(c.req, "faults");
  return ok(true);
}

}  // namespace

void register_shell32_app_ops(OpTable& t) {
  t.add("apps_folder", on_apps_folder);
  t.add("sim.set_apps_folder_faults", on_set_apps_folder_faults);
}

}  // namespace winsim
