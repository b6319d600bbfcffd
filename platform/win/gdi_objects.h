// The process's GDI objects (bitmaps and device contexts), which live in the process as on Windows; the
// screen and the windows they read from are the session's. Internal to platform/win: gdi_objects.cpp
// holds the table, gdi_capture.cpp the reads from the screen, further files add their own objects.
#pragma once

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

enum class DcKind { memory, screen, window };

struct Dc {
  DcKind kind = DcKind::memory;
  std::uint64_t hwnd = 0;      // a window DC's window
  std::uintptr_t bitmap = 0;   // the selected bitmap; 0: the stock one
};

// Every memory DC starts with this 1 × 1 bitmap selected; it is never deleted.
inline constexpr std::uintptr_t kStockBitmap = 0x5000;

struct Objects {
  std::mutex mu;
  std::map<std::uintptr_t, Bitmap> bitmaps;
  std::map<std::uintptr_t, Dc> dcs;
  std::uintptr_t next = kStockBitmap;
};

Objects& objects();
// Both take the table's lock.
HBITMAP new_bitmap(Bitmap b);
HDC new_dc(Dc dc);

}  // namespace win::gdi
