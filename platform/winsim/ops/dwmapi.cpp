// Requests standing for dwmapi: window attributes of the compositor.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kCloakedByShell = 0x2;

json on_dwm_get_window_attribute(Call& c) {
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // DWM_CLOAKED_SHELL for a window the shell hides (on another virtual desktop).
  if (number(c.req, "attr", 0u) == DWMWA_CLOAKED) return ok(w->cloaked ? kCloakedByShell : 0);
  return ok(rect_json(w->rect));
}

}  // namespace

void register_dwmapi_ops(OpTable& t) { t.add("DwmGetWindowAttribute", on_dwm_get_window_attribute); }

}  // namespace winsim
