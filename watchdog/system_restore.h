// Putting the taskbar and the desktop icons back as the marker records them, after the main program
// ended: the taskbar window by window (by handle, else by position after an Explorer restart) with its
// appbar state, the desktop icons through Explorer's own command and then directly. Every call into
// Explorer's windows is preceded by a bounded check that Explorer answers, and a restore counts only
// once it shows.
#pragma once

#include "base/result.h"
#include "watchdog/marker.h"

namespace watchdog {

base::Status restore_taskbar(const TaskbarRecoverySnapshot& snapshot);
// Whether a taskbar window is in the program's hidden look; asks Explorer nothing.
bool any_taskbar_in_hidden_look();
// The taskbar part of the conservative restore below; whether any window was in the hidden look.
base::Result<bool> restore_taskbar_conservatively();
// For a marker that cannot be read: un-hides every taskbar window in the hidden look, turns auto-hide
// off when one was hidden, and shows the desktop icons.
base::Status restore_conservatively();
base::Status restore_desktop_icons(bool visible);

}  // namespace watchdog
