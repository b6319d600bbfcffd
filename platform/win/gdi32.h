// gdi32: the bitmaps and memory device contexts through which a program reads an icon's or the screen's
// pixels, and the drawing of native windows. They live in the process (as GDI objects do); the icons,
// the screen and its windows are the session's (user32.h), and each finished paint of a window is
// handed to the session.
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
// FALSE for an object still selected into a DC; TRUE (and nothing happens) for a stock object.
BOOL DeleteObject(HGDIOBJ object);
// A bitmap into a memory DC, a pen or a brush into any DC; the previous object of that kind.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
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
// SRCCOPY (with or without CAPTUREBLT) into a memory DC's bitmap, from a memory DC, a window DC or the
// screen (GetDC); outside its source the copy reads black.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop);

// ---- drawing native windows (gdi_paint.cpp; the user32 calls of painting are here too) ----
// A window's DC from BeginPaint records what is drawn on it, in logical units with the mapping in
// force; EndPaint hands that display list to the session, which keeps the window's last one
// (sim::paint_record) and draws it in the desktop view, clipped to the window region.
struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;  // WM_ERASEBKGND did not erase: the paint should
  RECT rcPaint{};
  BOOL fRestore = FALSE;
  BOOL fIncUpdate = FALSE;
  BYTE rgbReserved[32]{};
};
// Validates the window (it hears WM_ERASEBKGND first when the invalidation asked to erase). Only
// windows of this process; null otherwise.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
BOOL ValidateRect(HWND hwnd, const RECT* rect);

constexpr int MM_TEXT = 1;
constexpr int MM_ANISOTROPIC = 8;
int SetMapMode(HDC dc, int mode);  // the previous mode, 0 on failure
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);  // the previous mode, 0 on failure
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
COLORREF SetTextColor(HDC dc, COLORREF color);  // the previous colour, CLR_INVALID on failure

// Stock objects (GetStockObject): a new DC draws with BLACK_PEN and WHITE_BRUSH.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
HGDIOBJ GetStockObject(int index);
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);

// user32; nonzero on success. `brush` may also be a system colour index + 1 (COLOR_WINDOW + 1), as a
// class's background brush often is.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
DWORD GetSysColor(int index);  // user32: the default Windows 10 colours; 0 for an unknown index
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
// user32. `count` -1: up to the terminating zero. The default font: 16 units a line. With DT_CALCRECT
// only `rect` is set to the text's extent. The text's height, 0 on failure.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

// An icon drawn on a DC at its place and size (0: the icon's own), recorded as "DrawIconEx l t w h";
// only DI_NORMAL and no flicker-free brush are modelled.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker_free, UINT flags);

// Regions; a window region belongs to the system once SetWindowRgn took it (the caller deletes it no
// more). SetWindowRgn with null gives the window back its whole rectangle.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_width, int ellipse_height);
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);  // user32; nonzero on success

}  // namespace win
