// The pure half of turning an icon into a PNG: alpha from pixels or mask, and the trim to a square.
#include <gtest/gtest.h>

#include "files/file_icon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A w × h BGRA buffer whose pixels inside [c0, c1) × [r0, r1) have `alpha`, the rest 0.
Bytes box(std::uint32_t w, std::uint32_t h, std::uint32_t c0, std::uint32_t c1, std::uint32_t r0, std::uint32_t r1,
          std::uint8_t alpha = 255) {
  Bytes b(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t r = r0; r < r1; ++r)
    for (std::uint32_t c = c0; c < c1; ++c) {
      std::uint8_t* p = &b[(r * w + c) * 4];
      p[0] = static_cast<std::uint8_t>(c);  // blue carries the column, green the row, red a constant
      p[1] = static_cast<std::uint8_t>(r);
      p[2] = 200;
      p[3] = alpha;
    }
  return b;
}

base::RgbaImage convert(const Bytes& bgra, std::uint32_t w, std::uint32_t h, const Bytes* mask = nullptr) {
  return files::trim_to_visible(files::icon_pixels_to_rgba(bgra, mask, w, h));
}

TEST(IconPixels, ATopLeftCornerOfABigBitmapBecomesItsPaddedSquare) {
  base::RgbaImage out = convert(box(256, 256, 0, 48, 0, 48), 256, 256);
  EXPECT_EQ(out.width, 50u);
  EXPECT_EQ(out.height, 50u);
  EXPECT_EQ(out.pixels[(47 * 50 + 47) * 4 + 3], 255);
  EXPECT_EQ(out.pixels[(48 * 50 + 48) * 4 + 3], 0) << "the padding is transparent";
  EXPECT_EQ(out.pixels[0], 200) << "blue and red swapped into R, G, B";
}

TEST(IconPixels, TheFiftyFivePercentRuleDecidesBetweenWholeAndTrimmed) {
  base::RgbaImage whole = convert(box(32, 32, 7, 25, 7, 25), 32, 32);  // 18 × 18 = 0.5625 of 32
  EXPECT_EQ(whole.width, 32u);
  EXPECT_EQ(whole.pixels[(7 * 32 + 7) * 4 + 2], 7) << "kept in place";

  base::RgbaImage trimmed = convert(box(32, 32, 0, 17, 0, 32), 32, 32);  // 17 < 17.6
  ASSERT_EQ(trimmed.width, 32u);
  ASSERT_EQ(trimmed.height, 32u);
  // Source columns 0 to 18 now start at column 6.
  for (int c = 0; c < 6; ++c) EXPECT_EQ(trimmed.pixels[(5 * 32 + c) * 4 + 3], 0) << c;
  EXPECT_EQ(trimmed.pixels[(5 * 32 + 6) * 4 + 3], 255);
  EXPECT_EQ(trimmed.pixels[(5 * 32 + 6) * 4 + 2], 0) << "source column 0";
  EXPECT_EQ(trimmed.pixels[(5 * 32 + 22) * 4 + 2], 16) << "source column 16";
  EXPECT_EQ(trimmed.pixels[(5 * 32 + 23) * 4 + 3], 0) << "source columns 17, 18 are transparent padding";
}

TEST(IconPixels, AlphaComesFromTheMaskOnlyWhenEveryPixelHasNone) {
  Bytes colour = box(4, 4, 0, 4, 0, 4, 0);
  Bytes mask(4 * 4 * 4, 0);
  for (int i = 8; i < 16; ++i) mask[i * 4] = 0xFF;  // the lower half masked out
  base::RgbaImage with_mask = files::icon_pixels_to_rgba(colour, &mask, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(with_mask.pixels[i * 4 + 3], i < 8 ? 255 : 0) << i;
  base::RgbaImage without = files::icon_pixels_to_rgba(colour, nullptr, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(without.pixels[i * 4 + 3], 255) << "opaque without a readable mask";
  Bytes faint = box(4, 4, 0, 4, 0, 4, 5);
  EXPECT_EQ(files::icon_pixels_to_rgba(faint, &mask, 4, 4).pixels[3], 5) << "alpha kept as it is, not premultiplied";
}

TEST(IconPixels, OnlyAlphaOfNineOrMoreIsVisible) {
  base::RgbaImage faint = convert(box(32, 32, 0, 4, 0, 4, 8), 32, 32);
  EXPECT_EQ(faint.width, 32u) << "no visible pixel: kept whole";
  base::RgbaImage nine = convert(box(32, 32, 0, 4, 0, 4, 9), 32, 32);
  EXPECT_EQ(nine.width, 6u);
}

TEST(IconPixels, ABoxLargerThanTheSmallerSideKeepsTheWholeBitmap) {
  // 64 × 16: a box 40 wide and 4 high pads to 44 × 8, wider than the 16-pixel side.
  base::RgbaImage out = convert(box(64, 16, 10, 50, 6, 10), 64, 16);
  EXPECT_EQ(out.width, 64u);
  EXPECT_EQ(out.height, 16u);
}

}  // namespace
