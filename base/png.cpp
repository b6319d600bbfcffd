/*
 * Converts between RGBA pixels and PNG bytes through libpng's simplified API, and turns PNG bytes
 * into data URLs with base64_encode. Both directions fill in a png_image and report libpng's own
 * message when a step fails.
 */
#include "base/png.h"

#include <png.h>

#include <cstdlib>
#include <memory>

#include "base/codec.h"

namespace base {
namespace {

// Frees libpng's state on every path.
struct PngImage {
  png_image image{};
  // The API requires the version to be set and the other fields to be zero before the first call.
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  std::string error() const { return std::string("png: ") + image.message; }
};

// A hostile header must not make us allocate gigabytes; real icons and previews are far smaller.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 26;

}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
  // Widening the width first keeps the product out of 32-bit arithmetic; a 2 by 3 picture must
  // bring 24 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return err("invalid image size");
  }
  PngImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  png.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer the call only works out the size needed; the second call writes.
  if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return err(png.error());
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return err(png.error());
  }
  // The second call sets size to the bytes really written, which may be fewer than were reserved.
  out.resize(size);
  return out;
}

Result<RgbaImage> decode_png(std::string_view bytes) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return err(png.error());
  // Only the header has been read here, so the limit applies before the pixel buffer is allocated:
  // 8192 by 8192 is exactly 2^26 and passes.
  if (static_cast<std::uint64_t>(png.image.width) * png.image.height > kMaxDecodedPixels) {
    return err("png: image too large");
  }
  // Must precede PNG_IMAGE_SIZE and the final read, as both follow this format: 4 bytes per pixel.
  png.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = png.image.width;
  out.height = png.image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(png.image));
  if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr)) return err(png.error());
  return out;
}

std::string png_data_url(std::string_view png) { return std::string(kPngDataUrlPrefix) + base64_encode(png); }

Result<std::string> rgba_to_png_data_url(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return err(std::move(png).error());
  return png_data_url(*png);
}

}  // namespace base
