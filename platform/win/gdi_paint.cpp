// The drawing half of GDI: paint DCs record every drawing call as one entry of a display list (in
// logical units, with the pen and brush it drew with), handed to the session at EndPaint.
#include <cstdio>
#include <limits>

#include "platform/win/client.h"
#include "platform/win/gdi32.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win {

using client::json;

namespace {

// A GDI handle's numeric value is its key in the object maps; the pointer itself is not followed.
std::uintptr_t key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Gives the pen as [colour, width], or JSON null when nothing is to be outlined: a PS_NULL pen and
// an unknown handle look the same in the list. It reads the table without locking, so the caller
// must hold g.mu.
json pen_json(const gdi::Objects& g, std::uintptr_t h) {
  auto it = g.pens.find(h);
  if (it == g.pens.end() || it->second.style == PS_NULL) return nullptr;
  return json::array({it->second.color, it->second.width});
}

// Null stands for "no fill", from a hollow brush or an unknown handle; otherwise the entry is the
// bare colour number. Like pen_json, it expects g.mu to be held.
json brush_json(const gdi::Objects& g, std::uintptr_t h) {
  auto it = g.brushes.find(h);
  if (it == g.brushes.end() || it->second.hollow) return nullptr;
  return it->second.color;
}

// Runs `f(dc, objects)` on a DC under the table's lock; false (ERROR_INVALID_HANDLE) for no DC.
template <class F>
bool with_dc(HDC dc, F&& f) {
  // The lock stays held while `f` runs and std::mutex is not recursive, so `f` must not call
  // record, with_dc or the gdi::new_ functions. That is why the setters below change the state in
  // one with_dc call and record in a second one.
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto it = g.dcs.find(key(dc));
  if (it == g.dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  f(it->second, g);
  return true;
}

// Appends one entry: the call's name and numbers, with what it draws with.
bool record(HDC dc, const char* op, std::vector<int> args, bool pen, bool brush, json extra = json::object()) {
  // Pen and brush are looked up now and stored by value, so selecting or deleting objects later
  // does not alter entries already in the list.
  return with_dc(dc, [&](gdi::Dc& d, const gdi::Objects& g) {
    json e{{"op", op}, {"a", std::move(args)}};
    if (pen) e["pen"] = pen_json(g, d.draw.pen);
    if (brush) e["brush"] = brush_json(g, d.draw.brush);
    // Merged last, so a key in `extra` replaces one of the same name. FillRect passes its own
    // "brush" this way and leaves the DC's brush out.
    for (auto& [k, v] : extra.items()) e[k] = v;
    d.ops.push_back(std::move(e));
  });
}

std::string colour_text(const json& c) {
  if (!c.is_number()) return "none";
  const auto v = c.get<COLORREF>();
  // Exactly '#', six hex digits and the terminator.
  char buf[8];
  // A COLORREF holds red in its lowest byte, so the bytes are taken from the bottom up: RGB(0,
  // 120, 215) is 0xD77800 and prints as #0078D7.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return buf;
}

// A JSON null, which is what SetWindowRgn sends for "no region", gives an empty string. A
// rectangle reads like "rect 0 0 100 50"; a round one has the two ellipse numbers after it.
std::string region_text(const json& r) {
  if (!r.is_object()) return "";
  std::string out = r.value("kind", "rect");
  for (auto& n : r["rect"]) out += " " + std::to_string(n.get<long long>());
  if (r.contains("ellipse"))
    for (auto& n : r["ellipse"]) out += " " + std::to_string(n.get<long long>());
  return out;
}

}  // namespace

// ---- painting a window ----
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  bool erase = false;
  // Validation comes before anything is written or created, so on failure *ps is untouched and no
  // DC exists that would need an EndPaint.
  if (!ps || !client::validate(hwnd, &erase)) {
    SetLastError(ps ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *ps = PAINTSTRUCT{};
  gdi::Dc dc;
  dc.kind = gdi::DcKind::paint;
  dc.hwnd = client::id(hwnd);
  ps->hdc = gdi::new_dc(std::move(dc));
  // The paint rectangle is the whole client area, however small the invalid part was.
  GetClientRect(hwnd, &ps->rcPaint);
  // The background is erased before the caller gets the DC, so whatever the WM_ERASEBKGND handler
  // draws comes first in the display list and lies beneath the rest. A handler that returns 0 did
  // not erase, which fErase passes on to the caller.
  if (erase) ps->fErase = client::direct_call(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  json ops;
  {
    // The list is moved out and the DC erased in one locked step, so the handle is dead from here
    // on and a second EndPaint with it returns FALSE. The block ends before the session is called,
    // so other threads can use the table meanwhile.
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    auto it = g.dcs.find(key(ps->hdc));
    // The DC must come from BeginPaint and for this same window; a memory or window DC is refused
    // and stays in the table.
    if (it == g.dcs.end() || it->second.kind != gdi::DcKind::paint || it->second.hwnd != client::id(hwnd)) return FALSE;
    ops = std::move(it->second.ops);
    g.dcs.erase(it);
  }
  // A window that never drew anything (a web view's default paint) hands nothing over.
  if (!client::hands_over_paint(hwnd, !ops.empty())) return TRUE;
  client::call({{"op", "EndPaint"}, {"hwnd", client::id(hwnd)}, {"ops", std::move(ops)}});
  return TRUE;
}

// The rectangle is ignored: a partial one has the same effect as null.
BOOL ValidateRect(HWND hwnd, const RECT*) {
  if (client::validate(hwnd, nullptr)) return TRUE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// ---- the DC's state ----
int SetMapMode(HDC dc, int mode) {
  // Returns the mode that was set before, or 0 on failure. No valid mode is 0, so the two can't be
  // confused: the first change on a new DC returns 1, MM_TEXT.
  int previous = 0;
  if (mode != MM_TEXT && mode != MM_ANISOTROPIC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) { previous = std::exchange(d.draw.map_mode, mode); })) return 0;
  // The mode is also an entry of its own because coordinates are recorded unconverted; its place
  // in the list tells which drawing calls it applies to.
  record(dc, "SetMapMode", {mode}, false, false);
  return previous;
}

namespace {

// Extents count only in MM_ANISOTROPIC, as on Windows (FALSE is not returned for MM_TEXT either).
BOOL set_extent(HDC dc, const char* op, int x, int y, SIZE* previous) {
  if (previous) *previous = SIZE{1, 1};
  // The extents are kept only as an entry, in order with the drawing they scale; DrawState has no
  // field for them.
  return record(dc, op, {x, y}, false, false) ? TRUE : FALSE;
}

}  // namespace

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous) { return set_extent(dc, "SetWindowExtEx", x, y, previous); }
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous) {
  return set_extent(dc, "SetViewportExtEx", x, y, previous);
}

