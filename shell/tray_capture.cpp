/*
 * Copies the square around a notification button into a memory bitmap and turns it into a PNG data
 * URL whose background is transparent. The button's rectangle is first cut down to a centred
 * square, which is blitted, read back as 32-bit pixels and keyed against its own corners. Where
 * the pixels come from depends on the taskbar: the screen comes first while it is shown, a
 * rendering of its window while it has the hidden look. GDI objects sit in scoped holders, so an
 * early return still releases them. No state is kept between calls.
 */
#include "shell/tray_capture.h"

#include <algorithm>
#include <cstdlib>

#include "base/png.h"
#include "platform/win/gdi32.h"
#include "platform/win/user32.h"
#include "shell/restore/taskbar_restore.h"

namespace shell {

namespace {

// Zero and negative lengths, as an empty or inverted rectangle gives, become 1, so the arithmetic
// after it has a positive side to work with.
std::int64_t clamp_side(std::int64_t v) { return v < 2 ? 1 : std::min<std::int64_t>(v, 96); }

// Releases what a capture took, on every path.
struct MemoryDc {
  win::HDC dc = nullptr;
  win::HBITMAP bitmap = nullptr;
  // Set only when the DC, the bitmap and the selection all succeeded, which is why ready() needs
  // to test nothing else.
  win::HGDIOBJ previous = nullptr;
  MemoryDc(win::HDC source, std::int32_t width, std::int32_t height) {
    dc = win::CreateCompatibleDC(source);
    if (dc) bitmap = win::CreateCompatibleBitmap(source, width, height);
    if (bitmap) previous = win::SelectObject(dc, bitmap);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  ~MemoryDc() {
    // The bitmap has to leave the DC before it is deleted, and the DC goes last.
    restore();
    if (bitmap) win::DeleteObject(bitmap);
    if (dc) win::DeleteDC(dc);
  }
  bool ready() const { return previous != nullptr; }
  void restore() {
    if (previous) win::SelectObject(dc, previous);
    previous = nullptr;
  }
};

struct WindowDc {
  win::HWND hwnd;
  win::HDC dc;
  explicit WindowDc(win::HWND h) : hwnd(h), dc(win::GetDC(h)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc) win::ReleaseDC(hwnd, dc);
  }
};

}  // namespace

CaptureSquare capture_square_for(const win::RECT& button) {
  const std::int64_t w = clamp_side(std::int64_t{button.right} - button.left);
  const std::int64_t h = clamp_side(std::int64_t{button.bottom} - button.top);
  // Four fifths of the shorter side trims the button's padding. A 32 × 40 button gives 32 * 4 / 5
  // = 25, placed 3 px in from the left and 7 px down. A button of 10 × 10 is raised to 16, so its
  // square starts 3 px outside it on both axes.
  const std::int64_t size = std::clamp<std::int64_t>(std::min(w, h) * 4 / 5, 16, 64);
  return CaptureSquare{static_cast<std::int32_t>(button.left + (w - size) / 2),
                       static_cast<std::int32_t>(button.top + (h - size) / 2), static_cast<std::int32_t>(size)};
}

namespace {

// Needs a side of at least 1 and a full buffer, both checked by the caller. The indexes are the
// first and last pixel of the top row, then of the bottom row.
Bgr corner_background_color(const CapturedImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.size);
  Bgr sum;
  for (std::size_t corner : {std::size_t{0}, n - 1, (n - 1) * n, n * n - 1}) {
    const std::uint8_t* p = &image.bgra[corner * 4];
    sum.blue += p[0];
    sum.green += p[1];
    sum.red += p[2];
  }
  return Bgr{sum.blue / 4, sum.green / 4, sum.red / 4};
}

}  // namespace

