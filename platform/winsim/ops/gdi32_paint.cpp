// Requests standing for the drawing half of GDI: a program draws in its own process and hands each
// finished paint of a window over as a display list (EndPaint), which the desktop view draws and tests
// read; window regions clip both the drawing and the pointer.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

bool numbers(const json& j, size_t min_size) {
  if (!j.is_array() || j.size() < min_size) return false;
  for (const json& n : j)
    if (!n.is_number_integer()) return false;
  return true;
}

// One entry of a display list, as the view and the records read it: a name, integer arguments, and
// pen ([colour, width] or null), brush, colour, format, text and line start of the right types.
bool well_formed(const json& e) {
  if (!e.is_object() || !field(e, "op").is_string() || !numbers(field(e, "a"), 0)) return false;
  for (const char* k : {"brush", "color", "format", "bk"})
    if (e.contains(k) && !e[k].is_null() && !e[k].is_number_unsigned() && !e[k].is_number_integer()) return false;
  if (e.contains("pen") && !e["pen"].is_null() && !(numbers(e["pen"], 2) && e["pen"].size() == 2)) return false;
  if (e.contains("from") && !(numbers(e["from"], 2) && e["from"].size() == 2)) return false;
  return !e.contains("text") || e["text"].is_string();
}

json end_paint(Call& c, Window& w) {
  if (w.pid != c.conn.pid) return fail(ERROR_ACCESS_DENIED, false);
  const json& ops = field(c.req, "ops");
  if (!ops.is_array()) return fail_text(ERROR_INVALID_PARAMETER, "ops must be an array", false);
  for (const json& e : ops)
    if (!well_formed(e)) return fail_text(ERROR_INVALID_PARAMETER, "malformed display list entry", false);
  w.paint = ops;
  ++w.paints;
  return ok(true);
}

json set_window_rgn(Call& c, Window& w) {
  if (w.pid != c.conn.pid) return fail(ERROR_ACCESS_DENIED, 0);
  const json& region = field(c.req, "region");
  if (region.is_null()) {
    w.region = nullptr;
    return ok(1);
  }
  if (!region.is_object()) return fail_text(ERROR_INVALID_PARAMETER, "region must be an object", 0);
  // Kept in one checked form, so hit tests and the view never meet a malformed one.
  const bool round = field(region, "kind") == "round";
  const json& e = field(region, "ellipse");
  json stored{{"kind", round ? "round" : "rect"}, {"rect", rect_json(rect_from(field(region, "rect")))}};
  if (round) stored["ellipse"] = json::array({number(e, "w", 0), number(e, "h", 0)});
  w.region = std::move(stored);
  return ok(1);
}

json paint_record(Call&, Window& w) {
  return ok(json{{"paints", w.paints}, {"ops", w.paint.is_array() ? w.paint : json::array()}, {"region", w.region}});
}

}  // namespace

void register_gdi32_paint_ops(OpTable& t) {
  t.add("EndPaint", on_window<end_paint, true>);
  t.add("SetWindowRgn", on_window<set_window_rgn>);
  t.add("sim.paint_record", on_window<paint_record>);
}

}  // namespace winsim
