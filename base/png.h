// PNG encoding and decoding of 8-bit RGBA pictures through libpng, and the PNG data URLs in which
// icons cross to the pages ("data:image/png;base64," + standard Base64 of the PNG bytes).
// Pixels are rows top to bottom, 4 bytes per pixel (R, G, B, A), straight (not premultiplied) alpha.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Errors: "invalid image size" (empty or pixel count not width*height*4), or libpng's message.
Result<std::string> encode_png(const RgbaImage& image);
// Any PNG colour type and depth, converted to 8-bit RGBA; more than 2^26 pixels: "png: image too large".
Result<RgbaImage> decode_png(std::string_view png);

std::string png_data_url(std::string_view png);
Result<std::string> rgba_to_png_data_url(const RgbaImage& image);

}  // namespace base