std::optional<std::string> keyed_png_data_url(const CapturedImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.size);
  if (n == 0 || image.bgra.size() != n * n * 4) return std::nullopt;
  const Bgr bg = corner_background_color(image);
  base::RgbaImage out{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), std::vector<std::uint8_t>(n * n * 4)};
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < n * n; ++i) {
    const std::uint8_t* p = &image.bgra[i * 4];
    // The channel that differs most decides. Against a background of 32 in all channels, a pixel
    // of 40, 42, 30 differs by 10 and turns transparent; with 43 it would stay.
    const int diff = std::max({std::abs(int(p[0]) - int(bg.blue)), std::abs(int(p[1]) - int(bg.green)),
                               std::abs(int(p[2]) - int(bg.red))});
    out.pixels[i * 4] = p[2];
    out.pixels[i * 4 + 1] = p[1];
    out.pixels[i * 4 + 2] = p[0];
    out.pixels[i * 4 + 3] = diff > 10 ? 255 : 0;
    opaque += diff > 10;
  }
  // Too few remaining pixels mean the square was practically blank. A side of 16 needs 4 pixels, a
  // side of 20 needs 400 / 64 = 6.
  if (opaque < std::max<std::size_t>(4, n * n / 64)) return std::nullopt;
  base::Result<std::string> url = base::rgba_to_png_data_url(out);
  if (!url) return std::nullopt;
  return *url;
}

namespace {

std::optional<CapturedImage> capture_square_from_dc(win::HDC dc, std::int32_t x, std::int32_t y, std::int32_t size) {
  MemoryDc memory(dc, size, size);
  if (!memory.ready()) return std::nullopt;
  const bool copied = win::BitBlt(memory.dc, 0, 0, size, size, dc, x, y, win::SRCCOPY | win::CAPTUREBLT) != 0;
  // GetDIBits requires that the bitmap is not selected into a DC, so it is taken out before the
  // pixels are read.
  memory.restore();
  if (!copied) return std::nullopt;
  CapturedImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  win::BITMAPINFO info{};
  info.bmiHeader.biWidth = size;
  // A negative height asks for rows from the top down, the order CapturedImage promises.
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;
  if (win::GetDIBits(memory.dc, memory.bitmap, 0, static_cast<win::UINT>(size), image.bgra.data(), &info,
                     win::DIB_RGB_COLORS) == 0)
    return std::nullopt;
  return image;
}

std::optional<CapturedImage> capture_taskbar_region_square(win::HWND taskbar, const win::RECT& r, std::int32_t x,
                                                           std::int32_t y, std::int32_t size) {
  // The square arrives in screen coordinates, while both sources below start at the window's
  // corner. With the taskbar's top at 1040, a y of 1050 becomes 10.
  const std::int32_t dx = static_cast<std::int32_t>(std::int64_t{x} - r.left);
  const std::int32_t dy = static_cast<std::int32_t>(std::int64_t{y} - r.top);
  {
    WindowDc screen(nullptr);
    if (screen.dc) {
      const auto width = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{r.right} - r.left));
      const auto height = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{r.bottom} - r.top));
      MemoryDc rendering(screen.dc, width, height);
      if (rendering.ready() && win::PrintWindow(taskbar, rendering.dc, win::PW_RENDERFULLCONTENT)) {
        if (std::optional<CapturedImage> image = capture_square_from_dc(rendering.dc, dx, dy, size)) return image;
      }
    }
  }
  // Reached when the rendering could not be made or copied; the window's own DC is the last
  // source.
  WindowDc own(taskbar);
  if (!own.dc) return std::nullopt;
  return capture_square_from_dc(own.dc, dx, dy, size);
}

}  // namespace

std::optional<std::string> capture_tray_icon_image(win::HWND taskbar, const win::RECT& button) {
  const CaptureSquare sq = capture_square_for(button);
  win::RECT r{};
  if (!win::GetWindowRect(taskbar, &r)) return std::nullopt;
  std::optional<CapturedImage> image;
  // With the hidden look the screen does not show the icons at that place, so only the window
  // itself is asked.
  if (restore::is_taskbar_window_hidden_look(taskbar)) {
    image = capture_taskbar_region_square(taskbar, r, sq.x, sq.y, sq.size);
  } else {
    {
      WindowDc screen(nullptr);
      if (screen.dc) image = capture_square_from_dc(screen.dc, sq.x, sq.y, sq.size);
    }
    if (!image) image = capture_taskbar_region_square(taskbar, r, sq.x, sq.y, sq.size);
  }
  if (!image) return std::nullopt;
  return keyed_png_data_url(*image);
}

}  // namespace shell
