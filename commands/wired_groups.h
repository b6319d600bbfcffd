// The groups of bodies wired by wire_all_commands.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace commands {

void wire_file_commands(Dispatcher& d);       // file operations and pickers kept here (platform/win)
void wire_files_commands(Dispatcher& d);      // the files subsystem's commands (files)
void wire_geolocation_commands(Dispatcher& d);  // get_current_position (platform/win)
void wire_settings_commands(Dispatcher& d);   // load_settings, save_settings (app/settings)
void wire_shell_commands(Dispatcher& d);       // desktop-icon log and desktop icons (shell)
void wire_top_bar_commands(Dispatcher& d);     // the top bar and the system status (shell)
void wire_dock_commands(Dispatcher& d);        // the dock window (dock)

// A page text as one log line: at most 1,000 characters, line breaks of every kind made blanks.
std::string one_log_line(std::string_view message);

}  // namespace commands
