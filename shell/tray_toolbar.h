// Explorer's legacy notification toolbar (the ToolbarWindow32 in the taskbar's TrayNotifyWnd), read
// from Explorer's own memory: each visible button's screen rectangle and icon. Every byte read there
// is foreign: it is copied into fixed local records and checked as a number, never used as a pointer.
// Nothing here reports an error: a toolbar that cannot be read yields an empty list.
#pragma once

#include <string>
#include <vector>

#include "platform/win/types.h"

namespace shell {

struct ToolbarTrayButton {
  win::RECT rect{};  // screen coordinates
  std::string icon;  // PNG data URL
};

// The buttons in toolbar order (at most the first 128). The first message that times out ends the read.
std::vector<ToolbarTrayButton> read_tray_toolbar_buttons(win::HWND taskbar);

// A button rectangle in the toolbar's client coordinates that a real button could have: non-empty,
// at most 96 pixels a side.
bool toolbar_rect_sound(const win::RECT& r);

}  // namespace shell
