// The program's built-in icon images (tray 32 × 32, main window 512 × 512, both RGBA PNG) and
// decode_png_rgba, which turns such an image into the RGBA pixels the shell takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace app {

std::span<const unsigned char> tray_icon_png();
std::span<const unsigned char> window_icon_png();

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
};

// RGBA is taken as it is, RGB gets alpha 255, grey (with or without alpha) is widened; palette
// images and anything that does not decode give none.
std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png);

}  // namespace app
