// Whether a window fills its monitor: the one rule behind the dock's and the top bar's step back in the
// z-order and the floating ball's hiding. Pure: it sees only rectangles, flags and class names, which
// `shell/foreground_window` reads from the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace shell {

// The desktop and the taskbars: never an application filling the screen.
bool is_shell_window_class(std::u16string_view name);

struct WindowCover {
  win::RECT rect{};
  bool maximized = false;
  bool framed = false;                  // a caption or a sizing frame
  std::vector<std::u16string> classes;  // the window's, its root's and its root owner's (unreadable ones left out)
  win::RECT monitor{}, work{};          // the window's nearest monitor and its work area
  // The monitor of the program's window that asks; none: any monitor counts.
  std::optional<win::RECT> reference_monitor;
};

enum class Cover {
  kNone,
  kFills,       // maximised, or within 2 px of every edge of the work area or of the monitor
  kFullScreen,  // within 2 px of every edge of the monitor and not a maximised window with a frame
};

Cover cover_of(const WindowCover& w);

inline bool fills_monitor(Cover c) { return c != Cover::kNone; }
inline bool is_full_screen(Cover c) { return c == Cover::kFullScreen; }

}  // namespace shell
