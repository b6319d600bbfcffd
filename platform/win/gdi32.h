// gdi32: the bitmaps and memory device contexts through which a program reads an icon's or the screen's
// pixels. They live in the process (as GDI objects do); the icons, the screen and its windows are the
// session's (user32.h).
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 0;
  WORD bmBitsPixel = 0;
  LPVOID bmBits = nullptr;
};

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: rows top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader{};
  RGBQUAD bmiColors[1]{};
};

// A device context for reading bitmaps (no device: a memory DC).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Bitmaps and other GDI objects: the size of what was copied, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
BOOL DeleteObject(HGDIOBJ object);
// Copies `lines` rows from `start` in the format `info` asks for; only 32 bits per pixel, BI_RGB,
// is read here (a mask reads as black and white). The number of rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage);

// ---- screen capture: compatible bitmaps, selection and copies from the screen or a window ----
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD CAPTUREBLT = 0x40000000;  // layered windows are copied too
// Larger compatible bitmaps are refused (ERROR_INVALID_PARAMETER), as a real device runs out of memory.
constexpr std::int64_t kMaxBitmapPixels = 8192LL * 8192;
// 32 bits per pixel, black.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Into a memory DC only; the previous bitmap (at first the DC's stock one), null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// SRCCOPY (with or without CAPTUREBLT) into a memory DC's bitmap, from a memory DC, a window DC or the
// screen (GetDC); outside its source the copy reads black.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop);

}  // namespace win
