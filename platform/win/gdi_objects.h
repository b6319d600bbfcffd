// The process's GDI objects (bitmaps, device contexts, brushes, pens and regions), which live in the
// process as on Windows; the screen and the windows they read from are the session's. Internal to
// platform/win: gdi_objects.cpp holds the table, gdi_paint.cpp the drawing, further files add their
// own objects.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/types.h"

namespace win::gdi {

struct Bitmap {
  std::uint32_t width = 0, height = 0;
  WORD bits = 32;                  // 1 for a mask
  std::vector<std::uint8_t> bgra;  // 4 bytes per pixel, top-down; a mask as black (drawn) and white
};

// paint: from BeginPaint, its drawing handed to the session at EndPaint.
enum class DcKind { memory, screen, window, paint };

// What a DC draws with and how its logical units map onto pixels.
struct DrawState {
  std::uintptr_t pen = 0, brush = 0;  // set to the stock black pen and white brush by new_dc
  COLORREF text_color = 0;
  int bk_mode = 2;  // OPAQUE
  int map_mode = 1;  // MM_TEXT
  POINT position{};
};

struct Dc {
  DcKind kind = DcKind::memory;
  std::uint64_t hwnd = 0;      // a window DC's window
  std::uintptr_t bitmap = 0;   // the selected bitmap; 0: the stock one
  DrawState draw;
  nlohmann::json ops = nlohmann::json::array();  // the display list drawn so far
};

struct Brush {
  COLORREF color = 0;
  bool hollow = false;  // NULL_BRUSH
};

struct Pen {
  int style = 0;  // PS_SOLID; PS_NULL draws nothing
  int width = 1;
  COLORREF color = 0;
};

struct Region {
  bool round = false;
  RECT rect{};
  int ellipse_width = 0, ellipse_height = 0;
};

// Every memory DC starts with this 1 × 1 bitmap selected; it is never deleted.
inline constexpr std::uintptr_t kStockBitmap = 0x5000;
// GetStockObject(i) is kStockObjects + 4 × i: never counted, never deleted.
inline constexpr std::uintptr_t kStockObjects = 0x4000;
inline bool is_stock(std::uintptr_t h) { return h >= kStockObjects && h <= kStockBitmap; }

struct Objects {
  std::mutex mu;
  std::map<std::uintptr_t, Bitmap> bitmaps;
  std::map<std::uintptr_t, Dc> dcs;
  std::map<std::uintptr_t, Brush> brushes;  // the stock brushes too
  std::map<std::uintptr_t, Pen> pens;       // the stock pens too
  std::map<std::uintptr_t, Region> regions;
  std::uintptr_t next = kStockBitmap;
};

Objects& objects();
// These take the table's lock.
HBITMAP new_bitmap(Bitmap b);
HDC new_dc(Dc dc);
HGDIOBJ new_brush(Brush b);
HGDIOBJ new_pen(Pen p);
HGDIOBJ new_region(Region r);

}  // namespace win::gdi
