// Requests standing for user32's popup menus: TrackPopupMenu(Ex) hands its items to the session,
// which shows the menu until a click or a control request ends it.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_menu_track(Call& c) {
  auto owner = c.u64("owner");
  if (!find_window(c.s, owner)) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  PopupMenu m;
  m.owner = owner;
  m.pid = c.conn.pid;
  m.tid = c.conn.tid;
  for (auto& i : field(c.req, "items")) {
    if (!i.is_object()) continue;
    m.items.push_back(PopupItem{number(i, "id", static_cast<std::uint64_t>(0)), i.value("text", ""), number(i, "flags", 0u)});
  }
  return ok(open_popup_menu(c.s, std::move(m), number(c.req, "x", 0), number(c.req, "y", 0), number(c.req, "flags", 0u)));
}

json on_menu_end(Call& c) {
  auto serial = number(c.req, "serial", static_cast<std::uint64_t>(0));
  if (c.s.popup.serial && (serial == 0 || serial == c.s.popup.serial)) end_popup_menu(c.s, 0);
  return ok(true);
}

}  // namespace

void register_user32_menu_ops(OpTable& t) {
  t.add("menu_track", on_menu_track);
  t.add("menu_end", on_menu_end);
}

}  // namespace winsim
