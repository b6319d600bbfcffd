// The groups of bodies wired by wire_all_commands.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace commands {

// Each group wires only the commands whose table owner its Wiring names.
void wire_file_commands(Wiring<"commands"> d);         // file operations and pickers kept here (platform/win)
void wire_files_commands(Wiring<"files"> d);           // the files subsystem's commands (files)
void wire_geolocation_commands(Wiring<"commands"> d);  // get_current_position (platform/win)
void wire_settings_commands(Wiring<"commands"> d);     // load_settings, save_settings (app/settings)
void wire_shell_commands(Wiring<"shell"> d);           // desktop icons and the taskbar (shell)
void wire_top_bar_commands(Wiring<"shell"> d);         // the top bar and the system status (shell)
void wire_dock_commands(Wiring<"dock"> d);             // the dock window (dock)

// A page text as one log line: at most 1,000 characters, line breaks of every kind made blanks.
std::string one_log_line(std::string_view message);

}  // namespace commands
