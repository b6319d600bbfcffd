/*
 * Checks the hash, Base64 and PNG helpers against fixed answers and by round trips. The fixed
 * answers pin down the output bit by bit, while the round trips cover inputs too long to spell
 * out. The PNG data URL test joins the two codecs: it strips the prefix, decodes the Base64 and
 * then the image, and compares the pixels with the source.
 */
#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/png.h"

namespace {

// Yields the bytes 0 to n - 1. The first one is a zero byte, so the result has to travel with its
// length and not as a C string.
std::string iota_bytes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

// SipHash-1-3 with both key halves zero over `bytes` in one write.
std::uint64_t siphash13(std::string_view bytes) {
  base::SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

TEST(SipHash, KnownAnswers) {
  // Zero key; values from the algorithm's definition (checked against an independent implementation).
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},   // one byte short of a block
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},  // exactly one block
      {"hello world, sip", 0x7fc0b9d0d55312c4ULL},
      {iota_bytes(64), 0x75e05fd5bbc870c6ULL},
      {std::string("c:\\users\\me\\desktop\\a.txt") + '\xFF', 0xa802aa28b604b9adULL},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(siphash13(msg), want) << msg;

  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  base::SipHasher24 h24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  // The two key words are the bytes 00..07 and 08..0f read in little-endian order. Fifteen bytes
  // make one full block of eight and a rest of seven, so the handling of a partial last block is
  // covered.
  h24.write(iota_bytes(15));
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, PiecesHashLikeTheWholeStream) {
  const std::string whole = "C:\\Path\\\xE4\xB8\xAD" + iota_bytes(20);
  // The text is 31 bytes long: 8 for the path, 3 for the character, 20 from iota_bytes. Cuts at 0
  // and 31 give an empty write, 7 and 8 lie on both sides of a block edge, and 13 splits the
  // second block.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, whole.size()}) {
    base::SipHasher13 h;
    h.write(whole.substr(0, cut));
    h.write(whole.substr(cut));
    EXPECT_EQ(h.finish(), siphash13(whole)) << cut;
  }
  base::SipHasher13 ints;
  // The integers must hash like their bytes, lowest first: FF, then 01..04, 05..0c and 0d..1c,
  // together 29 bytes. The single leading byte pushes every later write off the block edges. The
  // 128-bit write takes its low half first.
  ints.write_u8(0xFF);
  ints.write_u32_le(0x04030201);
  ints.write_u64_le(0x0c0b0a0908070605ULL);
  ints.write_u128_le(0x14131211100f0e0dULL, 0x1c1b1a1918171615ULL);
  EXPECT_EQ(ints.finish(), siphash13(std::string("\xFF") + iota_bytes(29).substr(1)));
  EXPECT_EQ(ints.finish(), ints.finish()) << "finish does not consume the state";
}

TEST(Fnv1a, KnownAnswersAndHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      {"exe:C:\\Windows\\System32\\notepad.exe", "31dafbd4d4e6af7e"},
      {"pid:4242", "ff2af359d6b78700"},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(base::hex16(base::fnv1a64(msg)), want) << msg;
  // Small values are filled up with zeros, so the text is always 16 digits long.
  EXPECT_EQ(base::hex16(0x1), "0000000000000001");
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  // Covers both padding lengths and none. The last entry splits into the six-bit values 62, 63,
  // 62, 63, which are the two symbols that differ in the URL variant of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base::base64_encode(raw), text);
    auto back = base::base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, raw);
  }
  const std::string all = iota_bytes(256);
  EXPECT_EQ(*base::base64_decode(base::base64_encode(all)), all);
}

TEST(Base64, StrictDecodingRejectsNonCanonicalText) {
  // Besides wrong padding, spaces and foreign symbols, the list has texts with stray bits: "Zh=="
  // would decode to the same byte as "Zg==" if the unused low bits of the h were ignored. Refusing
  // it leaves one valid text for each byte string.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Zg===", "Z===", "====", "Zh==", "Zm9=", "Zg==Zg==",
                          "Zm=v", "Zm9v\n", " Zm9v", "Zm9v YmFy", "Zm-v", "Zm_v", "Zm9vYmFy="}) {
    auto r = base::base64_decode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid base64");
  }
}

base::RgbaImage sample_image() {
  base::RgbaImage img{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    // The largest products are 5 * 40 = 200 and 5 * 51 = 255, so no value is cut by the cast. The
    // first pixel has colour but alpha 0; a codec that multiplied colour by alpha would lose it.
    img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(i * 40), 200, static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 51)});  // alpha 0..255, straight
  }
  return img;
}

TEST(Png, EncodesAndDecodesRgbaExactly) {
  const auto img = sample_image();
  auto png = base::encode_png(img);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto back = base::decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST(Png, DataUrl) {
  auto url = base::rgba_to_png_data_url(sample_image());
  ASSERT_TRUE(url);
  ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
  // Relies on the check above: substr removes as many characters as the prefix has, whatever they
  // are.
  auto png = base::base64_decode(url->substr(base::kPngDataUrlPrefix.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(base::decode_png(*png)->pixels, sample_image().pixels);
  // The input is no PNG, which shows that this helper just encodes the bytes it is given.
  EXPECT_EQ(base::png_data_url("abc"), "data:image/png;base64,YWJj");
}

TEST(Png, RejectsBadInput) {
  EXPECT_EQ(base::encode_png({0, 0, {}}).error(), "invalid image size");
  // Four pixels need 16 bytes, so 15 is one short.
  EXPECT_EQ(base::encode_png({2, 2, std::vector<std::uint8_t>(15)}).error(), "invalid image size");
  auto garbage = base::decode_png("not a png at all");
  ASSERT_FALSE(garbage);
  // Only the prefix is fixed; the text after it is left open.
  EXPECT_EQ(garbage.error().rfind("png: ", 0), 0u);
  auto png = *base::encode_png(sample_image());
  EXPECT_FALSE(base::decode_png(png.substr(0, png.size() / 2))) << "truncated data";
}

}  // namespace
