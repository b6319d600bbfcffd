// Reading the screen's pixels: screen and window DCs, copies into memory DCs, PrintWindow, and the
// fault control that makes the next calls of an op fail.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

using Pixel = std::array<BYTE, 3>;  // B, G, R

// Owns a memory DC with a square bitmap selected into it for the length of a scope. A test draws
// into dc, then reads pixels back with at(). The object selected before is kept, because the
// bitmap must leave the DC before it can be read or deleted.
struct Capture {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  LONG size = 0;
  Capture(HDC source, LONG size) : size(size) {
    dc = CreateCompatibleDC(source);
    // Made from the source and not from dc: a new memory DC holds a monochrome bitmap, and one
    // compatible with that would lose the colours.
    bitmap = CreateCompatibleBitmap(source, size, size);
    previous = SelectObject(dc, bitmap);
  }
  ~Capture() {
    // A bitmap still selected in a DC cannot be deleted, so the earlier object goes back first.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Copies the whole bitmap out, four bytes a pixel with blue first; a size of 200 gives 160,000
  // bytes.
  std::vector<BYTE> bits() {
    std::vector<BYTE> out(static_cast<std::size_t>(size) * size * 4);
    BITMAPINFO info{};
    info.bmiHeader.biWidth = size;
    // A negative height asks for the top row first. With a positive one the rows would come bottom
    // up and at() would read the wrong row.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biBitCount = 32;
    // GetDIBits needs a bitmap that no DC has selected, so it is taken out for the call and put
    // back for later drawing.
    SelectObject(dc, previous);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(size), out.data(), &info, DIB_RGB_COLORS), size);
    SelectObject(dc, bitmap);
    return out;
  }
  Pixel at(LONG x, LONG y) {
    std::vector<BYTE> b = bits();
    // With size 4, pixel (1, 1) starts at byte (1 * 4 + 1) * 4 = 20. Both coordinates must lie
    // below size, as nothing checks them.
    const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
    return {b[i], b[i + 1], b[i + 2]};
  }
};

class Capturing : public wintest::SessionTest {
 protected:
  // The screen's pixel at (x, y), copied with or without CAPTUREBLT.
  Pixel screen_pixel(LONG x, LONG y, bool layered = true) {
    HDC screen = GetDC(nullptr);
    EXPECT_NE(screen, nullptr);
    Pixel p{};
    {
      // The inner block frees the capture before the screen's DC is released.
      Capture c(screen, 1);
      EXPECT_TRUE(BitBlt(c.dc, 0, 0, 1, 1, screen, x, y, layered ? (SRCCOPY | CAPTUREBLT) : SRCCOPY));
      p = c.at(0, 0);
    }
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    return p;
  }
  // Returns null when the program did not start; the failure is recorded but the calling test runs
  // on.
  HWND window_at(RECT rect) {
    win::sim::Program p;
    p.rect = rect;
    auto started = win::sim::start_program(p);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? started->hwnd : nullptr;
  }
};

// Blue comes first, so as RGB this is 0x1F4E79.
const Pixel kWallpaper{0x79, 0x4E, 0x1F};

TEST_F(Capturing, TheScreenShowsTheWallpaperWindowsAndLayeredWindowsByTheirAlpha) {
  EXPECT_EQ(screen_pixel(50, 50), kWallpaper);
  HWND w = window_at({100, 100, 300, 300});
  // Sampled while the window is still opaque, as the reference for the alpha checks below.
  const Pixel fill = screen_pixel(150, 150);
  EXPECT_NE(fill, kWallpaper);
  EXPECT_EQ(screen_pixel(350, 150), kWallpaper);

  SetWindowLongW(w, GWL_EXSTYLE, GetWindowLongW(w, GWL_EXSTYLE) | WS_EX_LAYERED);
  EXPECT_EQ(screen_pixel(150, 150), kWallpaper) << "a layered window without attributes is invisible";
  SetLayeredWindowAttributes(w, 0, 0, LWA_ALPHA);
  EXPECT_EQ(screen_pixel(150, 150), kWallpaper);
  SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA);
  EXPECT_EQ(screen_pixel(150, 150), fill);
  EXPECT_EQ(screen_pixel(150, 150, false), kWallpaper) << "without CAPTUREBLT layered windows are left out";
  SetLayeredWindowAttributes(w, 0, 128, LWA_ALPHA);
  const Pixel half = screen_pixel(150, 150);
  // The window weighs 128/255 and the wallpaper 127/255. For a fill byte of 255 over the
  // wallpaper's blue, 121, that is (32640 + 15367) / 255 = 188; the tolerance of 1 allows for
  // rounding.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(half[k], (fill[k] * 128 + kWallpaper[k] * 127) / 255, 1);
}