int SetBkMode(HDC dc, int mode) {
  int previous = 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Swapped in the DC as well as recorded, because DrawTextW copies the current mode into its own
  // entry.
  if (!with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) { previous = std::exchange(d.draw.bk_mode, mode); })) return 0;
  record(dc, "SetBkMode", {mode}, false, false);
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  // Failure is CLR_INVALID and not 0, since 0 is black, the colour a new DC starts with.
  COLORREF previous = CLR_INVALID;
  if (!with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) { previous = std::exchange(d.draw.text_color, color); }))
    return CLR_INVALID;
  // The colour goes under "color" with an empty number list; paint_op_text has a branch of its own
  // for this shape.
  record(dc, "SetTextColor", {}, false, false, {{"color", color}});
  return previous;
}

// ---- objects ----
HBRUSH CreateSolidBrush(COLORREF color) { return static_cast<HBRUSH>(gdi::new_brush(gdi::Brush{color & 0xFFFFFF})); }

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A width below 1 becomes 1, so CreatePen(PS_SOLID, 0, c) draws a one-pixel line. The mask keeps
  // the three colour bytes and drops the top one.
  return static_cast<HPEN>(gdi::new_pen(gdi::Pen{style, width < 1 ? 1 : width, color & 0xFFFFFF}));
}

