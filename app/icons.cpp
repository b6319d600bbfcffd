/*
 * Decodes a PNG held in memory into RGBA pixels through libpng's simplified API.
 */
#include "app/icons.h"

#include <png.h>

namespace app {

std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Tested before `format` is overwritten below, while it still describes the file's own pixels.
  if (image.format & PNG_FORMAT_FLAG_COLORMAP) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;  // 8-bit samples; grey widened, missing alpha filled with 255
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // The size follows from the format set above: 32 × 32 pixels at 4 bytes each need 4096 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace app