TEST_F(Capturing, PrintWindowRendersAWindowWhateverItsAlphaAndTheScreenDoesNot) {
  HWND w = window_at({100, 100, 300, 300});
  const Pixel fill = screen_pixel(150, 150);
  SetWindowLongW(w, GWL_EXSTYLE, GetWindowLongW(w, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(w, 0, 0, LWA_ALPHA);
  HDC screen = GetDC(nullptr);
  {
    // The window is 200 pixels wide and high, so the rendering fills the bitmap.
    Capture c(screen, 200);
    ASSERT_TRUE(PrintWindow(w, c.dc, PW_RENDERFULLCONTENT));
    EXPECT_EQ(c.at(10, 10), fill);
    // From the rendering into a second memory DC, as a capture of a part of it does.
    Capture part(c.dc, 4);
    // Only columns and rows 198 and 199 exist in the 200-pixel source. They land at 0 and 1, while
    // (3, 3) would come from (201, 201).
    ASSERT_TRUE(BitBlt(part.dc, 0, 0, 4, 4, c.dc, 198, 198, SRCCOPY | CAPTUREBLT));
    EXPECT_EQ(part.at(1, 1), fill);
    EXPECT_EQ(part.at(3, 3), (Pixel{0, 0, 0})) << "outside its source a copy reads black";
  }
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(screen_pixel(150, 150), kWallpaper);
  EXPECT_EQ(win::sim::gdi_objects(), 0u);
}

TEST_F(Capturing, AWindowDcStartsAtTheWindowsCorner) {
  HWND w = window_at({100, 100, 300, 300});
  const Pixel fill = screen_pixel(150, 150);
  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  {
    Capture c(dc, 2);
    // Column 199 is the window's last. The next one is screen x 300, which the window's rectangle
    // leaves out, so the wallpaper shows there.
    ASSERT_TRUE(BitBlt(c.dc, 0, 0, 2, 2, dc, 199, 0, SRCCOPY));
    EXPECT_EQ(c.at(0, 0), fill);
    EXPECT_EQ(c.at(1, 0), kWallpaper);
  }
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x7777)), nullptr);
}

TEST_F(Capturing, ObjectsFollowTheirRules) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP a = CreateCompatibleBitmap(screen, 4, 4);
  // Selecting returns the object replaced. It must be kept, since putting it back is what frees
  // the bitmap for deletion.
  HGDIOBJ stock = SelectObject(memory, a);
  ASSERT_NE(stock, nullptr);
  EXPECT_FALSE(DeleteObject(a)) << "still selected";
  HDC other = CreateCompatibleDC(screen);
  EXPECT_EQ(SelectObject(other, a), nullptr) << "one DC at a time";
  EXPECT_EQ(SelectObject(screen, a), nullptr) << "only memory DCs select bitmaps";
  EXPECT_FALSE(BitBlt(memory, 0, 0, 1, 1, screen, 0, 0, 0x00EE0086)) << "only copies";
  EXPECT_FALSE(BitBlt(other, 0, 0, 1, 1, screen, 0, 0, SRCCOPY)) << "no bitmap to copy into";
  EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 4), nullptr);
  // Getting the bitmap back here also shows that the refused calls above left it selected.
  EXPECT_EQ(SelectObject(memory, stock), a);
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_FALSE(DeleteDC(screen)) << "the screen's DC is released, not deleted";
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(win::sim::gdi_objects(), 0u);
}

TEST_F(Capturing, TheNextCallsOfAnOpFailAsToldThenWorkAgain) {
  HWND w = window_at({100, 100, 300, 300});
  // Each op has its own count, so the GetDC failure below uses up none of the two meant for
  // PrintWindow.
  ASSERT_TRUE(win::sim::fail_next_calls("PrintWindow", 2, ERROR_ACCESS_DENIED));
  ASSERT_TRUE(win::sim::fail_next_calls("GetDC", 1, ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GetDC(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  {
    Capture c(screen, 8);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(PrintWindow(w, c.dc, PW_RENDERFULLCONTENT));
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(PrintWindow(w, c.dc, PW_RENDERFULLCONTENT));
  }
  ReleaseDC(nullptr, screen);
}

}  // namespace
