// Requests standing for dwmapi: window attributes of the compositor and its live thumbnails.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kCloakedByShell = 0x2;

// DWMWA_CLOAKED is the one attribute told apart; a request for another attribute gets the window's
// rectangle.
json on_dwm_get_window_attribute(Call& c) {
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // DWM_CLOAKED_SHELL for a window the shell hides (on another virtual desktop).
  if (number(c.req, "attr", 0u) == DWMWA_CLOAKED) return ok(w->cloaked ? kCloakedByShell : 0);
  return ok(rect_json(w->rect));
}

constexpr DWORD kInvalidArg = 0x80070057;  // E_INVALIDARG
constexpr DWORD kFail = 0x80004005;        // E_FAIL

// Uses find and not indexing, so asking about a source with no scripted failures adds no entry for
// it.
bool failing(const State& s, std::uint64_t source, const char* op) {
  auto it = s.thumbnail_failures.find(source);
  return it != s.thumbnail_failures.end() && it->second.count(op);
}

// The caller's own thumbnail, null otherwise.
Thumbnail* thumbnail_of(Call& c) {
  // A thumbnail of another process looks the same as an unknown id, so callers give one error for
  // both.
  auto it = c.s.thumbnails.find(c.u64("id"));
  return it == c.s.thumbnails.end() || it->second.pid != c.conn.pid ? nullptr : &it->second;
}

json on_register_thumbnail(Call& c) {
  State& s = c.s;
  Window* dest = find_window(s, c.u64("dest"));
  Window* src = find_window(s, c.u64("src"));
  // The destination must be a top-level window of the calling process and differ from the source.
  // The source may belong to another process and may be a child window.
  if (!dest || !src || dest->parent != 0 || dest->pid != c.conn.pid || dest == src) return fail(kInvalidArg);
  // Scripted failures come after the argument checks, so bad windows still get kInvalidArg. They
  // come before an id is taken, so a failed registration leaves nothing behind.
  if (failing(s, src->hwnd, "register")) return fail(kFail);
  Thumbnail t;
  t.destination = dest->hwnd;
  t.source = src->hwnd;
  t.pid = c.conn.pid;
  const std::uint64_t id = s.next_id++;
  s.thumbnails[id] = t;
  return ok(id);
}

json on_unregister_thumbnail(Call& c) {
  // The ownership check has to come first: the erase goes by id alone and would remove another
  // process's thumbnail.
  if (!thumbnail_of(c)) return fail(kInvalidArg);
  c.s.thumbnails.erase(c.u64("id"));
  return ok(true);
}

json on_query_source_size(Call& c) {
  Thumbnail* t = thumbnail_of(c);
  if (!t) return fail(kInvalidArg);
  if (failing(c.s, t->source, "query")) return fail(kFail);
  // The thumbnail holds only the source's handle, so the window is looked up again on each query;
  // it may have gone since registration.
  Window* src = find_window(c.s, t->source);
  if (!src) return fail(kInvalidArg);
  // A minimized source is measured by its normal rectangle, not its current one. A normal
  // rectangle from (100, 100) to (900, 700) gives 800 by 600.
  const RECT& r = (src->style & WS_MINIMIZE) ? src->normal : src->rect;
  return ok(json{{"cx", r.right - r.left}, {"cy", r.bottom - r.top}});
}

json on_update_thumbnail(Call& c) {
  Thumbnail* t = thumbnail_of(c);
  if (!t) return fail(kInvalidArg);
  if (failing(c.s, t->source, "update")) return fail(kFail);
  // Only members present in the request are applied, so a client can change the opacity alone
  // without resetting the rectangle or visibility.
  if (c.req.contains("rect")) t->rect = rect_from(field(c.req, "rect"));
  // Keeps the low byte: 255 stays 255, while 256 becomes 0.
  if (c.req.contains("opacity")) t->opacity = number(c.req, "opacity", 255u) & 0xFF;
  if (c.req.contains("visible")) t->visible = c.req.value("visible", false);
  if (c.req.contains("client_only")) t->client_only = c.req.value("client_only", false);
  return ok(true);
}

json thumbnail_json(std::uint64_t id, const Thumbnail& t) {
  return json{{"id", id},           {"dest", t.destination}, {"src", t.source},
              {"rect", rect_json(t.rect)}, {"opacity", t.opacity}, {"visible", t.visible}, {"client_only", t.client_only}};
}

json on_thumbnails(Call& c) { return ok(thumbnails_json(c.s)); }

// {src, op: "register" | "query" | "update", fail}
json on_fail_thumbnails(Call& c) {
  const std::string op = c.req.value("what", "");
  if (op != "register" && op != "query" && op != "update") return fail(ERROR_INVALID_PARAMETER, false);
  // The source need not exist yet, so a failure can be set up before its window is registered.
  // Indexing creates the set on first use, and an empty set left after clearing counts as no
  // failure in failing().
  auto& ops = c.s.thumbnail_failures[c.u64("src")];
  // `fail` defaults to true, so naming the source and the call is enough to switch the failure on.
  // It stays on until a request with false removes it; failing() does not use it up.
  if (c.req.value("fail", true)) ops.insert(op);
  else ops.erase(op);
  return ok(true);
}

}  // namespace

// Lists the thumbnails of all processes, unlike thumbnail_of, which is limited to the caller's
// own. It sits outside the unnamed namespace because ops.h shares it with other handler files.
json thumbnails_json(State& s) {
  json out = json::array();
  for (const auto& [id, t] : s.thumbnails) out.push_back(thumbnail_json(id, t));
  return out;
}

void register_dwmapi_ops(OpTable& t) {
  t.add("DwmGetWindowAttribute", on_dwm_get_window_attribute);
  t.add("DwmRegisterThumbnail", on_register_thumbnail);
  t.add("DwmUnregisterThumbnail", on_unregister_thumbnail);
  t.add("DwmQueryThumbnailSourceSize", on_query_source_size);
  t.add("DwmUpdateThumbnailProperties", on_update_thumbnail);
  t.add("sim.thumbnails", on_thumbnails);
  t.add("sim.fail_thumbnails", on_fail_thumbnails);
}

}  // namespace winsim
