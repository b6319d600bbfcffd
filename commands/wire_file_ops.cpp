// The file operation and picker commands kept with the command layer.
#include "commands/file_ops.h"
#include "commands/shell_ops.h"
#include "commands/wired_groups.h"

namespace commands {

// These bodies need no app handle and leave the invocation unnamed.
void wire_file_commands(Wiring<"commands"> d) {
  // The result goes straight into a record with no error branch, so a file that could not be moved
  // has to be reported inside that record.
  d.wire<CommandId::move_files>([](Invocation&, const auto& a) -> Outcome {
    return reply_record(move_files(a.paths(), a.target_directory()));
  });
  d.wire<CommandId::delete_file>([](Invocation&, const auto& a) { return answer(delete_file(a.path())); });
  d.wire<CommandId::rename_file>([](Invocation&, const auto& a) { return answer(rename_file(a.path(), a.new_name())); });
  d.wire<CommandId::create_desktop_folder>(
      [](Invocation&, const auto& a) { return answer(create_desktop_folder(a.name())); });

  // Cancelling gives an empty optional, which is a success without a value, not an error.
  d.wire(CommandId::select_file, [](Invocation&) { return answer(select_file()); });
  d.wire(CommandId::select_icon_image, [](Invocation&) { return answer(select_icon_image()); });
}

}  // namespace commands
