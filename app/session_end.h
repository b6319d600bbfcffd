// The end of the user's session (log off, shut down): Windows asks every program's top-level windows
// (WM_QUERYENDSESSION), tells them (WM_ENDSESSION) and then ends the program and its watchdog alike.
// The program treats it as a quit that has finished by the time it answers, since after the answer
// nothing of it may run any more.
#pragma once

#include <functional>

#include "base/result.h"

namespace app {

inline constexpr const char16_t* kSessionEndClass = u"OrvelaneSessionEnd";

struct SessionEndPorts {
  // The quit's restores (window state, strips, taskbar and icons, marker); runs once, before the answer.
  std::function<void()> quit;
  // Ends the program's loop afterwards; must not wait for it.
  std::function<void()> exit;
};

// A thread with a hidden top-level window that agrees to the session's end and quits when it comes.
// Started once; `stop_session_end_listener` ends it (exit, tests).
base::Status start_session_end_listener(SessionEndPorts ports);
void stop_session_end_listener();

}  // namespace app
