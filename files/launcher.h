// The launcher: starting and activating what the user clicks (files, folders, addresses, shortcuts,
// executables, packaged applications as "shell:AppsFolder\<id>", "ms-settings:" and "microsoft-edge:"),
// reading shortcut targets, and the executable of a process. Failures are `LaunchError` texts
// (files/errors.h). Each call initialises COM for itself where it needs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/win/types.h"

namespace files {

// The application id after "shell:AppsFolder" (ASCII case ignored) and one "\" or "/", trimmed; none
// when there is no such prefix or nothing but blanks follows it.
std::optional<std::string> parse_apps_folder_id(std::string_view text);

// ShellExecuteW(no window, verb, file, SW_SHOWNORMAL) after AllowSetForegroundWindow(ASFW_ANY).
base::Status shell_execute(std::string_view verb, std::string_view file);

// A packaged application through the activation manager; anything else through the shell ("open").
base::Status open_target(std::string_view target);
// Starts an executable (or a shortcut's executable when it has no arguments) directly, falling back
// to open_target; a shortcut with arguments always goes to the shell so its arguments apply.
base::Status launch_app(std::string_view path, std::optional<std::string_view> target_path);
// One more instance: the target's or the URI's executable started directly, else open_target.
base::Status open_additional_instance(std::string_view path, std::optional<std::string_view> target_path);
// Restores a minimised window and brings it to the foreground (input attached for the call only).
void focus_window(win::HWND hwnd);

// "ms-settings:" and "microsoft-edge:" (blanks and ASCII case ignored) to their executables when
// they exist; a shortcut to its target ending in .exe; an .exe path to itself.
std::optional<std::string> resolve_uri_executable(std::string_view text);

// The shortcut's target through IShellLinkW::GetPath: 260 units, strict UTF-16, blank means none.
// `resolve_first` asks the link to find its target (no UI) before the path is read.
std::optional<std::string> resolve_shortcut(std::string_view lnk_path, bool resolve_first = false);
// The shortcut's target when it exists, else the path itself.
std::string resolve_shortcut_target(std::string_view path);

std::optional<std::string> process_image_path(win::DWORD pid);

// The Windows folder: `SystemRoot`, or "C:\Windows" when it is unset.
std::string windows_directory();

}  // namespace files
