// gdi32's object table: memory DCs, bitmaps, brushes, pens and regions, selection, deletion and reading
// a bitmap's bits.
#include "platform/win/gdi_objects.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"

namespace win {

namespace gdi {

namespace {

// Handles of stock objects are four apart: WHITE_PEN, index 6, is kStockObjects + 24.
// GetStockObject computes the same value and must stay in step.
std::uintptr_t stock(int index) { return kStockObjects + 4 * static_cast<std::uintptr_t>(index); }

// Needs g.mu held. All kinds draw from this one counter, so a handle is in at most one table and a
// deleted object's number is not handed out again.
std::uintptr_t new_handle(Objects& g) { return g.next += 4; }

}  // namespace

Objects& objects() {
  // The static is set up once even when several threads arrive together, and the stock pens and
  // brushes are in the tables before anyone can look one up.
  static Objects* g = [] {
    auto* o = new Objects;  // threads may still release objects at exit
    o->brushes[stock(WHITE_BRUSH)] = Brush{RGB(255, 255, 255)};
    o->brushes[stock(LTGRAY_BRUSH)] = Brush{RGB(192, 192, 192)};
    o->brushes[stock(GRAY_BRUSH)] = Brush{RGB(128, 128, 128)};
    o->brushes[stock(DKGRAY_BRUSH)] = Brush{RGB(64, 64, 64)};
    o->brushes[stock(BLACK_BRUSH)] = Brush{RGB(0, 0, 0)};
    o->brushes[stock(NULL_BRUSH)] = Brush{0, true};
    o->pens[stock(WHITE_PEN)] = Pen{PS_SOLID, 1, RGB(255, 255, 255)};
    o->pens[stock(BLACK_PEN)] = Pen{PS_SOLID, 1, RGB(0, 0, 0)};
    o->pens[stock(NULL_PEN)] = Pen{PS_NULL, 1, 0};
    return o;
  }();
  return *g;
}

// Takes g.mu itself, as the other new_ functions do, so a caller lets go of the lock first.
HBITMAP new_bitmap(Bitmap b) {
  auto& g = objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = new_handle(g);
  g.bitmaps[h] = std::move(b);
  return reinterpret_cast<HBITMAP>(h);
}

HDC new_dc(Dc dc) {
  auto& g = objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = new_handle(g);
  // Zero means not chosen yet. Filling both in here means SelectObject has a previous pen or brush
  // to return, and its null stands for failure alone.
  if (!dc.draw.pen) dc.draw.pen = stock(BLACK_PEN);
  if (!dc.draw.brush) dc.draw.brush = stock(WHITE_BRUSH);
  g.dcs[h] = std::move(dc);
  return reinterpret_cast<HDC>(h);
}

HGDIOBJ new_brush(Brush b) {
  auto& g = objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = new_handle(g);
  g.brushes[h] = b;
  return reinterpret_cast<HGDIOBJ>(h);
}

HGDIOBJ new_pen(Pen p) {
  auto& g = objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = new_handle(g);
  g.pens[h] = p;
  return reinterpret_cast<HGDIOBJ>(h);
}

HGDIOBJ new_region(Region r) {
  auto& g = objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = new_handle(g);
  g.regions[h] = r;
  return reinterpret_cast<HGDIOBJ>(h);
}

}  // namespace gdi

namespace {

std::uintptr_t key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Looks through every DC, with g.mu held by the caller. One value can be compared with all three
// slots because handles are not shared between kinds.
bool selected_anywhere(const gdi::Objects& g, std::uintptr_t object) {
  return std::any_of(g.dcs.begin(), g.dcs.end(), [&](const auto& d) {
    return d.second.bitmap == object || d.second.draw.pen == object || d.second.draw.brush == object;
  });
}

}  // namespace

// The DC passed in is not looked at, so null will do.
HDC CreateCompatibleDC(HDC) { return gdi::new_dc(gdi::Dc{}); }

BOOL DeleteDC(HDC dc) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto it = g.dcs.find(key(dc));
  if (it == g.dcs.end() || it->second.kind != gdi::DcKind::memory) return FALSE;  // ReleaseDC / EndPaint for the others
  g.dcs.erase(it);
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  // Multiplied in 64 bits because 65536 × 65536 would overflow an int and could slip under the
  // limit.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxBitmapPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    // The DC only has to exist; its kind does not affect the bitmap. This block ends before
    // new_bitmap, which takes the same lock.
    if (!g.dcs.count(key(dc))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  return gdi::new_bitmap(gdi::Bitmap{w, h, 32, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)});
}

