// Controls for the running-applications model: what a program's windows answer to WM_GETICON, its
// class icons, whether it closes on WM_CLOSE, whether its image path can be read, and what the
// taskbar's button of its windows says.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// {hwnd, which: ICON_* or GCLP_HICON / GCLP_HICONSM, icon: image or null, hang}
json set_window_icon(Call& c, Window& w) {
  State& s = c.s;
  const int which = number(c.req, "which", 0);
  const bool hang = c.req.value("hang", false);
  // Stays 0 when the request carries no image object, which clears the chosen icon.
  std::uint64_t icon = 0;
  if (const json& image = field(c.req, "icon"); image.is_object()) {
    base::Result<std::uint64_t> made = new_icon_from_pixels(s, image, w.pid);
    if (!made) return fail(ERROR_INVALID_PARAMETER, false);
    icon = *made;
  }
  if (which == GCLP_HICON || which == GCLP_HICONSM) {
    Process& p = s.processes[w.pid];
    // Until a class icon is set, GetClassLongPtrW answers with the window's own icons. The flag
    // switches it to the class fields for both sizes, so both are copied first; otherwise setting
    // one size would change the answer for the other.
    if (!p.has_class_icons) {
      p.has_class_icons = true;
      p.class_icon = w.icon_big;
      p.class_icon_small = w.icon_small;
    }
    (which == GCLP_HICON ? p.class_icon : p.class_icon_small) = icon;
    return ok(true);
  }
  if (which != static_cast<int>(ICON_BIG) && which != static_cast<int>(ICON_SMALL) && which != static_cast<int>(ICON_SMALL2))
    return fail(ERROR_INVALID_PARAMETER, false);
  if (which == static_cast<int>(ICON_BIG)) w.icon_big = icon;
  if (which == static_cast<int>(ICON_SMALL)) w.icon_small = icon;
  if (which == static_cast<int>(ICON_SMALL2)) {
    w.icon_small2 = icon;
    w.small2_is_small = false;
  }
  // After the check above `which` is 0, 1 or 2, so the shift is in range: ICON_BIG (1) gives bit
  // 2. SendMessageTimeoutW tests the same bit with the wParam of WM_GETICON. A request without
  // "hang" clears the bit, so setting an icon also ends an earlier hang of that size.
  const unsigned bit = 1u << which;
  w.icon_hangs = hang ? (w.icon_hangs | bit) : (w.icon_hangs & ~bit);
  return ok(true);
}

json on_set_program_behaviour(Call& c) {
  auto it = c.s.processes.find(number(c.req, "pid", 0u));
  // Processes marked real are refused, and a field the request leaves out keeps its value.
  if (it == c.s.processes.end() || it->second.real) return fail(ERROR_INVALID_PARAMETER, false);
  if (c.req.contains("ignores_close")) it->second.ignores_close = c.req.value("ignores_close", false);
  if (c.req.contains("image_unreadable")) it->second.image_unreadable = c.req.value("image_unreadable", false);
  return ok(true);
}

json set_taskbar_button(Call& c, Window& w) {
  TaskbarButton b;
  if (const json& name = field(c.req, "name"); name.is_string()) b.name = name.get<std::string>();
  if (const json& id = field(c.req, "automation_id"); id.is_string()) b.automation_id = id.get<std::string>();
  b.help_text = c.req.value("help_text", "");
  b.item_status = c.req.value("item_status", "");
  // Windows with the same group key share one button. The whole entry is replaced, so texts left
  // out of a later request do not keep their earlier values.
  c.s.taskbar_buttons[taskbar_group_key(c.s, w)] = std::move(b);
  return ok(true);
}

}  // namespace

void register_sim_running_app_ops(OpTable& t) {
  t.add("sim.set_window_icon", on_window<set_window_icon, true>);
  t.add("sim.set_program_behaviour", on_set_program_behaviour);
  t.add("sim.set_taskbar_button", on_window<set_taskbar_button, true>);
}

}  // namespace winsim
