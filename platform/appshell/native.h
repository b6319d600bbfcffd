// The shell's windows, loop, tray and pickers as windows and calls of the simulated Windows session,
// used whenever this process is attached to one (win::session_attached()). Internal to the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appshell/shell_state.h"

namespace appshell::native {

bool attached();

// The loop: the UI thread's message queue. `prepare` runs on the UI thread before the first wait.
base::Status prepare(Shell& shell);
void wake(Shell& shell);
// Waits for the next message and dispatches it (a wake-up runs the next posted closure); false on WM_QUIT.
bool next_message(Shell& shell);

base::Result<std::uintptr_t> create_window(Shell& shell, const WindowConfig& config, const std::string& page_url,
                                           PhysicalPosition pos, PhysicalSize size);
base::Status destroy_window(std::uintptr_t hwnd);
base::Status show_window(std::uintptr_t hwnd, int cmd);
base::Status place(std::uintptr_t hwnd, std::optional<PhysicalPosition> pos, std::optional<PhysicalSize> size);
base::Status set_topmost(std::uintptr_t hwnd, bool on);
base::Status set_ex_style(std::uintptr_t hwnd, long add, long remove);
base::Status set_style(std::uintptr_t hwnd, long add, long remove);
base::Status set_title(std::uintptr_t hwnd, const std::string& title);
base::Status set_foreground(std::uintptr_t hwnd);
// The window follows the pointer while the left button stays down; refused when it is up.
base::Status start_drag(std::uintptr_t hwnd);
bool is_visible(std::uintptr_t hwnd);
bool is_zoomed(std::uintptr_t hwnd);
bool is_iconic(std::uintptr_t hwnd);
bool is_foreground(std::uintptr_t hwnd);
base::Result<PhysicalPosition> window_position(std::uintptr_t hwnd);
base::Result<PhysicalSize> window_size(std::uintptr_t hwnd);
base::Result<PhysicalPosition> client_position(std::uintptr_t hwnd);
base::Result<PhysicalSize> client_size(std::uintptr_t hwnd);
double scale_factor(std::uintptr_t hwnd);
std::optional<Monitor> monitor_of(std::uintptr_t hwnd);
std::optional<Monitor> primary_monitor();
std::vector<Monitor> monitors();
base::Result<PhysicalPosition> cursor();
// The apps' colour mode of the session (AppsUseLightTheme; light when the value is absent, as Windows).
Theme system_theme();

// Tray icon through the notification area, its picture an icon made from `icon` and kept for the
// program's life; clicks come back to `on_icon_event` on the UI thread.
base::Status add_tray_icon(Shell& shell, const Icon& icon, const std::string& tooltip);

// A popup menu at the cursor, owned by `owner` (0: the tray's window), run on the UI thread until it
// is chosen or dismissed; the chosen item's id, none when dismissed.
base::Result<std::optional<std::string>> track_menu(std::uintptr_t owner, const std::vector<MenuItem>& items);

base::Result<std::optional<std::string>> pick(bool folder, const PickerOptions& options);

// Launch at startup: the value named after the product under HKCU\...\CurrentVersion\Run.
base::Status set_run_value(const std::string& name, const std::optional<std::string>& command);
base::Result<bool> has_run_value(const std::string& name);

base::Status shell_execute(const std::string& target);

// Where a Windows path of the session ("C:\\Users\\user\\Desktop") lies on this machine; the path
// itself when it is not a Windows path.
std::string host_path(const std::string& path);
// The session's roaming or local application data folder, as a path on this machine.
base::Result<std::string> app_data_root(bool roaming);

// Constants of the session's window styles and show commands used by window.cpp.
int sw_show();
int sw_show_na();
int sw_hide();
int sw_minimize();
int sw_maximize();
int sw_restore();
long ex_transparent_layered();
long ex_noactivate();
long style_thickframe();

}  // namespace appshell::native
