// The file operation and picker commands kept with the command layer.
#include "commands/file_ops.h"
#include "commands/shell_ops.h"
#include "commands/wired_groups.h"

namespace commands {

void wire_file_commands(Dispatcher& d) {
  d.wire(CommandId::move_files, [](Invocation& inv) -> Outcome {
    return Reply{records::write_json(move_files(inv.args.strings(0), inv.args.string(1))), std::nullopt};
  });
  d.wire(CommandId::delete_file, [](Invocation& inv) { return answer(delete_file(inv.args.string(0))); });
  d.wire(CommandId::rename_file,
         [](Invocation& inv) { return answer(rename_file(inv.args.string(0), inv.args.string(1))); });
  d.wire(CommandId::create_desktop_folder,
         [](Invocation& inv) { return answer(create_desktop_folder(inv.args.string(0))); });

  d.wire(CommandId::select_file, [](Invocation&) { return answer(select_file()); });
  d.wire(CommandId::select_icon_image, [](Invocation&) { return answer(select_icon_image()); });
}

}  // namespace commands
