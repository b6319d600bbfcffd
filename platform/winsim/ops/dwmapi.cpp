// Requests standing for dwmapi: window attributes of the compositor.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_dwm_get_window_attribute(Call& c) {
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if (number(c.req, "attr", 0u) == DWMWA_CLOAKED) return ok(0);
  return ok(rect_json(w->rect));
}

}  // namespace

void register_dwmapi_ops(OpTable& t) { t.add("DwmGetWindowAttribute", on_dwm_get_window_attribute); }

}  // namespace winsim