HGDIOBJ GetStockObject(int index) {
  // Stock indexes run without a gap from WHITE_BRUSH, 0, to NULL_PEN, 8, so one range check covers
  // them.
  if (index < WHITE_BRUSH || index > NULL_PEN) return nullptr;
  return reinterpret_cast<HGDIOBJ>(gdi::kStockObjects + 4 * static_cast<std::uintptr_t>(index));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto d = g.dcs.find(key(dc));
  const std::uintptr_t wanted = key(object);
  if (d == g.dcs.end()) return nullptr;
  gdi::DrawState& draw = d->second.draw;
  // The table that holds the handle tells its kind. Pens and brushes come before the test for a
  // memory DC, since they can be selected into any DC.
  if (g.pens.count(wanted)) return reinterpret_cast<HGDIOBJ>(std::exchange(draw.pen, wanted));
  if (g.brushes.count(wanted)) return reinterpret_cast<HGDIOBJ>(std::exchange(draw.brush, wanted));
  if (d->second.kind != gdi::DcKind::memory) return nullptr;
  if (wanted != gdi::kStockBitmap) {
    auto b = g.bitmaps.find(wanted);
    // A bitmap can be selected into one memory DC at a time.
    if (b == g.bitmaps.end() || (selected_anywhere(g, wanted) && d->second.bitmap != wanted)) return nullptr;
  }
  // A DC stores 0 for the stock bitmap but reports it as kStockBitmap, so null keeps meaning
  // failure. Selecting that handle back stores 0 again, which frees the caller's bitmap for
  // DeleteObject.
  const std::uintptr_t previous = d->second.bitmap ? d->second.bitmap : gdi::kStockBitmap;
  d->second.bitmap = wanted == gdi::kStockBitmap ? 0 : wanted;
  return reinterpret_cast<HGDIOBJ>(previous);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto it = g.bitmaps.find(key(object));
  // Bitmaps are the one kind answered; pens, brushes and regions give 0.
  if (it == g.bitmaps.end() || !out || size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm;
  bm.bmWidth = static_cast<LONG>(it->second.width);
  bm.bmHeight = static_cast<LONG>(it->second.height);
  bm.bmPlanes = 1;
  bm.bmBitsPixel = it->second.bits;
  // Rows are rounded up to 16 bits: 10 pixels at 1 bit give (10 + 15) / 16 = 1 word, 2 bytes; at
  // 32 bits they give 20 words, 40 bytes.
  bm.bmWidthBytes = static_cast<LONG>(((it->second.width * it->second.bits + 15) / 16) * 2);
  std::memcpy(out, &bm, sizeof bm);
  return sizeof bm;
}

BOOL DeleteObject(HGDIOBJ object) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  const std::uintptr_t h = key(object);
  if (gdi::is_stock(h)) return TRUE;  // stock objects outlive every DeleteObject
  if (selected_anywhere(g, h)) return FALSE;  // still selected into a DC
  // Stops at the first table that held the handle. An unknown or already deleted handle is in none
  // and gives FALSE.
  return (g.bitmaps.erase(h) || g.brushes.erase(h) || g.pens.erase(h) || g.regions.erase(h)) ? TRUE : FALSE;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto it = g.bitmaps.find(key(bitmap));
  if (!g.dcs.count(key(dc)) || it == g.bitmaps.end() || !info) return 0;
  const gdi::Bitmap& b = it->second;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Rows are copied as they are, without conversion or scaling, so the format and width must match
  // the bitmap.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != static_cast<LONG>(b.width)) return 0;
  const bool top_down = h.biHeight < 0;
  // Negated in 64 bits because the lowest LONG has no positive counterpart.
  const std::uint32_t rows = static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight);
  if (rows != b.height || start >= rows) return 0;
  lines = std::min(lines, rows - start);
  // Without a buffer the caller just learns how many rows would be copied.
  if (!bits) return static_cast<int>(lines);
  const std::size_t stride = static_cast<std::size_t>(b.width) * 4;
  for (UINT i = 0; i < lines; ++i) {
    const UINT dib_row = start + i;
    // Stored rows run top-down, so a bottom-up request is mirrored: with height 100, row 0 comes
    // from row 99.
    const std::uint32_t source_row = top_down ? dib_row : b.height - 1 - dib_row;
    std::memcpy(static_cast<std::uint8_t*>(bits) + i * stride, &b.bgra[source_row * stride], stride);
  }
  return static_cast<int>(lines);
}

namespace sim {

std::size_t gdi_objects() {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  // Stock pens and brushes sit in the tables from the start and are left out below, so the count
  // is 0 once a program has released all it made.
  std::size_t n = g.bitmaps.size() + g.dcs.size() + g.regions.size();
  for (auto& [h, b] : g.brushes) n += gdi::is_stock(h) ? 0 : 1;
  for (auto& [h, p] : g.pens) n += gdi::is_stock(h) ? 0 : 1;
  return n;
}

}  // namespace sim
}  // namespace win
