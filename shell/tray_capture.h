// Pictures of notification icons taken from the screen: the icon's square is copied from the screen
// (or, while the program hides the taskbar, from a rendering of the taskbar window), the corners'
// average colour is keyed out and the rest becomes a PNG. Nothing here reports an error: a capture
// that cannot be had yields nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace shell {

// size × size pixels, B, G, R, reserved, rows top-down.
struct CapturedImage {
  std::int32_t size = 0;
  std::vector<std::uint8_t> bgra;
};

// The square taken from a button: its side (16 to 64) and its top-left corner.
struct CaptureSquare {
  std::int32_t x = 0, y = 0, size = 0;
};
CaptureSquare capture_square_for(const win::RECT& button);

struct Bgr {
  std::uint32_t blue = 0, green = 0, red = 0;
};
// The picture with the background keyed out (alpha 0 within 10 of it in every channel), as a PNG data
// URL; none when fewer than max(4, size² / 64) pixels stay or encoding fails.
std::optional<std::string> keyed_png_data_url(const CapturedImage& image);

std::optional<std::string> capture_tray_icon_image(win::HWND taskbar, const win::RECT& button);

}  // namespace shell
