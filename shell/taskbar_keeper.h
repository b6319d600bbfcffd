// Keeps a taskbar that the program hid hidden when Explorer makes new taskbar windows: after Explorer
// restarts or first starts (its "TaskbarCreated" broadcast), when a monitor is added or made primary
// (a new secondary taskbar) and after every other display change. The windows are found afresh each time and go through the guarded hide, so the
// recovery marker names them before their look changes. Every broadcast is also passed on, so the
// program can give a new Explorer what it never had or lost (the bars' strips, the icons' state).
#pragma once

#include <functional>

#include "base/clock.h"
#include "base/result.h"
#include "shell/taskbar.h"

namespace shell {

inline constexpr const char16_t* kTaskbarKeeperClass = u"OrvelaneTaskbarKeeper";
// Explorer styles a new taskbar after it has made it: one more look a moment later.
inline constexpr std::chrono::milliseconds kTaskbarKeeperSettle{300};

struct TaskbarKeeperPorts {
  // After a hide that caught new taskbar windows (the application re-places the top bar and tells it).
  std::function<void(const TaskbarVisibilityState&)> rehidden;
  // After each broadcast, once the taskbar is hidden again where it is meant to be (the worker's thread).
  std::function<void()> explorer_started;
  // After a display change (WM_DISPLAYCHANGE: a resolution, a scale, the monitors), once the taskbars
  // are hidden again (the worker's thread).
  std::function<void()> display_changed;
  base::Clock clock;
};

// Hides every taskbar window that shows while the program keeps the taskbar hidden; true when it
// did. Nothing happens while the taskbar is meant to show.
base::Result<bool> rehide_new_taskbars();

// The listener thread (a hidden window for the broadcast and a WinEvent hook for new windows) and its
// worker. Started once; `stop_taskbar_keeper` ends both (exit, tests).
base::Status start_taskbar_keeper(TaskbarKeeperPorts ports);
void stop_taskbar_keeper();

}  // namespace shell
