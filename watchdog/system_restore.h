// Putting the taskbar and the desktop icons back as the marker records them: the taskbar window by
// window (by handle, else by position after an Explorer restart) with its appbar state, the desktop
// icons through Explorer's own command and then directly. Every call into Explorer's windows is
// preceded by a bounded check that Explorer answers, and a restore counts only once it shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/win/types.h"
#include "watchdog/marker.h"

namespace watchdog {

inline constexpr win::LONG kHiddenStyle = 0x08080020;  // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
inline constexpr win::UINT kExplorerTimeoutMs = 1000;

std::vector<win::HWND> collect_taskbar_windows(win::HWND primary);
void restore_taskbar_window(win::HWND window, const TaskbarWindowRecoveryState* saved);
base::Status restore_taskbar(const TaskbarRecoverySnapshot& snapshot);
// For a marker that cannot be read: un-hides every taskbar window in the hidden look, turns auto-hide
// off when one was hidden, and shows the desktop icons.
base::Status restore_conservatively();

win::HWND find_descendant_by_class(win::HWND parent, std::u16string_view class_name);
win::HWND find_shell_list_view(win::HWND window);
base::Result<win::HWND> locate_desktop_list_view();
base::Status toggle_desktop_icons_by_menu(win::HWND list_view);
base::Status restore_desktop_icons(bool visible);
// Gives back the AppBar strips the ended program's windows still hold; a handle that names a live
// window now belongs to someone else and is left alone.
void release_app_bars_of_ended_windows(const std::vector<std::int64_t>& windows);

}  // namespace watchdog
