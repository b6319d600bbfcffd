// Requests standing for the icons user32 and the shell hand out: icon objects held by the session (so
// a handle works in every process), the pictures of shell items and files, icons registered for a
// path, and the system image list. The pixels of a drawn icon are drawn where they are read
// (platform/win/icon_art); only given pixels travel.
#include "base/codec.h"
#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

std::uint64_t add_icon(State& s, IconObject icon, DWORD owner) {
  const std::uint64_t h = s.next_id++;
  icon.owner_pid = owner;
  s.files.icons[h] = std::move(icon);
  return h;
}

// "recycle_bin" is the bin as it is now: empty or full.
IconObject drawn(const State& s, const std::string& design, DWORD rgb, DWORD size) {
  IconObject icon;
  icon.design = design == "recycle_bin" ? (s.recycle.empty() ? "recycle_bin_empty" : "recycle_bin_full") : design;
  icon.rgb = rgb;
  icon.size = size;
  return icon;
}

json icon_json(const IconObject& icon) {
  if (!icon.design.empty()) return json{{"design", icon.design}, {"rgb", icon.rgb}, {"size", icon.size}};
  return json{{"w", icon.width}, {"h", icon.height}, {"bgra", base::base64_encode(icon.bgra)},
              {"mask", base::base64_encode(icon.mask)}};
}

// A control client may make the icon for a simulated program ("pid"), so it lives as long as that one.
json on_new_icon(Call& c) {
  State& s = c.s;
  const DWORD owner = number(c.req, "pid", c.conn.pid);
  if (c.req.contains("from")) {
    auto it = s.files.icons.find(c.u64("from"));
    if (it == s.files.icons.end()) return fail(ERROR_INVALID_CURSOR_HANDLE, 0);
    return ok(add_icon(s, it->second, owner));
  }
  return ok(add_icon(s, drawn(s, c.req.value("design", "application"), number(c.req, "rgb", 0u), number(c.req, "size", 32u)),
                     owner));
}

json on_create_icon(Call& c) {
  base::Result<std::uint64_t> made = new_icon_from_pixels(c.s, c.req, c.conn.pid);
  if (!made) return fail(ERROR_INVALID_PARAMETER, 0);
  return ok(*made);
}

json on_destroy_icon(Call& c) {
  if (!c.s.files.icons.erase(c.u64("icon"))) return fail(ERROR_INVALID_CURSOR_HANDLE, false);
  return ok(true);
}

json on_icon_info(Call& c) {
  auto it = c.s.files.icons.find(c.u64("icon"));
  if (it == c.s.files.icons.end()) return fail(ERROR_INVALID_CURSOR_HANDLE);
  return ok(icon_json(it->second));
}

// The icon of a shell item or file: the one registered for it, else its drawn picture.
json on_shell_icon(Call& c) {
  State& s = c.s;
  const std::string key = c.req.value("key", "");
  auto registered = key.empty() ? s.files.file_icons.end() : s.files.file_icons.find(key);
  if (registered != s.files.file_icons.end()) return ok(add_icon(s, registered->second, c.conn.pid));
  return ok(add_icon(s, drawn(s, c.req.value("design", "file"), number(c.req, "rgb", 0u), number(c.req, "size", 32u)),
                     c.conn.pid));
}

json on_has_file_icon(Call& c) { return ok(c.s.files.file_icons.count(c.req.value("key", "")) > 0); }

// An index of the system image list, shared by every process; one entry per picture.
json on_image_list_index(Call& c) {
  State& s = c.s;
  const std::string key = c.req.value("key", "");
  IconObject want;
  auto registered = key.empty() ? s.files.file_icons.end() : s.files.file_icons.find(key);
  if (registered != s.files.file_icons.end()) {
    want = registered->second;
  } else {
    want.design = c.req.value("design", "file");  // "recycle_bin" stays unresolved until drawn
    want.rgb = number(c.req, "rgb", 0u);
  }
  auto& list = s.files.image_list;
  for (size_t i = 0; i < list.size(); ++i) {
    const IconObject& e = list[i];
    if (e.design == want.design && e.rgb == want.rgb && e.bgra == want.bgra && e.mask == want.mask) return ok(i);
  }
  list.push_back(std::move(want));
  return ok(list.size() - 1);
}

