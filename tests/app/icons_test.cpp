/*
 * Checks the PNG decoder on images made on the spot: encode turns raw pixels into PNG bytes in
 * memory with libpng's simplified API, and decode_png_rgba must give back the width, the height
 * and four bytes per pixel. Palette images and broken bytes must give no image, and the two
 * built-in icons must decode to fixed sizes.
 */
#include "app/icons.h"

#include <gtest/gtest.h>
#include <png.h>

namespace app {
namespace {

std::vector<unsigned char> encode(uint32_t format, uint32_t width, uint32_t height,
                                  const std::vector<unsigned char>& pixels,
                                  const std::vector<unsigned char>& colormap = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  // An RGB colour map takes three bytes per entry, so the six bytes of the palette below make two
  // entries.
  if (!colormap.empty()) image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
  png_alloc_size_t size = 0;
  const void* map = colormap.empty() ? nullptr : colormap.data();
  // Without an output buffer libpng only reports the size it needs; the second call writes into a
  // buffer of that size.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map));
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, map));
  out.resize(size);
  return out;
}

TEST(DecodePngRgba, WidensEveryColourTypeToRgba) {
  const struct {
    const char* name;
    uint32_t format;
    std::vector<unsigned char> pixels;  // two pixels
    // Missing alpha becomes 255 and grey is copied to three channels: {9, 128} gives {9, 9, 9,
    // 128}.
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"rgba", PNG_FORMAT_RGBA, {1, 2, 3, 4, 250, 251, 252, 0}, {1, 2, 3, 4, 250, 251, 252, 0}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"grey with alpha", PNG_FORMAT_GA, {9, 128, 200, 0}, {9, 9, 9, 128, 200, 200, 200, 0}},
      {"grey", PNG_FORMAT_GRAY, {0, 77}, {0, 0, 0, 255, 77, 77, 77, 255}},
  };
  for (const auto& c : cases) {
    const std::optional<RgbaImage> image = decode_png_rgba(encode(c.format, 2, 1, c.pixels));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, 2u) << c.name;
    EXPECT_EQ(image->height, 1u) << c.name;
    EXPECT_EQ(image->rgba, c.rgba) << c.name;
  }
}

// A well-formed indexed image is refused too, not expanded. The garbage starts like a PNG but is
// shorter than the eight-byte signature.
TEST(DecodePngRgba, PaletteAndBrokenImagesGiveNone) {
  const std::vector<unsigned char> palette{255, 0, 0, 0, 0, 255};
  const auto indexed = encode(PNG_FORMAT_RGB_COLORMAP, 2, 1, {0, 1}, palette);
  EXPECT_FALSE(decode_png_rgba(indexed));
  const std::vector<unsigned char> garbage{0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_FALSE(decode_png_rgba(garbage));
  EXPECT_FALSE(decode_png_rgba({}));
}

TEST(DecodePngRgba, BuiltInIconsDecode) {
  const std::optional<RgbaImage> tray = decode_png_rgba(tray_icon_png());
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->width, 32u);
  EXPECT_EQ(tray->rgba.size(), 32u * 32u * 4u);
  const std::optional<RgbaImage> window = decode_png_rgba(window_icon_png());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 512u);
  EXPECT_EQ(window->height, 512u);
}

}  // namespace
}  // namespace app
