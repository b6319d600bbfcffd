// Reading the screen: the screen's and windows' DCs, copies into memory DCs (BitBlt) and PrintWindow.
// The pixels of the screen come from the session; copies between memory DCs stay in the process.
#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "platform/win/client.h"
#include "platform/win/gdi32.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"

namespace win {

using client::json;

namespace {

std::uintptr_t key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail_with(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// Four bytes a pixel and no padding between rows, so bgra holds width * height * 4 bytes. put()
// indexes by that rule without checking it.
struct Pixels {
  LONG width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // top-down
};

// The memory DC's selected bitmap (not the stock one); false for any other DC.
bool memory_target(const gdi::Objects& g, HDC dc, std::uintptr_t* bitmap) {
  // The caller holds g.mu, and the answer is good only until it is released.
  auto d = g.dcs.find(key(dc));
  if (d == g.dcs.end() || d->second.kind != gdi::DcKind::memory || d->second.bitmap == 0) return false;
  *bitmap = d->second.bitmap;
  // Callers index g.bitmaps with this handle, and operator[] would add an empty bitmap for a
  // missing one.
  return g.bitmaps.count(*bitmap) > 0;
}

// Copies `p` to (x, y) of the bitmap, clipped to it.
void put(gdi::Bitmap& b, LONG x, LONG y, const Pixels& p) {
  for (LONG row = 0; row < p.height; ++row) {
    // Added in 64 bits, since y + row may not fit a LONG when y is near its limit.
    const std::int64_t ty = std::int64_t{y} + row;
    if (ty < 0 || ty >= static_cast<std::int64_t>(b.height)) continue;
    // from and to are columns of `p`. With x = -3, a 10 wide `p` and a 5 wide bitmap they are 3
    // and 8, so five pixels land in columns 0 to 4.
    const std::int64_t from = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t to = std::min<std::int64_t>(p.width, static_cast<std::int64_t>(b.width) - x);
    // Nothing overlaps in this case, and a negative to - from would turn into a huge size for
    // memcpy.
    if (from >= to) continue;
    std::memcpy(&b.bgra[(static_cast<std::size_t>(ty) * b.width + static_cast<std::size_t>(x + from)) * 4],
                &p.bgra[(static_cast<std::size_t>(row) * p.width + static_cast<std::size_t>(from)) * 4],
                static_cast<std::size_t>(to - from) * 4);
  }
}

// A rectangle of a bitmap; black where it lies outside.
Pixels cut(const gdi::Bitmap& b, LONG x, LONG y, LONG w, LONG h) {
  // Filled with zeros first, so the pixels skipped below stay black.
  Pixels p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
  for (LONG row = 0; row < h; ++row) {
    const std::int64_t sy = std::int64_t{y} + row;
    if (sy < 0 || sy >= static_cast<std::int64_t>(b.height)) continue;
    for (LONG col = 0; col < w; ++col) {
      const std::int64_t sx = std::int64_t{x} + col;
      if (sx < 0 || sx >= static_cast<std::int64_t>(b.width)) continue;
      std::memcpy(&p.bgra[(static_cast<std::size_t>(row) * w + col) * 4],
                  &b.bgra[(static_cast<std::size_t>(sy) * b.width + static_cast<std::size_t>(sx)) * 4], 4);
    }
  }
  return p;
}

// The session's pixels for a request, w × h of them.
bool session_pixels(const json& req, LONG w, LONG h, Pixels* out) {
  json r = client::call(req);
  if (!r.is_string()) return false;
  base::Result<std::string> bytes = base::base64_decode(r.get_ref<const std::string&>());
  // The length must match exactly, as put() trusts it: 2 × 3 pixels need 24 bytes. A shorter reply
  // would be read past its end.
  if (!bytes || bytes->size() != static_cast<std::size_t>(w) * h * 4) return fail_with(ERROR_INVALID_PARAMETER);
  *out = Pixels{w, h, std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
  return true;
}

}  // namespace

// The DC holds no pixels, only which window or screen it stands for; BitBlt fetches them when it
// copies.
HDC GetDC(HWND hwnd) {
  json r = client::call({{"op", "GetDC"}, {"hwnd", client::id(hwnd)}});
  if (!r.is_boolean() || !r.get<bool>()) return nullptr;
  gdi::Dc dc;
  dc.kind = hwnd ? gdi::DcKind::window : gdi::DcKind::screen;
  dc.hwnd = client::id(hwnd);
  return gdi::new_dc(dc);
}

int ReleaseDC(HWND, HDC dc) {
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  auto it = g.dcs.find(key(dc));
  // Memory DCs are refused here and belong to DeleteDC.
  if (it == g.dcs.end() || it->second.kind == gdi::DcKind::memory) return 0;
  g.dcs.erase(it);
  return 1;
}

// Works in three steps: check the handles and copy a memory source under the lock, ask the session
// for other sources without it, then lock again and write. The lock is not held over the round
// trip, so other threads can go on using their objects.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  if ((rop & ~CAPTUREBLT) != SRCCOPY || width < 0 || height < 0 ||
      static_cast<std::int64_t>(width) * height > kMaxBitmapPixels)
    return fail_with(ERROR_INVALID_PARAMETER);
  // An empty copy succeeds before either DC is looked at.
  if (width == 0 || height == 0) return TRUE;
  Pixels pixels;
  gdi::Dc from;
  {
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    std::uintptr_t target = 0;
    auto s = g.dcs.find(key(source));
    if (!memory_target(g, dest, &target) || s == g.dcs.end()) return fail_with(ERROR_INVALID_HANDLE);
    // Copied by value because the table entry may be gone once the lock is released.
    from = s->second;
    if (from.kind == gdi::DcKind::memory) {
      // A memory DC without a bitmap of its own reads as a single black pixel.
      static const gdi::Bitmap stock{1, 1, 1, std::vector<std::uint8_t>(4, 0)};
      auto b = g.bitmaps.find(from.bitmap);
      // cut() makes a separate copy, so a bitmap can be copied onto an overlapping part of itself.
      pixels = cut(b == g.bitmaps.end() ? stock : b->second, source_x, source_y, width, height);
    }
  }
  if (from.kind != gdi::DcKind::memory) {
    json req{{"op", "BitBlt"}, {"x", source_x}, {"y", source_y}, {"w", width}, {"h", height},
             {"layered", (rop & CAPTUREBLT) != 0}, {"hwnd", from.hwnd}};
    if (!session_pixels(req, width, height, &pixels)) return FALSE;
  }
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  std::uintptr_t target = 0;
  if (!memory_target(g, dest, &target)) return fail_with(ERROR_INVALID_HANDLE);  // deleted meanwhile
  put(g.bitmaps[target], x, y, pixels);
  return TRUE;
}

BOOL PrintWindow(HWND hwnd, HDC dc, UINT) {
  LONG w = 0, h = 0;
  {
    auto& g = gdi::objects();
    std::lock_guard lock(g.mu);
    std::uintptr_t target = 0;
    if (!memory_target(g, dc, &target)) return fail_with(ERROR_INVALID_HANDLE);
    // The size asked for is that of the bitmap, not of the window.
    w = static_cast<LONG>(g.bitmaps[target].width);
    h = static_cast<LONG>(g.bitmaps[target].height);
  }
  Pixels pixels;
  if (!session_pixels({{"op", "PrintWindow"}, {"hwnd", client::id(hwnd)}, {"w", w}, {"h", h}}, w, h, &pixels))
    return FALSE;
  auto& g = gdi::objects();
  std::lock_guard lock(g.mu);
  std::uintptr_t target = 0;
  if (!memory_target(g, dc, &target)) return fail_with(ERROR_INVALID_HANDLE);
  // Another bitmap may have been selected during the round trip; put() clips to whichever is there
  // now.
  put(g.bitmaps[target], 0, 0, pixels);
  return TRUE;
}

}  // namespace win