json on_image_list_icon(Call& c) {
  State& s = c.s;
  const std::int64_t index = number(c.req, "index", static_cast<std::int64_t>(-1));
  if (index < 0 || static_cast<size_t>(index) >= s.files.image_list.size()) return fail(ERROR_INVALID_PARAMETER, 0);
  const IconObject& e = s.files.image_list[static_cast<size_t>(index)];
  IconObject icon = e.design.empty() ? e : drawn(s, e.design, e.rgb, number(c.req, "size", 32u));
  return ok(add_icon(s, std::move(icon), c.conn.pid));
}

json on_image_list_count(Call& c) { return ok(c.s.files.image_list.size()); }

json on_set_file_icon(Call& c) {
  IconObject icon;
  icon.width = number(c.req, "w", 0u);
  icon.height = number(c.req, "h", 0u);
  base::Result<std::string> bgra = base::base64_decode(c.req.value("bgra", ""));
  base::Result<std::string> mask = base::base64_decode(c.req.value("mask", ""));
  if (!bgra || !mask) return fail(ERROR_INVALID_PARAMETER, false);
  icon.bgra = std::move(*bgra);
  icon.mask = std::move(*mask);
  const size_t pixels = static_cast<size_t>(icon.width) * icon.height;
  if (pixels == 0 || icon.bgra.size() != pixels * 4 || (!icon.mask.empty() && icon.mask.size() != pixels))
    return fail(ERROR_INVALID_PARAMETER, false);
  c.s.files.file_icons[c.req.value("key", "")] = std::move(icon);
  return ok(true);
}

json on_live_icons(Call& c) { return ok(c.s.files.icons.size()); }

}  // namespace

icon_art::Pixels icon_picture(const IconObject& icon) {
  if (!icon.design.empty()) return icon_art::draw(icon.design, icon.rgb, icon.size);
  icon_art::Pixels px;
  px.width = icon.width;
  px.height = icon.height;
  px.bgra.assign(icon.bgra.begin(), icon.bgra.end());
  px.mask.assign(icon.mask.begin(), icon.mask.end());
  return px;
}

std::uint64_t new_icon(State& s, const std::string& design, DWORD rgb, DWORD size, DWORD owner) {
  return add_icon(s, drawn(s, design, rgb, size), owner);
}

base::Result<std::uint64_t> new_icon_from_pixels(State& s, const json& image, DWORD owner) {
  IconObject icon;
  icon.width = number(image, "w", 0u);
  icon.height = number(image, "h", 0u);
  base::Result<std::string> bgra = base::base64_decode(image.value("bgra", ""));
  base::Result<std::string> mask = base::base64_decode(image.value("mask", ""));
  if (!bgra || !mask) return base::err("bad pixels");
  icon.bgra = std::move(*bgra);
  icon.mask = std::move(*mask);
  const size_t pixels = static_cast<size_t>(icon.width) * icon.height;
  if (pixels == 0 || icon.bgra.size() != pixels * 4 || (!icon.mask.empty() && icon.mask.size() != pixels))
    return base::err("bad pixels");
  return add_icon(s, std::move(icon), owner);
}

void register_user32_icon_ops(OpTable& t) {
  t.add("new_icon", on_new_icon);
  t.add("CreateIcon", on_create_icon);
  t.add("DestroyIcon", on_destroy_icon);
  t.add("icon_info", on_icon_info);
  t.add("shell_icon", on_shell_icon);
  t.add("has_file_icon", on_has_file_icon);
  t.add("image_list_index", on_image_list_index);
  t.add("image_list_icon", on_image_list_icon);
  t.add("image_list_count", on_image_list_count);
  t.add("sim.set_file_icon", on_set_file_icon);
  t.add("sim.live_icons", on_live_icons);
}

}  // namespace winsim