// ---- drawing ----
namespace {

// COLOR_SCROLLBAR (0) to COLOR_MENUBAR (30) as a fresh Windows 10 has them.
constexpr COLORREF kSystemColours[] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
    RGB(240, 240, 240)};
constexpr std::uintptr_t kSystemColourCount = sizeof kSystemColours / sizeof kSystemColours[0];

}  // namespace

DWORD GetSysColor(int index) {
  // The sign is tested before the cast, which would turn -1 into a huge index. An index outside
  // the table gives 0, the same value as black.
  return index >= 0 && static_cast<std::uintptr_t>(index) < kSystemColourCount ? kSystemColours[index] : 0;
}

int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (!r) return 0;
  json colour;
  // Windows lets a system colour number plus one stand for a brush. COLOR_WINDOW + 1 is 6, so
  // index 5, white, is used. Real handles can't fall into 1 to 31, as stock objects start at
  // 0x4000.
  if (const std::uintptr_t v = key(brush); v >= 1 && v <= kSystemColourCount) {
    colour = GetSysColor(static_cast<int>(v - 1));
  } else {
    // This lock must end with the branch, since record below takes the same mutex.
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    if (!g.brushes.count(key(brush))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    colour = brush_json(g, key(brush));
  }
  return record(dc, "FillRect", {r->left, r->top, r->right, r->bottom}, false, false, {{"brush", colour}}) ? 1 : 0;
}

BOOL RoundRect(HDC dc, int l, int t, int r, int b, int w, int h) {
  return record(dc, "RoundRect", {l, t, r, b, w, h}, true, true) ? TRUE : FALSE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Points are flattened to x, y pairs: (0,0), (4,0), (2,3) become 0 0 4 0 2 3.
  std::vector<int> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(points[i].x);
    args.push_back(points[i].y);
  }
  return record(dc, "Polygon", std::move(args), true, true) ? TRUE : FALSE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  // The current position lives in the DC in logical units, and LineTo starts from it. `previous`
  // is written only if the DC exists.
  if (!with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) {
        if (previous) *previous = d.draw.position;
        d.draw.position = POINT{x, y};
      }))
    return FALSE;
  return record(dc, "MoveToEx", {x, y}, false, false) ? TRUE : FALSE;
}

BOOL LineTo(HDC dc, int x, int y) {
  POINT from{};
  // Reads the start and moves the position to the end in one step, so consecutive calls form a
  // connected line. After MoveToEx(10, 10), LineTo(30, 10) records "from" 10, 10 and leaves the
  // position at 30, 10.
  if (!with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) { from = std::exchange(d.draw.position, POINT{x, y}); }))
    return FALSE;
  return record(dc, "LineTo", {x, y}, true, false, {{"from", {from.x, from.y}}}) ? TRUE : FALSE;
}

BOOL Ellipse(HDC dc, int l, int t, int r, int b) {
  return record(dc, "Ellipse", {l, t, r, b}, true, true) ? TRUE : FALSE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
  // DI_NORMAL is the image and mask bits together; asking for just one of them is refused.
  if (!icon || (flags & DI_NORMAL) != DI_NORMAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A size of 0 or less means the usual 32 pixels, for each side separately.
  const int w = width > 0 ? width : 32, h = height > 0 ? height : 32;
  return record(dc, "DrawIconEx", {x, y, w, h}, false, false, {{"icon", client::id(icon)}}) ? TRUE : FALSE;
}

// Text is measured with a fixed cell of 7 by 16 per UTF-16 unit, on one line. With DT_CALCRECT,
// "Hello" at left 10 sets right to 10 + 5 × 7 = 45 and bottom to top + 16.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  constexpr int kLineHeight = 16, kCharWidth = 7;
  if (!text || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative count means the text is zero-terminated; otherwise exactly `count` units are read,
  // zeros included.
  std::u16string s = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(count));
  if (format & DT_CALCRECT) {
    // Measuring records nothing, so the empty callback is there just to reject an invalid DC
    // before the rectangle is changed.
    if (!with_dc(dc, [](gdi::Dc&, const gdi::Objects&) {})) return 0;
    rect->right = rect->left + static_cast<LONG>(s.size()) * kCharWidth;
    rect->bottom = rect->top + kLineHeight;
    return kLineHeight;
  }
  json extra{{"format", format}, {"text", wire::utf8(s)}};
  // Colour and background mode are copied into the entry, which can then be drawn without looking
  // back for earlier SetTextColor or SetBkMode entries.
  bool ok = with_dc(dc, [&](gdi::Dc& d, const gdi::Objects&) {
    extra["color"] = d.draw.text_color;
    extra["bk"] = d.draw.bk_mode;
  });
  if (!ok) return 0;
  return record(dc, "DrawTextW", {rect->left, rect->top, rect->right, rect->bottom}, false, false, extra) ? kLineHeight : 0;
}

// ---- regions ----
HRGN CreateRectRgn(int l, int t, int r, int b) {
  return static_cast<HRGN>(gdi::new_region(gdi::Region{false, RECT{l, t, r, b}}));
}

HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
  return static_cast<HRGN>(gdi::new_region(gdi::Region{true, RECT{l, t, r, b}, w, h}));
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  // Stays null for a null region, which tells the session that the window has no shape of its own.
  json shape = nullptr;
  if (region) {
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    auto it = g.regions.find(key(region));
    if (it == g.regions.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // The shape is copied out under the lock, so the session call below runs without it.
    const gdi::Region& r = it->second;
    shape = {{"kind", r.round ? "round" : "rect"}, {"rect", {r.rect.left, r.rect.top, r.rect.right, r.rect.bottom}}};
    if (r.round) shape["ellipse"] = {{"w", r.ellipse_width}, {"h", r.ellipse_height}};
  }
  json r = client::call({{"op", "SetWindowRgn"}, {"hwnd", client::id(hwnd)}, {"region", shape}});
  // On failure the region remains in the table and the caller still owns it.
  if (!r.is_number() || r.get<int>() == 0) return 0;
  if (region) {
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    g.regions.erase(key(region));  // the system's now
  }
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

namespace {

// Turns an entry into one line, for example "RoundRect 0 0 100 50 8 8 pen #000000 1 brush
// #FFFFFF". A null pen prints as "pen none" without a width.
std::string paint_op_text(const json& e) {
  std::string out = e.value("op", "");
  if (out == "SetTextColor") return out + " " + colour_text(e["color"]);
  const bool text = out == "DrawTextW";
  for (auto& n : e["a"]) out += " " + std::to_string(n.get<long long>());
  if (text) {
    // Room for the longest case, eight hex digits with the prefix, both spaces and the terminator.
    char flags[16];
    std::snprintf(flags, sizeof flags, " 0x%X ", e.value("format", 0u));
    return out + flags + e.value("text", "");
  }
  if (e.contains("pen")) {
    out += " pen " + colour_text(e["pen"].is_array() ? e["pen"][0] : json());
    if (e["pen"].is_array()) out += " " + std::to_string(e["pen"][1].get<int>());
  }
  if (e.contains("brush")) out += " brush " + colour_text(e["brush"]);
  return out;
}

}  // namespace

namespace sim {

base::Result<PaintRecord> paint_record(HWND hwnd) {
  json r = client::call({{"op", "sim.paint_record"}, {"hwnd", client::id(hwnd)}});
  if (!r.is_object()) return base::err("paint_record: no such window");
  PaintRecord out;
  out.paints = r.value("paints", 0u);
  // operator[] adds a missing key as null, so a reply without "ops" or "region" gives an empty
  // list and an empty region text.
  for (auto& e : r["ops"]) out.ops.push_back(paint_op_text(e));
  out.region = region_text(r["region"]);
  return out;
}

}  // namespace sim
}  // namespace win
